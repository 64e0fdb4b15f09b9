"""Traffic rules through the proxy: mock, fail and delay answers, URL patterns, their records."""
import json
import socket
import subprocess
import time
import unittest

from proxyfix import ProxyCase


class Rules(ProxyCase):
    ssl = "off"

    def rules(self, *rules):
        text = json.dumps({"t": "rules", "list": list(rules)})
        self.assertIs(self.host.value("send", {"conn": "proxy:x", "text": text}), True)

    def curl(self, url, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "30", "-x", "http://127.0.0.1:%d" % self.port, "-D", "-",
                            *args, url], capture_output=True)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        headers = [tuple(x.split(": ", 1)) for x in lines[1:]]
        return int(lines[0].split()[1]), headers, body

    def record(self, pred, timeout=10):
        m = self.host.wait_for(lambda m: m.get("event") == "vx-message" and pred(json.loads(m["payload"]["text"])),
                               timeout)
        return m["payload"]["text"], json.loads(m["payload"]["text"])

    def start_of(self, url):
        return self.record(lambda r: r["t"] == "net.start" and r["url"] == url)[1]

    def end_of(self, rid, timeout=10):
        return self.record(lambda r: r["t"] == "net.end" and r["id"] == rid, timeout)

    def test_mock_selection_and_records(self):
        self.rules({"enabled": False}, {"action": "breakpoint"},
                   {"method": "post", "action": "mock", "status": 42, "body": " [1]"})
        url = "http://nohost.invalid/a"
        status, headers, body = self.curl(url, "-X", "POST", "-d", "x")
        self.assertEqual((status, body), (200, b" [1]"))
        self.assertIn(("content-type", "application/json"), headers)
        start = self.start_of(url)
        self.assertEqual(start["action"], "mock")
        raw, end = self.end_of(start["id"])
        self.assertEqual(raw, '{"body":" [1]","headers":{"content-type":"application/json"},"id":"%s","ms":%d,'
                         '"size":4,"status":42,"t":"net.end"}' % (start["id"], end["ms"]))
        # A GET selects none of them and is forwarded.
        status, _, _ = self.curl(self.up.base + "/get-forwarded")
        self.assertEqual(status, 200)
        start2 = self.start_of(self.up.base + "/get-forwarded")
        self.assertEqual(start2["action"], "")
        self.assertEqual(int(start2["id"][1:]), int(start["id"][1:]) + 1)
        updates = [m for _, m in self.host.messages if m.get("event") == "vx-message"
                   and json.loads(m["payload"]["text"]) == {"t": "net.update", "id": start["id"],
                                                            "body": json.loads(m["payload"]["text"]).get("body")}]
        self.assertEqual(updates, [])

    def test_mock_answers(self):
        cases = [
            ({"headers": {"Content-Type": "text/x", "X-A": "1"}, "body": "hi"}, 200,
             [("Content-Type", "text/x"), ("X-A", "1")], '{"Content-Type":"text/x","X-A":"1"}'),
            ({"status": 1000, "body": "\u3000{x"}, 200, [("content-type", "application/json")],
             '{"content-type":"application/json"}'),
            ({"status": 404, "headers": {"X-A": "1"}, "body": "plain"}, 404,
             [("X-A", "1"), ("content-type", "text/plain; charset=utf-8")],
             '{"X-A":"1","content-type":"text/plain; charset=utf-8"}'),
        ]
        for i, (rule, status, want_headers, recorded) in enumerate(cases):
            with self.subTest(rule=rule):
                self.rules(dict(rule, action="mock", url="/mock-%d" % i))
                url = "http://m.invalid/mock-%d" % i
                got, headers, body = self.curl(url)
                self.assertEqual((got, body.decode()), (status, rule["body"]))
                self.assertEqual([h for h in headers if h[0].lower() not in ("content-length", "connection")],
                                 want_headers)
                raw, end = self.end_of(self.start_of(url)["id"])
                self.assertIn('"headers":%s' % recorded, raw)
                self.assertEqual(end["status"], rule.get("status", 200))
                self.assertEqual(end["size"], len(rule["body"].encode()))

    def test_mock_header_that_cannot_be_sent(self):
        for i, headers in enumerate([{"X-A": "caf\u00e9"}, {"X-A": "a\r\nInjected: 1"}, {"Bad Name": "x"}]):
            with self.subTest(headers=headers):
                self.rules({"action": "mock", "headers": headers, "body": "b", "url": "/unsendable-%d" % i})
                url = "http://m.invalid/unsendable-%d" % i
                status, got, body = self.curl(url)
                self.assertEqual(status, 502)
                self.assertNotIn("Injected", [h[0] for h in got])
                name = list(headers)[0]
                self.assertTrue(body.decode().startswith('Vantrix: the mock rule\'s header "%s" cannot be sent' % name),
                                body)
                _, end = self.end_of(self.start_of(url)["id"])
                self.assertEqual((end["status"], end["headers"], end["size"]), (0, {}, 0))
                self.assertEqual(end["error"], body.decode()[len("Vantrix: "):])

    def test_fail_and_regex(self):
        self.rules({"url": "/API/i", "action": "fail", "error": ""})
        url = self.up.base + "/api/x"
        status, headers, body = self.curl(url)
        self.assertEqual((status, body), (502, b"Vantrix: Network request failed"))
        self.assertIn(("content-type", "text/plain; charset=utf-8"), headers)
        start = self.start_of(url)
        raw, end = self.end_of(start["id"])
        self.assertEqual(raw, '{"body":"","error":"Network request failed","headers":{},"id":"%s","ms":%d,"size":0,'
                         '"status":0,"t":"net.end"}' % (start["id"], end["ms"]))
        # /api/g is a substring pattern (g is no flag); a disabled rule is skipped.
        self.rules({"url": "/api/x", "action": "fail", "enabled": False}, {"url": "/api/g", "action": "fail"})
        status, _, _ = self.curl(self.up.base + "/api/x2")
        self.assertEqual(status, 200)
        status, _, body = self.curl(self.up.base + "/api/g?q", "-H", "X: y")
        self.assertEqual((status, body), (502, b"Vantrix: Network request failed"))
        self.rules({"url": "*/wild*card", "action": "fail", "error": "boom"})
        status, _, body = self.curl(self.up.base + "/wild-and-card")
        self.assertEqual((status, body), (502, b"Vantrix: boom"))

    def test_delay_forward_and_snapshot(self):
        self.rules({"action": "delay", "delayMs": 300, "url": "/slowed"})
        t0 = time.monotonic()
        status, _, _ = self.curl(self.up.base + "/slowed")
        self.assertEqual(status, 200)
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)
        start = self.start_of(self.up.base + "/slowed")
        _, end = self.end_of(start["id"])
        self.assertGreaterEqual(end["ms"], 300)
        self.assertEqual(start["action"], "delay")
        # A rule change during the wait does not change that request's action.
        self.rules({"action": "mock", "delayMs": 1000, "body": "held", "url": "/held"})
        proc = subprocess.Popen(["curl", "-sS", "-x", "http://127.0.0.1:%d" % self.port, self.up.base + "/held"],
                                stdout=subprocess.PIPE)
        self.start_of(self.up.base + "/held")
        self.rules()
        self.assertEqual(proc.communicate(timeout=10)[0], b"held")

    def test_client_leaving_during_delay(self):
        def http1(url):
            s = socket.create_connection(("127.0.0.1", self.port))
            s.sendall(b"GET %s HTTP/1.1\r\nHost: x.invalid\r\n\r\n" % url.encode())
            return s.close

        def h2c(url):
            proc = subprocess.Popen(["curl", "-sS", "--max-time", "0.5", "--http2-prior-knowledge", "--connect-to",
                                     "::127.0.0.1:%d" % self.port, url],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return lambda: proc.wait(timeout=10)  # curl gives up at its time limit

        for name, send, error in [("http1", http1, "the client closed the connection"),
                                  ("h2c", h2c, "the client closed the stream")]:
            with self.subTest(name):
                url = "http://x.invalid/left-" + name
                self.rules({"action": "mock", "delayMs": 1500, "url": "/left-" + name})
                leave = send(url)
                start = self.start_of(url)
                leave()
                # The abandoned request ends with why, nothing is answered, and the proxy keeps serving.
                _, end = self.end_of(start["id"])
                self.assertEqual((end["error"], end["status"], end["body"]), (error, 0, ""))
                self.rules()
                self.assertEqual(self.curl(self.up.base + "/after-" + name)[0], 200)
                self.start_of(self.up.base + "/after-" + name)
                ends = [m for _, m in self.host.messages if m.get("event") == "vx-message"
                        and json.loads(m["payload"]["text"]).get("id") == start["id"]
                        and json.loads(m["payload"]["text"])["t"] == "net.end"]
                self.assertEqual(len(ends), 1)


if __name__ == "__main__":
    unittest.main()
