"""Shared pieces of the proxy black-box tests: a loopback upstream and proxy settings."""
import http.client
import http.server
import json
import socket
import socketserver
import threading
import unittest

from hostlib import Host


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config(port, enabled=True, lan=False, system=False, ssl="all", hosts=()):
    return {"config": {"enabled": enabled, "port": port, "lan": lan, "ssl": ssl, "hosts": list(hosts),
                       "system": system}}


def status_text(running, port, addresses, ca_path="", ca_name="", ca_expires="", error="", system=False):
    """The exact compact status record, fields in their fixed order."""
    return json.dumps({"running": running, "port": port, "error": error, "addresses": addresses,
                       "caPath": ca_path, "caName": ca_name, "caExpires": ca_expires, "system": system},
                      separators=(",", ":"), ensure_ascii=False)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        server = self.server
        if self.path == "/eof":  # no length: the body ends when the connection closes
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the end")
            self.close_connection = True
            return
        if self.path == "/stream":  # the second half is sent only after the client saw the first
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nfirst\r\n")
            self.wfile.flush()
            server.client_saw_first.wait(10)
            self.wfile.write(b"6\r\nsecond\r\n0\r\n\r\n")
            return
        if self.path == "/empty":
            self.send_response(204)
            self.end_headers()
            return
        if self.path in ("/peer", "/peer-close"):  # which connection of the proxy's asked
            server.peers.append(self.client_address[1])
            self._send(200, b"seen")
            # Closed after a kept-alive answer: the proxy learns it only when it uses the connection again.
            self.close_connection = self.path == "/peer-close"
            return
        seen = {k.lower(): v for k, v in self.headers.items()}
        self._send(200, json.dumps({"path": self.path, "headers": seen}).encode(),
                   [("Content-Type", "application/json"), ("X-Upstream", "yes")])

    def do_POST(self):
        server = self.server
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            got = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    break
                got += self.rfile.read(size)
                self.rfile.readline()
                server.upstream_saw_first.set()
        else:
            got = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        import hashlib
        self._send(200, json.dumps({"size": len(got), "sha256": hashlib.sha256(got).hexdigest()}).encode())


class Upstream:
    """A threaded HTTP/1.1 server on 127.0.0.1 at a free port."""

    def __init__(self):
        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), _Handler)
        self.server.client_saw_first = threading.Event()
        self.server.upstream_saw_first = threading.Event()
        self.server.peers = []  # the proxy's source port of each /peer request, in order
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def proxy_conn(port, timeout=10):
    """A kept-alive client connection to the proxy; requests use absolute-form targets."""
    return http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)


def connection_closed(conn, timeout=30.0):
    """True when the proxy closed the kept-alive connection within `timeout` (it returns at the close)."""
    conn.sock.settimeout(timeout)
    try:
        return conn.sock.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


class ProxyCase(unittest.TestCase):
    """One vantrix-host whose proxy listens on a free port, in front of one loopback Upstream."""

    ssl = "all"

    @classmethod
    def setUpClass(cls):
        cls.up = Upstream()
        cls.port = free_port()
        cls.host = Host()
        cls.host.value("proxy_configure", config(cls.port, ssl=cls.ssl))

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)
        cls.up.close()
