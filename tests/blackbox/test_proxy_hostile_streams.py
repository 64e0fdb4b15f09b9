"""The proxy's streams under hostile or unusual peers: h2c reset floods, long hosts, WebSocket
control frames, an authority whose files go away."""
import base64
import hashlib
import json
import os
import queue
import ssl
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from hostlib import Host
from proxyfix import config, free_port
from test_proxy_hostile import RawUpstream, Records, read_head, read_request

H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def h2_headers(stream, headers):
    """A HEADERS frame that ends its stream; each field a literal of its own (no table)."""
    block = b"".join(b"\x00" + bytes([len(n)]) + n + bytes([len(v)]) + v for n, v in headers)
    return h2_frame(1, 0x5, stream, block)


def keep_alive_ok(conn):
    while read_request(conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")


def tunnel(port, target):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target.encode(), target.encode()))
    assert read_head(s).startswith(b"HTTP/1.1 200")
    return s


class Streams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.host = Host()
        cls.status = cls.host.value("proxy_configure", config(cls.port, ssl="all"))
        cls.records = Records(cls.host)

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def rules(self, *rules):
        text = json.dumps({"t": "rules", "list": list(rules)})
        self.assertIs(self.host.value("send", {"conn": "proxy:x", "text": text}), True)

    def test_reset_flood_opens_nothing_and_leaves_no_orphan(self):
        up = RawUpstream(keep_alive_ok)
        self.addCleanup(up.close)
        authority = b"127.0.0.1:%d" % up.port
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        pairs = b"".join(h2_headers(i, [(b":method", b"GET"), (b":scheme", b"http"), (b":authority", authority),
                                        (b":path", b"/reset/%d" % i)]) + h2_frame(3, 0, i, struct.pack(">I", 8))
                         for i in range(1, 2000, 2))
        s.sendall(H2_PREFACE + h2_frame(4, 0, 0) + pairs)
        # A request after the flood, on a connection of its own, is answered.
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "--http2-prior-knowledge", "--connect-to",
                            "::127.0.0.1:%d" % self.port, "http://%s/after-flood" % authority.decode()],
                           capture_output=True)
        self.assertEqual(r.stdout, b"ok", r.stderr)
        self.records.end_of("http://%s/after-flood" % authority.decode())

        def balanced():
            starts = {r["id"] for r in self.records.all("net.start") if "/reset/" in r["url"]}
            ends = {r["id"] for r in self.records.all("net.end")}
            return starts <= ends

        deadline = time.monotonic() + 20
        while not balanced() and time.monotonic() < deadline:
            try:
                self.host.wait_for(lambda m: False, 0.5)
            except (TimeoutError, queue.Empty):
                pass
        self.assertTrue(balanced())
        self.assertLess(up.accepted, 100)

    def test_h2c_mock_sends_one_length(self):
        url = "http://h2mock.invalid/one-length"
        for length in ["3", "10"]:
            with self.subTest(length=length):
                self.rules({"action": "mock", "url": "one-length", "headers": {"Content-Length": length}, "body": "abc"})
                for args in [["--http2-prior-knowledge", "--connect-to", "::127.0.0.1:%d" % self.port],
                             ["-x", "http://127.0.0.1:%d" % self.port]]:
                    r = subprocess.run(["curl", "-sS", "--max-time", "10", *args, url], capture_output=True)
                    self.assertEqual((r.returncode, r.stdout), (0, b"abc"), r.stderr)
        self.rules()

    def handshake(self, host, cafile, target=None):
        """A decrypted tunnel whose ClientHello names `host`; the proxy's answer to one request."""
        s = tunnel(self.port, target or "127.0.0.1:%d" % free_port())
        ctx = ssl.create_default_context(cafile=cafile)
        with ctx.wrap_socket(s, server_hostname=host) as tls:
            tls.sendall(b"GET /x HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host.encode())
            return read_head(tls)

    def test_long_host_is_intercepted(self):
        host = ".".join(["a" * 60, "b" * 60, "c" * 60, "example"])
        self.assertEqual(len(host), 190)
        head = self.handshake(host, self.status["caPath"])
        self.assertTrue(head.startswith(b"HTTP/1.1 502"), head)

    def test_authority_files_removed_after_start(self):
        port = free_port()
        with Host() as h, tempfile.TemporaryDirectory(prefix="vx-ca-") as tmp:
            status = h.value("proxy_configure", config(port, ssl="all"))
            kept = os.path.join(tmp, "ca.pem")
            with open(status["caPath"], "rb") as f, open(kept, "wb") as out:
                out.write(f.read())
            folder = os.path.dirname(status["caPath"])
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            s = tunnel(port, "127.0.0.1:%d" % free_port())
            with ssl.create_default_context(cafile=kept).wrap_socket(s, server_hostname="files.example") as tls:
                tls.sendall(b"GET / HTTP/1.1\r\nHost: files.example\r\nConnection: close\r\n\r\n")
                self.assertTrue(read_head(tls).startswith(b"HTTP/1.1 502"))


class FrameSocket:
    """WebSocket frames over a socket; the client's are masked."""

    def __init__(self, sock, masked, pending=b""):
        self.sock, self.masked, self.buf = sock, masked, pending

    def send(self, opcode, payload):
        if not self.masked:
            self.sock.sendall(bytes([0x80 | opcode, len(payload)]) + payload)
            return
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + body)

    def _take(self, n):
        while len(self.buf) < n:
            piece = self.sock.recv(65536)
            if not piece:
                raise EOFError("closed")
            self.buf += piece
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        b0, b1 = self._take(2)
        mask = self._take(4) if b1 & 0x80 else b"\0\0\0\0"
        payload = self._take(b1 & 0x7F)
        return b0 & 0x0F, bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


