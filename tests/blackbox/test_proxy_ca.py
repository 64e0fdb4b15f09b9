"""The proxy's root authority through vantrix-host --stdio, checked with openssl."""
import datetime
import json
import os
import re
import socket
import subprocess
import unittest

from hostlib import Host


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout.decode()


class RootAuthority(unittest.TestCase):
    def test_certificate_as_created(self):
        with Host() as h:
            pem = h.value("proxy_ca_pem")
            folder = os.path.join(h.appdata, "com.brevindal.vantrix-rn", "proxy")
            self.assertEqual(sorted(os.listdir(folder)), ["vantrix-ca.crt", "vantrix-ca.json", "vantrix-ca.key"])
            with open(os.path.join(folder, "vantrix-ca.crt"), "rb") as f:
                self.assertEqual(f.read(), pem.encode())
            self.assertTrue(pem.startswith("-----BEGIN CERTIFICATE-----\r\n"))
            with open(os.path.join(folder, "vantrix-ca.key"), "rb") as f:
                key = f.read()
            self.assertTrue(key.startswith(b"-----BEGIN PRIVATE KEY-----\r\n"))
            self.assertTrue(key.endswith(b"-----END PRIVATE KEY-----\r\n"))
            self.assertNotIn(b"\n", key.replace(b"\r\n", b""))

            text = openssl("x509", "-noout", "-text", data=pem.encode())
            host = socket.gethostname() or "Vantrix"
            self.assertIn("Subject: CN = Vantrix CA (%s), O = Vantrix" % host, text)
            self.assertIn("Issuer: CN = Vantrix CA (%s), O = Vantrix" % host, text)
            self.assertIn("ASN1 OID: secp384r1", text)
            self.assertIn("Signature Algorithm: ecdsa-with-SHA384", text)
            self.assertRegex(text, r"X509v3 Basic Constraints: critical\n\s+CA:TRUE\n")
            self.assertRegex(text, r"X509v3 Key Usage: critical\n\s+Digital Signature, Certificate Sign, CRL Sign\n")
            self.assertEqual(text.count("X509v3 "), 3, text)  # the extensions heading and the two above

            dates = dict(line.split("=", 1) for line in openssl("x509", "-noout", "-dates", data=pem.encode()).split("\n") if "=" in line)
            fmt = "%b %d %H:%M:%S %Y %Z"
            begin = datetime.datetime.strptime(" ".join(dates["notBefore"].split()), fmt)
            end = datetime.datetime.strptime(" ".join(dates["notAfter"].split()), fmt)
            self.assertEqual(end - begin, datetime.timedelta(days=3651))
            self.assertLess(abs(datetime.datetime.utcnow() - begin - datetime.timedelta(days=1)), datetime.timedelta(minutes=5))
            with open(os.path.join(folder, "vantrix-ca.json"), "rb") as f:
                self.assertEqual(f.read(), json.dumps({"expires": end.strftime("%Y-%m-%d"), "name": "Vantrix CA (%s)" % host},
                                                      separators=(",", ":")).encode())

            pub_from_cert = openssl("x509", "-noout", "-pubkey", data=pem.encode())
            pub_from_key = openssl("pkey", "-pubout", data=key)
            self.assertEqual(pub_from_cert, pub_from_key)

            self.assertEqual(h.value("proxy_ca_pem"), pem)

    def test_rejections(self):
        with Host(appdata=False) as h:
            self.assertEqual(h.call("proxy_ca_pem"), (False, "no config directory"))
        with Host() as h:
            os.makedirs(os.path.join(h.appdata, "com.brevindal.vantrix-rn"))
            with open(os.path.join(h.appdata, "com.brevindal.vantrix-rn", "proxy"), "w") as f:
                f.write("not a folder")
            ok, error = h.call("proxy_ca_pem")
            self.assertFalse(ok)
            self.assertTrue(error.endswith("(os error 20)"), error)


if __name__ == "__main__":
    unittest.main()
