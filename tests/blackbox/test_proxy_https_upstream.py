"""Absolute https:// targets: the upstream's certificate and name are checked before forwarding."""
import os
import tempfile
import unittest

from hostlib import HOST, Host
from proxyfix import config, free_port, proxy_conn
from tlsfix import SecureEcho, make_cert, pem


class HttpsUpstream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="vx-tls-")
        ca_key, ca = make_cert("Loopback Test CA", ca=True)
        leaf_key, leaf = make_cert("localhost", ca_key, ca.subject, san="localhost")
        cls.anchor = os.path.join(cls.dir.name, "anchor.pem")
        with open(cls.anchor, "wb") as f:
            f.write(pem(ca))
        chain = os.path.join(cls.dir.name, "leaf.pem")
        with open(chain, "wb") as f:
            f.write(pem(leaf) + pem(leaf_key))
        cls.server = SecureEcho(chain)
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.dir.cleanup()

    def fetch(self, host, trust=None, program=None):
        p = free_port()
        with Host(trust=trust, program=program) as h:
            h.value("proxy_configure", config(p))
            conn = proxy_conn(p)
            conn.request("GET", "https://%s:%d/x?y=1" % (host, self.port))
            r = conn.getresponse()
            return r.status, r.read()

    def test_trusted_name_is_forwarded(self):
        self.assertEqual(self.fetch("localhost", self.anchor), (200, b"secure /x?y=1"))

    def test_unknown_authority_or_wrong_name_fails(self):
        cases = [
            ("localhost", None, None),
            ("127.0.0.1", self.anchor, None),  # the certificate names localhost, not the address
            ("localhost", self.anchor, HOST),  # the program users run knows no test anchor
        ]
        for host, trust, program in cases:
            with self.subTest(host=host, trust=trust, program=program):
                status, body = self.fetch(host, trust, program)
                self.assertEqual(status, 502)
                self.assertIn(b"certificate verify failed", body)


if __name__ == "__main__":
    unittest.main()
