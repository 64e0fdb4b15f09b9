"""The proxy under traffic any LAN peer or upstream can send: bounds, framing, floods, leavers."""
import json
import os
import resource
import select
import socket
import subprocess
import threading
import time
import unittest

from hostlib import Host
from proxyfix import Upstream, config, free_port

MIB = 1 << 20


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def read_head(s, timeout=10):
    """The response head on `s`, or b"" when the connection ended first."""
    s.settimeout(timeout)
    got = b""
    while b"\r\n\r\n" not in got:
        try:
            piece = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not piece:
            break
        got += piece
    return got.partition(b"\r\n\r\n")[0]


def push(s, head, filler, most):
    """Sends `head`, then `filler` until `most` bytes, an answer, or the peer stops reading; bytes sent."""
    s.sendall(head)
    sent = 0
    s.settimeout(10)
    try:
        while sent < most and not select.select([s], [], [], 0)[0]:
            sent += s.send(filler)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    return sent


def closed_after(s, timeout=10):
    """True when the peer ends the connection within `timeout`, whatever it sends before."""
    s.settimeout(timeout)
    try:
        while s.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class RawUpstream:
    """A loopback TCP server whose every connection runs `serve(sock)` on a thread of its own."""

    def __init__(self, serve):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.serve = serve
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._run, args=(conn,), daemon=True).start()

    def _run(self, conn):
        with conn:
            try:
                self.serve(conn)
            except OSError:
                pass

    def close(self):
        self.sock.close()


def read_request(conn):
    got = b""
    while b"\r\n\r\n" not in got:
        piece = conn.recv(65536)
        if not piece:
            return b""
        got += piece
    return got


