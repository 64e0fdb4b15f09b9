"""Absolute https:// targets: the upstream's certificate and name are checked before forwarding."""
import datetime
import http.server
import os
import ssl
import tempfile
import threading
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from hostlib import Host
from proxyfix import config, free_port, proxy_conn


def make_cert(name, issuer_key=None, issuer_name=None, ca=False, san=None):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.utcnow()
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name or subject)
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=1)))
    if ca:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    if san:
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(san)]), critical=False)
    cert = b.sign(issuer_key or key, hashes.SHA256())
    return key, cert


def pem(obj):
    if isinstance(obj, x509.Certificate):
        return obj.public_bytes(serialization.Encoding.PEM)
    return obj.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"secure " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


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
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(chain)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.server.socket = ctx.wrap_socket(cls.server.socket, server_side=True)
        cls.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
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