PING, PONG, TEXT = 9, 10, 1


class WebSocketControl(unittest.TestCase):
    def test_pings_and_pongs_cross_the_proxy(self):
        server_side = {}
        ready = threading.Event()
        done = threading.Event()

        def serve(conn):
            head = read_request(conn).decode()
            key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key")][0]
            accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            server_side["ws"] = FrameSocket(conn, masked=False)
            ready.set()
            done.wait(20)

        up = RawUpstream(serve)
        self.addCleanup(up.close)
        port = free_port()
        with Host() as h:
            h.value("proxy_configure", config(port, ssl="off"))
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.addCleanup(s.close)
            s.sendall(b"GET http://127.0.0.1:%d/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                      b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      b"Sec-WebSocket-Version: 13\r\n\r\n" % (up.port, up.port))
            got = b""
            while b"\r\n\r\n" not in got:
                got += s.recv(4096)
            head, _, rest = got.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
            self.assertIn(b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", head)  # the server's own answer to the client's key
            client = FrameSocket(s, masked=True, pending=rest)
            self.assertTrue(ready.wait(10))
            server = server_side["ws"]
            server.sock.settimeout(10)
            try:
                # The client's ping reaches the server, and only the server's pong answers it.
                client.send(PING, b"client-ping")
                self.assertEqual(server.recv(), (PING, b"client-ping"))
                server.send(TEXT, b"before the pong")
                server.send(PONG, b"client-ping")
                self.assertEqual([client.recv(), client.recv()], [(TEXT, b"before the pong"), (PONG, b"client-ping")])
                # And the other way round.
                server.send(PING, b"server-ping")
                self.assertEqual(client.recv(), (PING, b"server-ping"))
                client.send(TEXT, b"before the pong")
                client.send(PONG, b"server-ping")
                self.assertEqual([server.recv(), server.recv()], [(TEXT, b"before the pong"), (PONG, b"server-ping")])
            finally:
                done.set()


if __name__ == "__main__":
    unittest.main()
