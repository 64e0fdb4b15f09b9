"""With `lan` on, a client that is not on loopback cannot reach this computer's loopback services.

Runs itself again inside a private network namespace that gives loopback a second address
(192.0.2.1, a documentation address), so a client can come from a non-loopback address."""
import http.client
import http.server
import os
import socket
import subprocess
import sys
import threading
import unittest

INNER = "VX_LAN_GUARD_INNER"


class LanGuard(unittest.TestCase):
    def test_in_private_namespace(self):
        if os.environ.get(INNER):
            self.skipTest("inner run")
        script = ("ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec %s %s" %
                  (sys.executable, os.path.abspath(__file__)))
        r = subprocess.run(["unshare", "-n", "sh", "-c", script], env=dict(os.environ, **{INNER: "1"}),
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("OK", r.stderr)


class Inner(unittest.TestCase):
    def setUp(self):
        if not os.environ.get(INNER):
            self.skipTest("runs inside the namespace only")

    def test_lan_client_reaches_lan_address_but_not_loopback(self):
        from hostlib import Host
        from proxyfix import Upstream, config, free_port

        loop_up = Upstream()
        self.addCleanup(loop_up.close)
        p = free_port()

        def fetch(source, target):
            conn = http.client.HTTPConnection("192.0.2.1" if source != "127.0.0.1" else "127.0.0.1", p,
                                              timeout=10, source_address=(source, 0))
            conn.request("GET", target)
            r = conn.getresponse()
            return r.status, r.read()

        with Host() as h:
            self.assertTrue(h.value("proxy_configure", config(p, lan=True))["running"])
            for target in ["http://127.0.0.1:%d/x" % loop_up.port, "http://localhost:%d/x" % loop_up.port,
                           "http://0.0.0.0:%d/x" % loop_up.port, "http://[::1]:%d/x" % loop_up.port]:
                status, body = fetch("192.0.2.1", target)
                self.assertEqual(status, 403, target)
                self.assertTrue(body.startswith(b"Vantrix proxy: "), body)
            # A tunnel to a loopback service is refused the same way.
            s = socket.create_connection(("192.0.2.1", p), timeout=10, source_address=("192.0.2.1", 0))
            self.addCleanup(s.close)
            s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % loop_up.port)
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 403"))
            # A loopback client keeps its access, and so does the LAN client to the LAN address.
            self.assertEqual(fetch("127.0.0.1", loop_up.base + "/x")[0], 200)
            srv = http.server.ThreadingHTTPServer(("192.0.2.1", 0), http.server.BaseHTTPRequestHandler)
            srv.RequestHandlerClass.do_GET = lambda self: (self.send_response(204), self.end_headers())
            srv.RequestHandlerClass.log_message = lambda *a: None
            threading.Thread(target=srv.serve_forever, daemon=True).start()
            self.addCleanup(srv.server_close)
            self.addCleanup(srv.shutdown)
            self.assertEqual(fetch("192.0.2.1", "http://192.0.2.1:%d/y" % srv.server_address[1])[0], 204)


if __name__ == "__main__":
    unittest.main()
