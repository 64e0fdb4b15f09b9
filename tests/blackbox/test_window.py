"""The desktop window under Xvfb: title, size, minimum size, background, the page talking to the core,
and an app connected: the window shows the device and its logs."""
import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

APP = os.environ["VX_APP"]
FAKES = os.environ["VX_FAKES"]
SURFACE = (0x14, 0x17, 0x1C)
WELL = (0x0D, 0x0F, 0x12)
LIT = (0x22, 0xC5, 0x5E)
ERROR_TEXT = (0xF8, 0x71, 0x71)


def read_xwd(path):
    """Pixels of an Xvfb frame buffer dump (XWD, 24/32 bits): (width, height, rows of RGB tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    assert bits_per_pixel == 32, bits_per_pixel
    start = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
        if byte_order == 0:  # LSBFirst: B G R x
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, 4 * width, 4)])
        else:
            rows.append([(line[i + 1], line[i + 2], line[i + 3]) for i in range(0, 4 * width, 4)])
    return width, height, rows


def write_png(path, rows):
    raw = b"".join(b"\x00" + bytes(c for px in r for c in px) for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def near(px, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(px, colour))


def press_keys(display, x, y, keysyms):
    """Moves the pointer over the window (no window manager: focus follows it) and presses a chord."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "no X display"
    xtst.XTestFakeMotionEvent(dpy, 0, x, y, 0)
    codes = [x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(k.encode())) for k in keysyms]
    for c in codes:
        xtst.XTestFakeKeyEvent(dpy, c, 1, 0)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(dpy, c, 0, 0)
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        os.makedirs(f"{t}/fb")
        read_fd, write_fd = os.pipe()
        cls.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-fbdir", f"{t}/fb",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            cls.display = ":" + r.readline().strip()
        env = dict(os.environ, DISPLAY=cls.display, HOME=f"{t}/home", XDG_DATA_HOME=f"{t}/data",
                   XDG_CACHE_HOME=f"{t}/cache", XDG_CONFIG_HOME=f"{t}/config", XDG_RUNTIME_DIR=t,
                   APPDATA=f"{t}/appdata", VANTRIX_TRACE_BRIDGE="1", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        env.pop("WAYLAND_DISPLAY", None)
        cls.env = env
        cls.err_path = f"{t}/app.err"
        cls.err = open(cls.err_path, "wb")
        # Its own process group: the web view's helper processes are ended with it.
        cls.app = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=cls.err, start_new_session=True)

    @classmethod
    def tearDownClass(cls):
        for p in (cls.app, cls.xvfb):
            if p.poll() is None:
                p.kill()
                p.wait()
        # The web view's helper processes may outlive the program for a moment and still write
        # their caches into the temporary folder.
        try:
            os.killpg(cls.app.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        cls.err.close()
        for _ in range(50):
            try:
                shutil.rmtree(cls.tmp.name)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)
        cls.tmp.cleanup()

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30).stdout

    def trace(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def find_window(self):
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            parts = line.split()
            if len(parts) > 2 and parts[1] == '"Vantrix":':
                return parts[0]
        return None

    def test_window(self):
        win = wait_until(self.find_window, 60, "the window")
        # The page asked the core, got the answer, and acted on it with its next call.
        wait_until(lambda: "bridge call start_server" in self.trace(), 60, "the page's calls")
        calls = [l.split()[-1] for l in self.trace().splitlines() if l.startswith("vantrix: bridge call")]
        self.assertLess(calls.index("shell:set_theme"), calls.index("mcp_configure"), calls)
        self.assertLess(calls.index("proxy_configure"), calls.index("start_server"), calls)

        info = self.x("xwininfo", "-id", win)
        self.assertIn("Width: 1280", info)
        self.assertIn("Height: 820", info)
        self.assertIn('"Vantrix"', info)
        self.assertIn("program specified minimum size: 960 by 560", self.x("xprop", "-id", win, "WM_NORMAL_HINTS"))
        x0 = int(info.split("Absolute upper-left X:")[1].split()[0])
        y0 = int(info.split("Absolute upper-left Y:")[1].split()[0])

        # The page has painted once the sidebar shows in the well beside the main area's surface.
        def shot():
            _, _, rows = read_xwd(os.path.join(self.tmp.name, "fb", "Xvfb_screen0"))
            area = [r[x0:x0 + 1280] for r in rows[y0:y0 + 820]]
            return area if area[410][100] == WELL and area[817][1277] == SURFACE else None

        area = wait_until(shot, 60, "the page to paint")
        for x, y in [(2, 2), (2, 817), (100, 410)]:
            self.assertEqual(area[y][x], WELL, (x, y))
        for x, y in [(1277, 2), (1277, 817)]:
            self.assertEqual(area[y][x], SURFACE, (x, y))

        # An app connects and logs; Ctrl+2 opens the Logs tab.
        app = subprocess.Popen([sys.executable, os.path.join(FAKES, "fake_app.py"), "9797"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        try:
            self.assertIn('"open"', app.stdout.readline())
            records = [{"t": "hello", "app": "Shop", "platform": "android", "device": "Pixel 8", "os": "14"}]
            records += [{"t": "log", "level": lv, "msg": "GET /api/items?page=%d failed with 503" % i if lv == "error"
                         else "GET /api/items?page=%d answered 200" % i} for i, lv in enumerate(["info", "warn", "error"] * 8)]
            app.stdin.write("".join(json.dumps(r) + "\n" for r in records))
            app.stdin.flush()
            press_keys(self.display, x0 + 640, y0 + 410, ["Control_L", "2"])

            def with_logs():
                _, _, rows = read_xwd(os.path.join(self.tmp.name, "fb", "Xvfb_screen0"))
                shown = [r[x0:x0 + 1280] for r in rows[y0:y0 + 820]]
                device = sum(1 for r in shown for px in r[:228] if near(px, LIT, 8))
                errors = sum(1 for r in shown[90:] for px in r[400:] if near(px, ERROR_TEXT))
                return shown if device > 10 and errors > 100 else None

            area = wait_until(with_logs, 60, "the device and its logs")
            write_png("window-screenshot.png", area)
        finally:
            app.stdin.close()
            app.wait(timeout=10)

        # Ending the session closes the window the normal way: the exit path runs, status 0.
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(timeout=30), 0)
        self.assertIsNone(self.find_window())
        for bad in ("runtime error", "AddressSanitizer", "refused navigation"):
            self.assertNotIn(bad, self.trace())


if __name__ == "__main__":
    unittest.main(verbosity=2)