class Records:
    """The host's proxy records, parsed."""

    def __init__(self, host):
        self.host = host

    def all(self, t=None):
        out = []
        for m in self.host.events("vx-message"):
            rec = json.loads(m["payload"]["text"])
            if t is None or rec["t"] == t:
                out.append(rec)
        return out

    def wait(self, pred, timeout=15):
        m = self.host.wait_for(lambda m: m.get("event") == "vx-message" and pred(json.loads(m["payload"]["text"])),
                               timeout)
        return json.loads(m["payload"]["text"])

    def end_of(self, url, timeout=15):
        start = self.wait(lambda r: r["t"] == "net.start" and r["url"] == url, timeout)
        return self.wait(lambda r: r["t"] == "net.end" and r["id"] == start["id"], timeout)


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.up = Upstream()
        cls.port = free_port()
        cls.host = Host()
        cls.host.value("proxy_configure", config(cls.port, ssl="off"))
        cls.records = Records(cls.host)

        def drain(conn):
            while conn.recv(65536):
                pass

        cls.drain = RawUpstream(drain)  # reads whatever it is sent, answers nothing
        cls.sink = "http://127.0.0.1:%d" % cls.drain.port

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)
        cls.up.close()
        cls.drain.close()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        return s

    def test_endless_client_framing_is_refused_with_bounded_memory(self):
        url = self.sink + "/post"
        head = ("POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" % url).encode()
        cases = [
            ("chunk-size line", head, b"1" * 65536),
            ("trailer section", head + b"0\r\n", b"X-Trailer: y\r\n" * 4096),
        ]
        for name, start, filler in cases:
            with self.subTest(name):
                before = rss_kib(self.host.proc.pid)
                s = self.connect()
                sent = push(s, start, filler, 64 * MIB)
                self.assertLess(sent, 16 * MIB)
                self.assertTrue(read_head(s).startswith(b"HTTP/1.1 400"))
                self.assertLess(rss_kib(self.host.proc.pid) - before, 64 * 1024)

    def test_endless_upstream_chunk_line_ends_the_exchange(self):
        pushed = []

        def serve(conn):
            read_request(conn)
            # The head comes with the start of the line, so the proxy holds both before it answers.
            pushed.append(push(conn, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"f" * 65536,
                               b"f" * 65536, 64 * MIB))

        up = RawUpstream(serve)
        self.addCleanup(up.close)
        url = "http://127.0.0.1:%d/endless" % up.port
        s = self.connect()
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url).encode())
        # Nothing of the answer could be passed on yet: the client is told the upstream failed.
        head = read_head(s, 60)
        self.assertTrue(head.startswith(b"HTTP/1.1 502"), head)
        end = self.records.end_of(url)
        self.assertTrue(end["error"])
        deadline = time.monotonic() + 30
        while not pushed and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(pushed and pushed[0] < 32 * MIB, pushed)

    def test_request_framing(self):
        url = self.up.base + "/post"
        cases = [
            ("gzip alone", b"POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", b"400"),
            ("chunked not last", b"POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0"
             b"\r\n\r\n", b"400"),
            ("empty CONNECT port", b"CONNECT 127.0.0.1: HTTP/1.1\r\nHost: x\r\n\r\n", b"400"),
        ]
        for name, raw, status in cases:
            with self.subTest(name):
                s = self.connect()
                s.sendall(raw.replace(b"%s", url.encode()))
                self.assertTrue(read_head(s).startswith(b"HTTP/1.1 " + status))
                self.assertTrue(closed_after(s))

    def test_malformed_chunked_body_is_refused_and_recorded(self):
        url = self.sink + "/post?bad-chunk"
        s = self.connect()
        s.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n" % url).encode())
        self.assertTrue(read_head(s).startswith(b"HTTP/1.1 400"))
        end = self.records.end_of(url)
        self.assertEqual((end["status"], end["size"]), (0, 0))
        self.assertTrue(end["error"])

    def test_recorded_url_is_the_absolute_url(self):
        cases = [
            ("HTTP://127.0.0.1:%d/a#frag" % self.up.port, self.up.base + "/a"),
            ("hTTp://127.0.0.1:%d?q=1" % self.up.port, self.up.base + "/?q=1"),
            ("http://127.0.0.1:%d" % self.up.port, self.up.base + "/"),
        ]
        for target, url in cases:
            with self.subTest(target):
                s = self.connect()
                s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode())
                self.assertTrue(read_head(s).startswith(b"HTTP/1.1 200"))
                self.assertEqual(self.records.end_of(url)["status"], 200)

    def test_client_leaving_an_idle_body_cancels_at_once(self):
        released = threading.Event()

        def serve(conn):
            read_request(conn)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"b\r\ndata: one\n\n\r\n")
            # Holds the body idle far longer than the waits below; only the proxy lets go of it.
            conn.settimeout(300)
            try:
                if conn.recv(1) == b"":
                    released.set()
            except ConnectionResetError:
                released.set()
            except socket.timeout:
                pass

        up = RawUpstream(serve)
        self.addCleanup(up.close)
        url = "http://127.0.0.1:%d/events" % up.port
        s = self.connect()
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url).encode())
        got = b""
        while b"data: one" not in got:
            got += s.recv(65536)
        start = self.records.wait(lambda r: r["t"] == "net.start" and r["url"] == url)
        s.close()
        # Within bounds far below the proxy's idle times (two minutes for clients, five for upstreams).
        end = self.records.wait(lambda r: r["t"] == "net.end" and r["id"] == start["id"], 60)
        self.assertEqual((end["error"], end["status"]), ("cancelled", 200))
        self.assertTrue(released.wait(60))

    def test_pathological_rule_patterns_stay_cheap(self):
        patterns = ["/a{1000}b/", "/((a{1,10}){1,10}){1,10}z/", "/(a|aa){200}c/", "*a" * 200 + "*b"]
        rules = [{"action": "mock", "url": p, "body": "matched"} for p in patterns]
        self.assertIs(self.host.value("send", {"conn": "proxy:x", "text": json.dumps({"t": "rules", "list": rules})}),
                      True)
        self.addCleanup(lambda: self.host.value("send", {"conn": "proxy:x", "text": '{"t":"rules","list":[]}'}))
        url = self.up.base + "/" + "a" * 60000
        # A backtracking matcher would take longer than the age of the universe on these; the bound is a hang's.
        for _ in range(3):
            s = self.connect()
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % url).encode())
            self.assertTrue(read_head(s, 60).startswith(b"HTTP/1.1 200"))
            self.assertTrue(closed_after(s, 60))


class Descriptors(unittest.TestCase):
    def test_connect_and_close_flood_leaves_the_proxy_answering(self):
        port = free_port()

        def usual_limit():
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))

        with Upstream() as up, Host(preexec=usual_limit) as h:
            h.value("proxy_configure", config(port, ssl="off"))
            preface = b"PRI * HTTP/2.0\r\n"
            for i in range(3200):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                if i % 2:
                    s.sendall(preface[: 1 + i % len(preface)])
                s.close()
            # Answered well before the 60 s a connection may wait for its first request.
            r = subprocess.run(["curl", "-sS", "--max-time", "30", "-x", "http://127.0.0.1:%d" % port,
                                up.base + "/after"], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open("/proc/%d/limits" % h.proc.pid) as f:
                line = [l for l in f if l.startswith("Max open files")][0].split()
            self.assertEqual(line[3], line[4])  # the soft limit raised to the hard one


if __name__ == "__main__":
    unittest.main()
