"""The updater through vantrix-host: a fake download site over TLS signing with the test key."""
import os
import resource
import signal
import stat
import sys
import tempfile
import threading
import time
import unittest

from hostlib import FAKES, Host

sys.path.insert(0, FAKES)
from tls_files import self_signed  # noqa: E402
from update_site import FILE_PATH, UpdateSite, payload_of  # noqa: E402

CURRENT = "0.10.1"
OLD_PROGRAM = b"#!/bin/sh\necho old\n"
BAD_SIGNATURE = "The update's signature does not match"
NOTHING_HELD = "There is no update to install; check for updates first"


class Fixture:
    """A site, a folder with the program file an update replaces, and hosts aimed at both."""

    def __init__(self, test):
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-update-")
        test.addCleanup(self.tmp.cleanup)
        self.cert, key = self_signed(self.tmp.name)
        self.site = UpdateSite(self.cert, key)
        test.addCleanup(self.site.close)
        self.folder = os.path.join(self.tmp.name, "bin")
        os.mkdir(self.folder)
        self.program = os.path.join(self.folder, "vantrix")
        with open(self.program, "wb") as f:
            f.write(OLD_PROGRAM)
        os.chmod(self.program, 0o751)

    def host(self, endpoint=None, preexec=None):
        return Host(env={"SSL_CERT_FILE": self.cert},
                    args=["--update-endpoint", endpoint or self.site.endpoint, "--install-path", self.program],
                    preexec=preexec)

    def installed(self):
        with open(self.program, "rb") as f:
            return f.read()

    def folder_files(self):
        return sorted(os.listdir(self.folder))


def check(h, timeout_ms=20000, wait=30):
    return h.call("shell:update_check", {"timeoutMs": timeout_ms}, timeout=wait)


def install(h, wait=60):
    return h.call("shell:update_install", timeout=wait)


