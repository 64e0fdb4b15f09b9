"""The desktop window under Xvfb: title, size, minimum size, background, the page talking to the core."""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

APP = os.environ["VX_APP"]
SURFACE = (0x14, 0x17, 0x1C)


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
        cls.app = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=cls.err)

    @classmethod
    def tearDownClass(cls):
        for p in (cls.app, cls.xvfb):
            if p.poll() is None:
                p.kill()
                p.wait()
        cls.err.close()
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
        wait_until(lambda: "bridge call shell:app_version" in self.trace(), 60, "the page's calls")
        calls = [l.split()[-1] for l in self.trace().splitlines() if l.startswith("vantrix: bridge call")]
        self.assertEqual(calls[:2], ["machine_name", "shell:app_version"])

        info = self.x("xwininfo", "-id", win)
        self.assertIn("Width: 1280", info)
        self.assertIn("Height: 820", info)
        self.assertIn('"Vantrix"', info)
        self.assertIn("program specified minimum size: 960 by 560", self.x("xprop", "-id", win, "WM_NORMAL_HINTS"))
        x0 = int(info.split("Absolute upper-left X:")[1].split()[0])
        y0 = int(info.split("Absolute upper-left Y:")[1].split()[0])

        # The page has painted once the logo's pixels differ from the surface.
        def shot():
            _, _, rows = read_xwd(os.path.join(self.tmp.name, "fb", "Xvfb_screen0"))
            area = [r[x0:x0 + 1280] for r in rows[y0:y0 + 820]]
            painted = sum(1 for r in area[300:520] for px in r[540:740] if px != SURFACE)
            return area if painted > 1000 else None

        area = wait_until(shot, 60, "the page to paint")
        write_png("window-screenshot.png", area)
        for x, y in [(2, 2), (1277, 2), (2, 817), (1277, 817), (100, 410)]:
            self.assertEqual(area[y][x], SURFACE, (x, y))

        # Ending the session closes the window the normal way: the exit path runs, status 0.
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(timeout=30), 0)
        self.assertIsNone(self.find_window())
        for bad in ("runtime error", "AddressSanitizer", "refused navigation"):
            self.assertNotIn(bad, self.trace())


if __name__ == "__main__":
    unittest.main(verbosity=2)
