"""Proxy lifecycle through vantrix-host --stdio: start, keep, restart, stop, failures, forwarding."""
import json
import os
import socket
import subprocess
import time
import unittest

from hostlib import Host
from proxyfix import ProxyCase, Upstream, config, connection_closed, free_port, proxy_conn, status_text

CA_DIR = os.path.join("com.brevindal.vantrix-rn", "proxy")


def ca_fields(h):
    with open(os.path.join(h.appdata, CA_DIR, "vantrix-ca.json")) as f:
        meta = json.load(f)
    return os.path.join(h.appdata, CA_DIR, "vantrix-ca.crt"), meta["name"], meta["expires"]


def refused(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.up = Upstream()
        self.addCleanup(self.up.close)

    def get(self, conn, path, headers=None):
        conn.request("GET", self.up.base + path, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read()

    def test_start_keep_restart_stop(self):
        p = free_port()
        with Host() as h:
            initial = status_text(False, 0, [])
            self.assertEqual(h.raw_answer(h.start("proxy_status")), '{"id":1,"ok":true,"value":%s}' % initial)

            call = h.start("proxy_configure", config(p))
            raw = h.raw_answer(call)
            path, name, expires = ca_fields(h)
            self.assertTrue(name.startswith("Vantrix CA ("))
            started = status_text(True, p, ["127.0.0.1:%d" % p], path, name, expires)
            self.assertEqual(raw, '{"id":%d,"ok":true,"value":%s}' % (call, started))
            self.assertEqual(h.events("proxy-status")[-1]["payload"], json.loads(started))
            self.assertEqual(h.value("proxy_status"), json.loads(started))

            conn = proxy_conn(p)
            self.assertEqual(self.get(conn, "/one")[0], 200)
            # Same port and lan: the server and its kept-alive connections stay.
            events = len(h.events("proxy-status"))
            self.assertEqual(h.value("proxy_configure", config(p, ssl="list", hosts=["a.test"])), json.loads(started))
            self.assertEqual(len(h.events("proxy-status")), events + 1)
            # The same kept-alive connection carries the next exchange.
            sock = conn.sock
            self.assertEqual(self.get(conn, "/two")[0], 200)
            self.assertIs(conn.sock, sock)

            # lan toggled: a new server; the old one's idle connections are closed.
            lan = h.value("proxy_configure", config(p, lan=True))
            self.assertTrue(lan["running"])
            self.assertEqual(lan["addresses"][0], "127.0.0.1:%d" % p)
            self.assertTrue(connection_closed(conn))
            self.assertEqual(self.get(proxy_conn(p), "/three")[0], 200)

            q = free_port()
            moved = h.value("proxy_configure", config(q))
            self.assertEqual(moved["addresses"], ["127.0.0.1:%d" % q])
            self.assertTrue(refused(p))
            self.assertEqual(self.get(proxy_conn(q), "/four")[0], 200)

            stopped = h.value("proxy_configure", config(q, enabled=False))
            self.assertEqual(stopped, json.loads(status_text(False, q, [], path, name, expires)))
            self.assertTrue(refused(q))

            zero = h.value("proxy_configure", config(0))
            self.assertEqual((zero["running"], zero["port"], zero["addresses"]), (True, 0, ["127.0.0.1:0"]))

    def test_restart_lets_the_exchange_in_flight_finish(self):
        p = free_port()
        with Host() as h:
            h.value("proxy_configure", config(p))
            s = socket.create_connection(("127.0.0.1", p), timeout=10)
            s.sendall(("GET %s/stream HTTP/1.1\r\nHost: x\r\n\r\n" % self.up.base).encode())
            got = b""
            while b"first" not in got:
                got += s.recv(4096)
            self.assertTrue(h.value("proxy_configure", config(p, lan=True))["running"])
            self.up.server.client_saw_first.set()
            while not got.endswith(b"0\r\n\r\n"):
                chunk = s.recv(4096)
                self.assertTrue(chunk, got)
                got += chunk
            self.assertIn(b"second", got)
            s.settimeout(30)
            self.assertEqual(s.recv(1), b"")  # then the old server's connection closes
            s.close()

    def test_port_in_use(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            p = busy.getsockname()[1]
            with Host() as h:
                s = h.value("proxy_configure", config(p))
                self.assertFalse(s["running"])
                self.assertTrue(s["error"].endswith("(os error 98)"), s["error"])
                self.assertEqual(s["addresses"], [])
                self.assertTrue(s["caPath"].endswith("vantrix-ca.crt"))
                self.assertEqual(h.events("proxy-status")[-1]["payload"], s)

    def test_description_missing_gives_defaults_without_restart(self):
        p = free_port()
        with Host() as h:
            h.value("proxy_configure", config(p))
            conn = proxy_conn(p)
            self.assertEqual(self.get(conn, "/a")[0], 200)
            os.remove(os.path.join(h.appdata, CA_DIR, "vantrix-ca.json"))
            s = h.value("proxy_configure", config(p))
            self.assertEqual((s["running"], s["caName"], s["caExpires"]), (True, "Vantrix CA", ""))
            self.assertEqual(self.get(conn, "/b")[0], 200)

    def test_regenerate_makes_a_new_authority_and_restarts(self):
        p = free_port()
        with Host() as h:
            h.value("proxy_configure", config(p))
            before = h.value("proxy_ca_pem")
            conn = proxy_conn(p)
            self.assertEqual(self.get(conn, "/a")[0], 200)
            s = h.value("proxy_regenerate", config(p))
            self.assertTrue(s["running"])
            self.assertNotEqual(h.value("proxy_ca_pem"), before)
            self.assertTrue(connection_closed(conn))
            self.assertEqual(self.get(proxy_conn(p), "/b")[0], 200)

    def test_no_config_directory(self):
        p = free_port()
        with Host(appdata=False) as h:
            self.assertEqual(h.value("proxy_configure", config(p)),
                             json.loads(status_text(False, p, [], error="no config directory")))
            self.assertEqual(h.value("proxy_regenerate", config(p)),
                             json.loads(status_text(False, 0, [], error="no config directory")))
            self.assertTrue(refused(p))

    def test_missing_authority_stops_a_running_server(self):
        p = free_port()
        with Host() as h:
            h.value("proxy_configure", config(p))
            # The folder is replaced by a file: the authority can no longer be loaded or made.
            folder = os.path.join(h.appdata, CA_DIR)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)
            with open(folder, "w") as f:
                f.write("x")
            s = h.value("proxy_configure", config(p))
            self.assertFalse(s["running"])
            self.assertTrue(s["error"].endswith("(os error 20)"), s)
            self.assertEqual((s["caPath"], s["caName"], s["caExpires"]), ("", "", ""))
            self.assertTrue(refused(p))


class Forwarding(ProxyCase):

    def curl(self, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:%d" % self.port, *args],
                              capture_output=True)

    def test_keep_alive_requests_and_hop_by_hop_fields(self):
        conn = proxy_conn(self.port)
        for i in range(3):
            conn.request("GET", self.up.base + "/k%d?q=%d" % (i, i),
                         headers={"Proxy-Connection": "keep-alive", "Connection": "X-Drop", "X-Drop": "1", "X-Keep": "2"})
            r = conn.getresponse()
            seen = json.loads(r.read())
            self.assertEqual(seen["path"], "/k%d?q=%d" % (i, i))
            self.assertEqual(seen["headers"]["host"], "127.0.0.1:%d" % self.up.port)
            self.assertEqual(seen["headers"]["x-keep"], "2")
            for gone in ("proxy-connection", "x-drop"):
                self.assertNotIn(gone, seen["headers"])
            self.assertEqual(r.getheader("X-Upstream"), "yes")

    def test_bodies_stream_both_ways(self):
        data = os.urandom(24 << 20)
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-x", "http://127.0.0.1:%d" % self.port, "--data-binary",
                            "@-", self.up.base + "/post"], input=data, capture_output=True)
        import hashlib
        self.assertEqual(json.loads(r.stdout), {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()})

        # The response's first half reaches the client before the upstream sends the second.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(("GET %s/stream HTTP/1.1\r\nHost: x\r\n\r\n" % self.up.base).encode())
        got = b""
        while b"first" not in got:
            got += s.recv(4096)
        self.up.server.client_saw_first.set()
        while not got.endswith(b"0\r\n\r\n"):
            got += s.recv(4096)
        self.assertIn(b"second", got)
        s.close()

        # And the request's first chunk reaches the upstream before the client sends the second.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(("POST %s/chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n" %
                   self.up.base).encode())
        self.assertTrue(self.up.server.upstream_saw_first.wait(10))
        s.sendall(b"2\r\nde\r\n0\r\n\r\n")
        reply = b""
        while b"sha256" not in reply:
            reply += s.recv(4096)
        self.assertIn(b'"size": 5', reply)
        s.close()

    def test_framing_cases(self):
        conn = proxy_conn(self.port)
        # A body that ends at the upstream's close is re-framed, and the client connection stays.
        conn.request("GET", self.up.base + "/eof")
        r = conn.getresponse()
        self.assertEqual(r.read(), b"until the end")
        self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
        conn.request("HEAD", self.up.base + "/head")
        r = conn.getresponse()
        self.assertEqual((r.status, r.read()), (200, b""))
        self.assertIsNotNone(r.getheader("Content-Length"))
        conn.request("GET", self.up.base + "/empty")
        r = conn.getresponse()
        self.assertEqual((r.status, r.read()), (204, b""))
        conn.request("GET", self.up.base + "/after")
        self.assertEqual(conn.getresponse().status, 200)

    def test_failures_answer_the_client(self):
        dead = free_port()
        r = self.curl("-i", "http://127.0.0.1:%d/x" % dead)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 502"), head)
        self.assertIn(b"content-type: text/plain; charset=utf-8", head.lower())
        self.assertTrue(body.startswith(b"Vantrix proxy: cannot connect to 127.0.0.1:%d: " % dead), body)
        self.assertTrue(body.endswith(b"(os error 111)"), body)

        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(b"GET /a?b=1 HTTP/1.1\r\nHost: example.com\r\n\r\n")
        self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 502"))
        s.sendall(b"GET / HTTP/1.1\r\nBad Header\r\n\r\n")
        reply = s.recv(4096)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
        s.close()


if __name__ == "__main__":
    unittest.main()
