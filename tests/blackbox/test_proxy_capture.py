"""Capture records of proxied exchanges, read from vantrix-host --stdio, with curl as the client."""
import gzip
import http.server
import json
import socket
import socketserver
import subprocess
import threading
import unittest
import zlib

from hostlib import Host
from proxyfix import config, free_port

BIG = (b"0123456789abcdef" * 65536) * 5  # 5 MiB of text
BR_HELLO = bytes.fromhex("8f058068656c6c6f2062726f746c6903")  # brotli of "hello brotli"


class _Up(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        p = self.path.split("?")[0]
        if p == "/text":
            self.reply(200, b"hello", [("Content-Type", "text/plain"), ("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"),
                                       ("X-Latin", "\xe9t\xe9")])
        elif p == "/big":
            self.reply(200, BIG, [("Content-Type", "text/plain")])
        elif p == "/gzip":
            self.reply(200, gzip.compress(b'{"z":"gzip"}'), [("Content-Type", "application/json"),
                                                            ("Content-Encoding", " GZIP ")])
        elif p == "/deflate":
            self.reply(200, zlib.compress(b"deflated text"), [("Content-Encoding", "deflate")])
        elif p == "/br":
            self.reply(200, BR_HELLO, [("Content-Encoding", "br"), ("Content-Type", "text/plain")])
        elif p == "/cut-gzip":
            self.reply(200, gzip.compress(b"x" * 1000)[:12], [("Content-Encoding", "gzip")])
        elif p == "/bomb":
            self.reply(200, gzip.compress(b"a" * (20 << 20)), [("Content-Encoding", "gzip"),
                                                              ("Content-Type", "text/plain")])
        elif p == "/png":
            self.reply(200, b"hello", [("Content-Type", "image/png; q=1")])
        elif p == "/badjson":
            self.reply(200, b"\xff\xfe", [("Content-Type", "application/json")])
        elif p == "/raw":
            self.reply(200, b"\x00\x9f\x92")
        elif p == "/204":
            self.reply(204, length=False)
        elif p == "/304":
            self.reply(304, length=False)
        elif p == "/slow":  # half a body, then nothing until the proxy lets go (bounded far above the waits)
            self.send_response(200)
            self.send_header("Content-Length", str(2 << 20))
            self.end_headers()
            self.wfile.write(b"y" * (1 << 20))
            self.wfile.flush()
            self.connection.settimeout(120)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
        elif p == "/short":  # announces more than it sends
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only this")
            self.wfile.flush()
            self.close_connection = True
        else:
            self.reply(200, b"{}", [("Content-Type", "application/json")])

    def do_POST(self):
        got = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(200, str(len(got)).encode(), [("Content-Type", "text/plain")])


class CaptureRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        cls.server = Server(("127.0.0.1", 0), _Up)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.port = free_port()
        cls.host = Host()
        cls.host.value("proxy_configure", config(cls.port, ssl="off"))

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)
        cls.server.shutdown()
        cls.server.server_close()

    def curl(self, path, *args, url=None):
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:%d" % self.port, "-o", "-",
                            "-w", "\n%{http_code}", *args, url or self.base + path], capture_output=True)
        body, _, code = r.stdout.rpartition(b"\n")
        return int(code or 0), body

    def records(self, t=None):
        """(conn, raw record text, parsed) of every vx-message so far."""
        out = []
        for raw, m in self.host.messages:
            if m.get("event") == "vx-message":
                rec = json.loads(m["payload"]["text"])
                if t is None or rec["t"] == t:
                    out.append((m["payload"]["conn"], m["payload"]["text"], rec))
        return out

    def start_of(self, url):
        m = self.host.wait_for(lambda m: m.get("event") == "vx-message" and '"url":' in m["payload"]["text"]
                               and json.loads(m["payload"]["text"])["url"] == url)
        return json.loads(m["payload"]["text"])

    def end_of(self, rid, t="net.end", timeout=15):
        m = self.host.wait_for(lambda m: m.get("event") == "vx-message"
                               and json.loads(m["payload"]["text"]).get("id") == rid
                               and json.loads(m["payload"]["text"])["t"] == t, timeout)
        return m["payload"]["text"]

    def exchange(self, path, *args):
        code, body = self.curl(path, *args)
        start = self.start_of(self.base + path)
        return code, body, start, json.loads(self.end_of(start["id"]))

    def test_get_records_byte_exact(self):
        code, body = self.curl("/text?exact", "-H", "X-Two: 1", "-H", "x-two: 2")
        self.assertEqual((code, body), (200, b"hello"))
        start = self.start_of(self.base + "/text?exact")
        # The first records of a client: vx-open, then hello, then its request.
        names = [m.get("event") for _, m in self.host.messages if m.get("event") in ("vx-open", "vx-message")]
        self.assertEqual(names[:2], ["vx-open", "vx-message"])
        opened = [m for _, m in self.host.messages if m.get("event") == "vx-open"]
        self.assertEqual([m["payload"] for m in opened], ["proxy:127.0.0.1"])
        conn, hello, parsed = self.records()[0]
        self.assertEqual(conn, "proxy:127.0.0.1")
        self.assertEqual(hello, '{"app":"HTTP(S) proxy","device":%s,"platform":"proxy","sdk":"proxy","t":"hello"}'
                         % json.dumps(parsed["device"]))
        raw_start = [r for _, r, p in self.records("net.start") if p["id"] == start["id"]][0]
        expect = ('{"action":"","body":"","headers":{"accept":"*/*","host":"127.0.0.1:%d","proxy-connection":'
                  '"Keep-Alive","user-agent":%s,"x-two":"1, 2"},"id":"%s","method":"GET","t":"net.start","ts":%d,'
                  '"url":"%s/text?exact"}' % (self.server.server_address[1], json.dumps(start["headers"]["user-agent"]),
                                        start["id"], start["ts"], self.base))
        self.assertEqual(raw_start, expect)
        self.assertRegex(start["id"], r"^p[1-9][0-9]*$")
        end = self.end_of(start["id"])
        parsed = json.loads(end)
        self.assertEqual(end, '{"body":"hello","headers":{"content-length":"5","content-type":"text/plain",'
                         '"date":%s,"server":%s,"set-cookie":"a=1, b=2","x-latin":"\ufffdt\ufffd"},"id":"%s","ms":%d,'
                         '"size":5,"status":200,"t":"net.end"}'
                         % (json.dumps(parsed["headers"]["date"]), json.dumps(parsed["headers"]["server"]),
                            start["id"], parsed["ms"]))
        self.assertEqual([r for r in self.records("net.update") if r[2]["id"] == start["id"]], [])

    def test_post_body(self):
        code, body = self.curl("/post", "--data-binary", "0123456789", "-H", "Content-Type: text/plain")
        self.assertEqual((code, body), (200, b"10"))
        start = self.start_of(self.base + "/post")
        self.assertEqual(start["method"], "POST")
        self.assertEqual(self.end_of(start["id"], "net.update"), '{"body":"0123456789","id":"%s","t":"net.update"}'
                         % start["id"])
        code, _ = self.curl("/post-empty", "-X", "POST", "-H", "Content-Length: 0")
        empty = self.start_of(self.base + "/post-empty")
        self.end_of(empty["id"])
        self.assertEqual([r for r in self.records("net.update") if r[2]["id"] == empty["id"]], [])

    def test_big_body_streams_and_truncates(self):
        code, body = self.curl("/big")
        self.assertEqual(code, 200)
        self.assertEqual(body, BIG)
        start = self.start_of(self.base + "/big")
        end = json.loads(self.end_of(start["id"]))
        self.assertEqual(end["size"], len(BIG))
        self.assertEqual(end["body"], BIG[:2 << 20].decode() + "\n\u2026 [5242880 bytes total]")

    def test_display_texts(self):
        cases = [
            ("/gzip", '{"z":"gzip"}'),
            ("/deflate", "deflated text"),
            ("/br", "hello brotli"),
            ("/cut-gzip", "[binary data \u00b7 12 bytes]"),
            ("/png", "[binary image/png \u00b7 5 bytes]"),
            ("/badjson", "[binary application/json \u00b7 2 bytes]"),
            ("/raw", "[binary data \u00b7 3 bytes]"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                code, _, _, end = self.exchange(path)
                self.assertEqual(code, 200)
                self.assertEqual(end["body"], text)
                self.assertNotIn("error", end)

    def test_decoded_output_is_capped(self):
        code, body, _, end = self.exchange("/bomb")
        self.assertEqual(code, 200)
        self.assertEqual(gzip.decompress(body), b"a" * (20 << 20))
        self.assertEqual(end["body"], "a" * (8 << 20) + "\n\u2026 [%d bytes total]" % end["size"])

    def test_bodiless_answers(self):
        for path, args, status in [("/204", (), 204), ("/304", (), 304), ("/text", ("-I",), 200)]:
            with self.subTest(path=path, args=args):
                before = len(self.records("net.end"))
                code, _ = self.curl(path, *args)
                self.assertEqual(code, status)
                self.host.wait_for(lambda m: len(self.records("net.end")) > before)
                end = self.records("net.end")[-1][2]
                self.assertEqual((end["status"], end["size"], end["body"]), (status, 0, ""))
                self.assertNotIn("error", end)

    def test_upstream_refuses(self):
        dead = "http://127.0.0.1:%d/gone" % free_port()
        code, body = self.curl("", url=dead)
        self.assertEqual(code, 502)
        self.assertTrue(body.startswith(b"Vantrix proxy: "), body)
        start = self.start_of(dead)
        end = self.end_of(start["id"])
        parsed = json.loads(end)
        self.assertEqual(end, '{"body":"","error":%s,"headers":{},"id":"%s","ms":%d,"size":0,"status":0,'
                         '"t":"net.end"}' % (json.dumps(parsed["error"], ensure_ascii=False), start["id"], parsed["ms"]))
        self.assertEqual(body.decode(), "Vantrix proxy: " + parsed["error"])

    def test_body_errors(self):
        # The upstream ends early: the bytes so far, with the error.
        code, body, _, end = self.exchange("/short")
        self.assertEqual((end["status"], end["size"], end["body"]), (200, 9, "only this"))
        self.assertTrue(end["error"])
        # The client leaves mid-body: cancelled.
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall(("GET %s/slow HTTP/1.1\r\nHost: x\r\n\r\n" % self.base).encode())
        got = 0
        while got < 100000:
            got += len(s.recv(65536))
        s.close()
        start = self.start_of(self.base + "/slow")
        end = json.loads(self.end_of(start["id"]))
        self.assertEqual(end["error"], "cancelled")
        self.assertEqual(end["status"], 200)

    def test_origin_form_and_hosts(self):
        for host, url in [(b"ExAmple.COM:8080", "http://example.com/a?b=1"), (b"caf\xc3\xa9", "http:///a?b=1")]:
            with self.subTest(host=host):
                s = socket.create_connection(("127.0.0.1", self.port))
                s.sendall(b"GET /a?b=1 HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
                s.recv(4096)
                s.close()
                m = self.host.wait_for(lambda m: m.get("event") == "vx-message" and '"t":"net.start"' in
                                       m["payload"]["text"] and json.loads(m["payload"]["text"])["headers"].get("host")
                                       == host.decode("utf-8"))
                self.assertEqual(json.loads(m["payload"]["text"])["url"], url)

    def test_certificate_host(self):
        pem = self.host.value("proxy_ca_pem")
        before = len(self.records())
        r = subprocess.run(["curl", "-sS", "-D", "-", "-x", "http://127.0.0.1:%d" % self.port,
                            "http://VANTRIX.SSL:1234/any/path"], capture_output=True)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        self.assertIn(b"200", head.split(b"\r\n")[0])
        self.assertIn(b"content-type: application/x-x509-ca-cert", head)
        self.assertIn(b'content-disposition: attachment; filename="vantrix-ca.crt"', head)
        self.assertEqual(body.decode(), pem)
        # An exchange after it is recorded alone: the certificate's would have come first.
        _, _, start, _ = self.exchange("/png")
        others = [rec for _, _, rec in self.records()[before:] if rec["t"] != "hello" and rec.get("id") != start["id"]]
        self.assertEqual(others, [])

    def test_h2c_exchange(self):
        r = subprocess.run(["curl", "-sS", "--http2-prior-knowledge", "--connect-to", "::127.0.0.1:%d" % self.port,
                            self.base + "/h2text"], capture_output=True)
        self.assertEqual(r.stdout, b"{}")
        start = self.start_of(self.base + "/h2text")
        end = json.loads(self.end_of(start["id"]))
        self.assertEqual((end["status"], end["body"], end["size"]), (200, "{}", 2))


class Numbering(unittest.TestCase):
    def test_ids_and_clients_per_server_start(self):
        port = free_port()
        with Host() as h:
            h.value("proxy_configure", config(port, ssl="off"))

            def get(source="127.0.0.1"):
                subprocess.run(["curl", "-sS", "--interface", source, "-x", "http://127.0.0.1:%d" % port,
                                "http://127.0.0.1:%d/n" % free_port()], capture_output=True)
                m = h.wait_for(lambda m: m.get("event") == "vx-message" and '"t":"net.end"' in m["payload"]["text"]
                               and m not in seen)
                seen.append(m)
                return json.loads(m["payload"]["text"])["id"]

            seen = []
            self.assertEqual(get(), "p1")
            h.value("proxy_configure", config(port, ssl="list"))  # kept: the sequence goes on
            self.assertEqual(get("127.0.0.5"), "p2")
            self.assertEqual([m["payload"] for m in h.events("vx-open")], ["proxy:127.0.0.1", "proxy:127.0.0.5"])
            hellos = [json.loads(m["payload"]["text"]) for m in h.events("vx-message")
                      if '"t":"hello"' in m["payload"]["text"]]
            self.assertEqual([x["device"] for x in hellos], [socket.gethostname() or "Vantrix"] * 2)  # loopback: host name
            h.value("proxy_configure", config(port, lan=True, ssl="off"))  # restarted: from p1, announced again
            self.assertEqual(get(), "p1")
            self.assertEqual(len(h.events("vx-open")), 3)


if __name__ == "__main__":
    unittest.main()
