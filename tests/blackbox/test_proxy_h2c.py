"""h2c with prior knowledge on the proxy's listener, beside HTTP/1.1 on the same port."""
import hashlib
import json
import os
import re
import subprocess
import unittest

from proxyfix import ProxyCase, free_port


class H2c(ProxyCase):

    def curl(self, url, *args, data=None):
        # The connection goes to the proxy; the request's authority names the upstream.
        r = subprocess.run(["curl", "-sS", "--max-time", "30", "--http2-prior-knowledge", "--connect-to",
                            "::127.0.0.1:%d" % self.port, "-o", "-", "-w", "\n%{http_version} %{http_code}", *args, url],
                           input=data, capture_output=True)
        body, _, tail = r.stdout.rpartition(b"\n")
        return tail.decode(), body, r.stderr

    def test_get_and_post(self):
        tail, body, err = self.curl(self.up.base + "/h2?x=1")
        self.assertEqual(tail, "2 200", err)
        seen = json.loads(body)
        self.assertEqual(seen["path"], "/h2?x=1")
        self.assertEqual(seen["headers"]["host"], "127.0.0.1:%d" % self.up.port)

        data = os.urandom(5 << 20)
        tail, body, err = self.curl(self.up.base + "/post", "--data-binary", "@-", data=data)
        self.assertEqual(tail, "2 200", err)
        self.assertEqual(json.loads(body), {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()})

    def test_many_streams_on_one_connection(self):
        r = subprocess.run(["nghttp", "-n", "-s", "-m", "1", *["http://127.0.0.1:%d/s%d" % (self.port, i) for i in range(20)],
                            "-H", ":authority: 127.0.0.1:%d" % self.up.port], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        # One statistics row per stream: id, responseEnd, requestStart, process, code, size, path.
        rows = [line.split() for line in r.stdout.splitlines() if re.match(r"\s*\d+\s+\+", line)]
        self.assertEqual(sorted(row[-1] for row in rows if row[4] == "200"), sorted("/s%d" % i for i in range(20)),
                         r.stdout)

    def sequential(self, *paths, count):
        """`count` requests, one at a time, on one h2c connection, taking the paths in turn."""
        r = subprocess.run(["h2load", "-n", str(count), "-c", "1", "-m", "1", "-H",
                            ":authority: 127.0.0.1:%d" % self.up.port,
                            *["http://127.0.0.1:%d%s" % (self.port, p) for p in paths]], capture_output=True, text=True)
        self.assertIn("%d succeeded, 0 failed" % count, r.stdout, r.stdout + r.stderr)

    def test_streams_share_upstream_connections(self):
        self.up.server.peers.clear()
        self.sequential("/peer", count=5)
        self.assertEqual(len(self.up.server.peers), 5)
        self.assertEqual(len(set(self.up.server.peers)), 1, self.up.server.peers)
        # An idle upstream connection that the upstream closed is replaced; the request is still answered.
        self.up.server.peers.clear()
        self.sequential("/peer-close", "/peer", count=2)
        self.assertEqual(len(set(self.up.server.peers)), 2, self.up.server.peers)

    def test_failure_and_http1_beside(self):
        dead = free_port()
        tail, body, _ = self.curl("http://127.0.0.1:%d/x" % dead)
        self.assertEqual(tail, "2 502")
        self.assertTrue(body.startswith(b"Vantrix proxy: cannot connect to"), body)
        r = subprocess.run(["curl", "-sS", "-x", "http://127.0.0.1:%d" % self.port, self.up.base + "/one"],
                           capture_output=True)
        self.assertEqual(json.loads(r.stdout)["path"], "/one")


if __name__ == "__main__":
    unittest.main()
