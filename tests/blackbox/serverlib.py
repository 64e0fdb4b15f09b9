"""App-side helpers for the device server tests: free ports and a raw WebSocket client."""
import base64
import json
import os
import socket
import struct
import time

UUID_CHARS = set("0123456789abcdef-")


def free_port():
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def is_conn_id(text):
    return (isinstance(text, str) and len(text) == 36 and set(text) <= UUID_CHARS
            and [len(p) for p in text.split("-")] == [8, 4, 4, 4, 12] and text[14] == "4")


def start(host, port=None):
    """Starts the device server on a free port; returns the port."""
    port = port or free_port()
    assert host.value("start_server", {"port": port}) == {"ok": True, "text": "", "port": port}
    return port


class RawApp:
    """A WebSocket client that writes and reads frames byte by byte."""

    def __init__(self, port, path="/", timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (path, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("handshake refused: %r" % head)
            head += chunk
        assert head.startswith(b"HTTP/1.1 101"), head

    def send_frame(self, opcode, payload, fin=True):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([(0x80 if fin else 0) | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + body)

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("closed after %r" % out)
            out += chunk
        return out

    def recv_frame(self):
        """(opcode, payload) of the next frame from the server (never masked)."""
        b0, b1 = self.recv_exact(2)
        assert not b1 & 0x80, "server frames are not masked"
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.recv_exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.recv_exact(8))[0]
        return b0, self.recv_exact(n)

    def wait_eof(self, timeout):
        self.sock.settimeout(timeout)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if not self.sock.recv(65536):
                    return True
            except ConnectionResetError:
                return True
        return False

    def close(self):
        self.sock.close()


def opened(host, known=()):
    """The id of the first vx-open whose id is not in `known`."""
    msg = host.wait_for(lambda m: m.get("event") == "vx-open" and m["payload"] not in known)
    return msg["payload"]


def feed(host, conn):
    """Texts of the vx-message events of `conn`, in order."""
    return [m["payload"]["text"] for m in host.events("vx-message") if m["payload"]["conn"] == conn]


def dumps(value):
    return json.dumps(value, separators=(",", ":"))