class Stalls(unittest.TestCase):
    """The two slow cases run side by side, each in its own host."""

    def test_manifest_and_download_stalls(self):
        fx_manifest, fx_download = Fixture(self), Fixture(self)
        fx_manifest.site.publish("0.11.0", payload_of(1000), manifest_stall=25)
        fx_download.site.publish("0.11.0", payload_of(300000), cut=100000, stall=40)
        outcome = {}

        def manifest_case():
            with fx_manifest.host() as h:
                start = time.monotonic()
                outcome["manifest"] = (check(h, wait=40), time.monotonic() - start)

        def download_case():
            with fx_download.host() as h:
                self.assertEqual(check(h)[0], True)
                start = time.monotonic()
                outcome["download"] = (install(h, wait=60), time.monotonic() - start)

        threads = [threading.Thread(target=manifest_case), threading.Thread(target=download_case)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(90)
        answer, elapsed = outcome["manifest"]
        self.assertEqual(answer, (False, "The update server did not answer within 20 seconds"))
        self.assertGreaterEqual(elapsed, 19.5)
        self.assertLess(elapsed, 24)
        answer, elapsed = outcome["download"]
        self.assertEqual(answer, (False, "The download stalled: no data for 30 seconds"))
        self.assertGreaterEqual(elapsed, 29.5)
        self.assertEqual(fx_download.installed(), OLD_PROGRAM)
        self.assertEqual(fx_download.folder_files(), ["vantrix"])


class Updates(unittest.TestCase):
    def setUp(self):
        self.fx = Fixture(self)
        self.site = self.fx.site

    def test_check_answers_only_a_newer_version(self):
        with self.fx.host() as h:
            for version, expected in [
                ("0.11.0", {"version": "0.11.0", "body": "## New\n- **fast**", "date": "2026-12-01T10:00:00Z"}),
                ("0.10.2", {"version": "0.10.2", "body": "## New\n- **fast**", "date": "2026-12-01T10:00:00Z"}),
                ("v0.10.1", None),
                ("0.10.1-beta", None),  # the same version by the page's comparison
                ("0.9.9", None),
            ]:
                with self.subTest(version=version):
                    self.site.publish(version, payload_of(10), notes="## New\n- **fast**", date="2026-12-01T10:00:00Z")
                    self.assertEqual(check(h), (True, expected))
            # An older one found after a newer one leaves nothing to install.
            self.assertEqual(install(h), (False, NOTHING_HELD))
            raw = h.raw_answer(h.start("shell:update_check", {"timeoutMs": 20000}), timeout=30)
        self.assertTrue(raw.endswith('"value":null}'), raw)

    def test_refused_manifests(self):
        payload = payload_of(5000)
        cases = [
            ("bad signature", {"manifest": {"signature": "A" * 86 + "=="}}, BAD_SIGNATURE),
            ("signed for another version", {"signed": {"version": "0.12.0"}}, BAD_SIGNATURE),
            ("signed for another platform", {"signed": {"platform": "windows"}}, BAD_SIGNATURE),
            ("signed for another hash", {"signed": {"sha256": "0" * 64}}, BAD_SIGNATURE),
            ("signed for another size", {"signed": {"size": 5001}}, BAD_SIGNATURE),
            ("http url", {"url": "http://localhost:1/files/update.bin"}, "The update's download address is not https"),
            ("oversize manifest", {"manifest": b'{"version":"0.11.0","notes":"' + b"x" * (64 << 10) + b'"}'},
             "The update manifest is larger than 64 KiB"),
            ("not JSON", {"manifest": b"<html>"}, "The update manifest is not valid: it is not a JSON object"),
            ("over 512 MiB", {"manifest": {"size": (512 << 20) + 1}}, "The update is larger than 512 MiB"),
        ]
        with self.fx.host() as h:
            for name, change, text in cases:
                with self.subTest(name):
                    self.site.publish("0.11.0", payload, **change)
                    self.assertEqual(check(h), (False, text))
                    self.assertEqual(install(h), (False, NOTHING_HELD))
        self.assertEqual(self.fx.installed(), OLD_PROGRAM)
        self.assertEqual(self.site.count(FILE_PATH), 0)

    def test_failed_downloads_leave_the_program_alone(self):
        payload = payload_of(300000)
        size_text = "The download's size does not match the update's signed size of 300000 bytes"
        cases = [
            ("announced size differs", {"announce": 300001}, size_text),
            ("longer body without a length", {"length": False, "body": payload + b"x"}, size_text),
            ("truncated", {"cut": 120000}, "The download ended after 120000 of 300000 bytes"),
            ("truncated without a length", {"length": False, "cut": 120000},
             "The download ended after 120000 of 300000 bytes"),
            ("other bytes", {"body": payload_of(300001)[1:]}, "The download does not match the update's signed hash"),
        ]
        with self.fx.host() as h:
            for name, serve, text in cases:
                with self.subTest(name):
                    self.site.publish("0.11.0", payload, **serve)
                    self.assertEqual(check(h)[0], True)
                    self.assertEqual(install(h), (False, text))
                    self.assertEqual(self.fx.installed(), OLD_PROGRAM)
                    self.assertEqual(self.fx.folder_files(), ["vantrix"])
            # A wrong status from the file's address.
            self.site.publish("0.11.0", payload, url=self.site.base + "/files/missing.bin")
            self.assertEqual(check(h)[0], True)
            self.assertEqual(install(h), (False, "The update server answered with status 404"))
        self.assertEqual(self.fx.installed(), OLD_PROGRAM)

    def test_install_streams_verifies_and_replaces_the_program(self):
        for length in (True, False):
            with self.subTest(content_length=length):
                payload = payload_of(700001 if length else 300003)
                # Bytes that come slowly still show as they come, not in one piece at the end.
                self.site.publish("0.11.0", payload, length=length, step=50000, delay=0.05)
                before = self.site.count(FILE_PATH)
                with self.fx.host() as h:
                    self.assertEqual(check(h)[0], True)
                    self.assertEqual(install(h), (True, None))
                    events = [m["payload"] for m in h.events("update-progress")]
                self.assertEqual(events[0], {"kind": "Started", "contentLength": len(payload)} if length
                                 else {"kind": "Started"})
                self.assertEqual(events[-1], {"kind": "Finished"})
                chunks = events[1:-1]
                self.assertTrue(len(chunks) >= 3 and all(e["kind"] == "Progress" for e in chunks), events)
                self.assertEqual(sum(e["chunkLength"] for e in chunks), len(payload))
                self.assertEqual(self.fx.installed(), payload)
                self.assertEqual(stat.S_IMODE(os.stat(self.fx.program).st_mode), 0o751)
                self.assertEqual(self.fx.folder_files(), ["vantrix"])
                self.assertEqual(self.site.count(FILE_PATH), before + 1)

    def test_a_write_that_fails_midway_stops_the_install(self):
        def small_files_only():  # writes past 200 kB fail with EFBIG instead of ending the host
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))

        self.site.publish("0.11.0", payload_of(3 << 20), step=1 << 16)
        with self.fx.host(preexec=small_files_only) as h:
            self.assertEqual(check(h)[0], True)
            ok, error = install(h)
            self.assertFalse(ok)
            self.assertTrue(error.startswith("Could not write the update beside %s: " % self.fx.program), error)
            self.assertNotIn("Finished", [m["payload"]["kind"] for m in h.events("update-progress")])
        self.assertEqual(self.fx.installed(), OLD_PROGRAM)
        self.assertEqual(self.fx.folder_files(), ["vantrix"])

    def test_a_second_install_while_one_runs_is_refused(self):
        self.site.publish("0.11.0", payload_of(400000), step=100000, delay=0.5)
        with self.fx.host() as h:
            self.assertEqual(check(h)[0], True)
            first = h.start("shell:update_install")
            h.wait_for(lambda m: m.get("event") == "update-progress")
            self.assertEqual(install(h), (False, "An update is already being installed"))
            self.assertEqual(h.answer(first, timeout=60)["ok"], True)
        self.assertEqual(self.fx.installed(), payload_of(400000))

    def test_unusable_settings_and_arguments(self):
        cases = [
            ("http endpoint", "http://localhost:%d/x" % self.site.port, {"timeoutMs": 20000},
             "The update address is not an https URL: http://localhost:%d/x" % self.site.port),
            ("untrusted certificate", self.site.endpoint.replace("localhost", "127.0.0.1"), {"timeoutMs": 20000},
             None),
            ("bad time-out", None, {"timeoutMs": 0},
             "invalid args `timeoutMs` for shell:update_check: expected milliseconds from 1 to 600000"),
        ]
        self.site.publish("0.11.0", payload_of(10))
        for name, endpoint, args, text in cases:
            with self.subTest(name), self.fx.host(endpoint) as h:
                ok, error = h.call("shell:update_check", args, timeout=30)
                self.assertFalse(ok)
                if text:
                    self.assertEqual(error, text)
                else:
                    self.assertTrue(error.startswith("Could not reach the update server: "), error)

    def test_restart_ends_through_the_exit_path_with_75(self):
        with self.fx.host() as h:
            self.assertEqual(h.call("shell:restart"), (True, None))
            self.assertEqual(h.proc.wait(timeout=20), 75)  # before its input ends
            self.assertEqual(h.close(), 75)


if __name__ == "__main__":
    unittest.main()
