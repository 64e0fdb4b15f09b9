"""Device identity and connection certificate through vantrix-host, against a fake service."""
import base64
import json
import os
import socket
import stat
import sys
import tempfile
import time
import unittest

from hostlib import FAKES, Host

sys.path.insert(0, FAKES)
from cert_service import CertService  # noqa: E402
from tls_files import self_signed  # noqa: E402

KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
PK = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg="
IDENT = "com.brevindal.vantrix-rn"
NOT_OBTAINED = "The connection certificate could not be obtained"


def token(pk=PK, exp=1893456000000, typ="vxcert"):
    claims = json.dumps({"typ": typ, "pk": pk, "exp": exp}, separators=(",", ":")).encode()
    return base64.urlsafe_b64encode(claims).decode().rstrip("=") + ".c2ln"


def device_file(key, cert, machine):
    return '{\n  "key": "%s",\n  "cert": "%s",\n  "machine": "%s"\n}' % (key, cert, machine)


class Installation:
    """An APPDATA folder, optionally with a device.json, and a fake service."""

    def __init__(self, test, content=None, default=(200, {"message": "x"}), tls_name=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-secure-")
        test.addCleanup(self.tmp.cleanup)
        self.dir = os.path.join(self.tmp.name, IDENT)
        self.path = os.path.join(self.dir, "device.json")
        if content is not None:
            os.makedirs(self.dir)
            with open(self.path, "w") as f:
                f.write(content)
        self.tls = self_signed(self.tmp.name, tls_name) if tls_name else None
        self.service = CertService(default, tls=self.tls)
        test.addCleanup(self.service.close)

    def host(self, api=None, trust=None):
        env = {"APPDATA": self.tmp.name, "VANTRIX_API": self.service.base if api is None else api}
        if trust:
            env["SSL_CERT_FILE"] = trust  # read by OpenSSL's default verify paths
        return Host(env=env)

    def stored(self):
        with open(self.path) as f:
            return f.read()

    def stored_with(self, cert, timeout=30.0):
        """The file once it holds `cert`: the status shows a new certificate just before it is written."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.stored()
            if json.loads(text)["cert"] == cert:
                return text
            if time.monotonic() > deadline:
                raise AssertionError("the file never held the certificate: %s" % text)
            time.sleep(0.05)


def wait_status(h, pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        status = h.value("secure_status")
        if pred(status):
            return status
        if time.monotonic() > deadline:
            raise AssertionError("status never matched: %r" % status)
        time.sleep(0.05)


class Certificate(unittest.TestCase):
    def test_start_requests_a_certificate_and_stores_it(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"))
        inst.service.queue(200, {"cert": token()})
        with inst.host() as h:
            method, path, headers, body = inst.service.wait_requests(1)[0]
            self.assertEqual((method, path), ("POST", "/v1/connect/cert"))
            self.assertEqual(headers.get("Content-Type"), "application/json")
            self.assertEqual(body, ('{"appVersion":"0.5.0","machineId":"machine-0001","platform":"windows",'
                                    '"publicKey":"%s"}' % PK).encode())
            wait_status(h, lambda s: s["ready"])
            raw = h.raw_answer(h.start("secure_status"))
            self.assertTrue(raw.endswith('"value":{"ready":true,"expires":1893456000000.0,"error":"","busy":false}}'),
                            raw)
            self.assertEqual(inst.stored_with(token()), device_file(KEY, token(), "machine-0001"))
            self.assertEqual(stat.S_IMODE(os.stat(inst.path).st_mode), 0o600)

    def test_first_start_writes_identity_then_certificate(self):
        inst = Installation(self)
        inst.service.queue(200, {"cert": "placeholder"})  # rejected: not a token
        with inst.host() as h:
            h.value("secure_status")  # the setup step has run
            first = json.loads(inst.stored())
            self.assertEqual(list(first), ["key", "cert", "machine"])
            self.assertEqual(first["cert"], "")
            self.assertEqual(len(first["machine"]), 36)
            _, _, _, body = inst.service.wait_requests(1)[0]
            pk = json.loads(body)["publicKey"]
            wait_status(h, lambda s: s["error"] == "The server sent an invalid certificate" and not s["busy"])
            inst.service.queue(200, {"cert": token(pk=pk)})
            status = h.value("secure_refresh")
            self.assertEqual(status, {"ready": True, "expires": 1893456000000.0, "error": "", "busy": False})
            self.assertEqual(json.loads(inst.stored())["cert"], token(pk=pk))
            self.assertEqual(json.loads(inst.stored())["key"], first["key"])

    def test_failures_keep_the_certificate(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"))
        inst.service.queue(200, {"cert": token()})
        cases = [
            (500, {"message": "Quota"}, "Quota"),
            (200, {"cert": "abc="}, "The server sent an invalid certificate"),
            (200, {"cert": token(pk="A" * 43 + "=", exp=1)}, "The certificate belongs to another key"),
            (200, [], NOT_OBTAINED),
            (403, {"message": ""}, NOT_OBTAINED),
            (502, "<html>bad gateway</html>", "The certificate service sent an answer that is not JSON (HTTP 502)"),
        ]
        with inst.host() as h:
            wait_status(h, lambda s: s["ready"])
            stored = inst.stored_with(token())
            for status, payload, error in cases:
                inst.service.queue(status, payload)
                self.assertEqual(h.call("secure_refresh"), (False, error), payload)
                self.assertEqual(h.value("secure_status"),
                                 {"ready": True, "expires": 1893456000000.0, "error": error, "busy": False})
            self.assertEqual(inst.stored(), stored)

    def test_expired_certificate_is_held_not_ready_and_renewed_at_once(self):
        expired = token(exp=1000)
        inst = Installation(self, device_file(KEY, expired, "machine-0001"))
        inst.service.queue(200, {"cert": token(exp=2000)}, stall=0.5)
        with inst.host() as h:
            first = h.value("secure_status")
            self.assertEqual((first["ready"], first["expires"], first["error"]), (False, 1000.0, ""))
            inst.service.wait_requests(1)
            # An already expired certificate from the service is held, but not ready.
            status = wait_status(h, lambda s: not s["busy"])
            self.assertEqual(status, {"ready": False, "expires": 2000.0, "error": "", "busy": False})
            inst.stored_with(token(exp=2000))

    def test_unreadable_file_is_kept_aside(self):
        broken = '{"key":"%s","machine":"machine-0001"}' % KEY  # no cert: malformed
        inst = Installation(self, broken)
        with inst.host() as h:
            h.value("secure_status")
            aside = [n for n in os.listdir(inst.dir) if n.startswith("device.json.unreadable-")]
            self.assertEqual(len(aside), 1)
            with open(os.path.join(inst.dir, aside[0])) as f:
                self.assertEqual(f.read(), broken)
            self.assertNotEqual(json.loads(inst.stored())["key"], KEY)

    def test_request_url_and_transport_failure(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"))
        with inst.host(api=inst.service.base + "/") as h:
            self.assertEqual(inst.service.wait_requests(1)[0][1], "//v1/connect/cert")
            h.value("secure_status")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed = "http://127.0.0.1:%d" % s.getsockname()[1]  # bound, never listening
            with inst.host(api=closed) as h:
                wait_status(h, lambda st: st["error"] and not st["busy"])
                ok, error = h.call("secure_refresh")
                self.assertFalse(ok)
                self.assertTrue(error.startswith("Could not reach the certificate service: "), error)
                self.assertEqual(h.value("secure_status")["error"], error)
        with inst.host(api="ftp://127.0.0.1/") as h:
            wait_status(h, lambda st: st["error"] and not st["busy"])
            self.assertEqual(h.call("secure_refresh"),
                             (False, "The certificate service address is not a valid URL: ftp://127.0.0.1//v1/connect/cert"))

    def test_https_checks_the_service_certificate(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"), tls_name="localhost")
        inst.service.queue(200, {"cert": token()})
        with inst.host(trust=inst.tls[0]) as h:
            self.assertEqual(inst.service.wait_requests(1)[0][1], "/v1/connect/cert")
            wait_status(h, lambda s: s["ready"])
            inst.stored_with(token())  # so that the next start holds it and asks nothing by itself
        other_name, _ = self_signed(inst.tmp.name, "other.test")
        with inst.host(trust=other_name) as h:  # a trust store that does not vouch for the service
            ok, error = h.call("secure_refresh")
            self.assertFalse(ok)
            self.assertIn("certificate verify failed", error)
            self.assertEqual(len(inst.service.requests), 1)

    def test_busy_while_stalled_then_time_out(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"))
        with inst.host() as h:
            wait_status(h, lambda s: not s["busy"] and s["error"] == "x")
            inst.service.queue(200, {"cert": token()}, stall=25)
            started = time.monotonic()
            first = h.start("secure_refresh")
            inst.service.wait_requests(2)
            self.assertEqual(h.value("secure_refresh"), {"ready": False, "expires": 0.0, "error": "x", "busy": True})
            answer = h.answer(first, timeout=30)
            elapsed = time.monotonic() - started
            # Not early; and not late either, or the service's answer at 25 s would have come first.
            self.assertEqual(answer["error"], "The certificate service did not answer within 20 seconds")
            self.assertGreater(elapsed, 19)
            self.assertEqual(len(inst.service.requests), 2)


if __name__ == "__main__":
    unittest.main()
