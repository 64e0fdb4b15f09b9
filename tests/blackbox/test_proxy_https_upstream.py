"""Absolute https:// targets: the upstream's certificate and name are checked before forwarding."""
import os
import tempfile
import unittest

from hostlib import Host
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

    def fetch(self, host, env):
        p = free_port()
        with Host(env=env) as h:
            h.value("proxy_configure", config(p))
            conn = proxy_conn(p)
            conn.request("GET", "https://%s:%d/x?y=1" % (host, self.port))
            r = conn.getresponse()
            return r.status, r.read()

    def test_trusted_name_is_forwarded(self):
        self.assertEqual(self.fetch("localhost", {"VANTRIX_TEST_TRUST_ANCHOR": self.anchor}), (200, b"secure /x?y=1"))

    def test_unknown_authority_or_wrong_name_fails(self):
        status, body = self.fetch("localhost", {})
        self.assertEqual(status, 502)
        self.assertIn(b"certificate verify failed", body)
        # The certificate names localhost, not the address.
        status, body = self.fetch("127.0.0.1", {"VANTRIX_TEST_TRUST_ANCHOR": self.anchor})
        self.assertEqual(status, 502)
        self.assertIn(b"certificate verify failed", body)


if __name__ == "__main__":
    unittest.main()
