"""The user proxy switch and the trust step, with fake `reg` and `certutil` on PATH."""
import os
import tempfile
import unittest

from hostlib import FAKES, Host
from proxyfix import config, free_port

KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"


def reg_line(name, kind, data):
    return "add|%s|/v|%s|/t|%s|/d|%s|/f" % (KEY, name, kind, data)


def on_lines(port):
    return [reg_line("ProxyServer", "REG_SZ", "127.0.0.1:%d" % port), reg_line("ProxyOverride", "REG_SZ", "<local>"),
            reg_line("ProxyEnable", "REG_DWORD", "1")]


OFF = reg_line("ProxyEnable", "REG_DWORD", "0")


class FakeTools(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vx-sys-")
        self.addCleanup(self.dir.cleanup)
        self.reg_log = os.path.join(self.dir.name, "reg.log")
        self.cert_log = os.path.join(self.dir.name, "certutil.log")

    def host(self, path=None, **env):
        base = {"PATH": path or FAKES + os.pathsep + os.environ["PATH"], "VX_REG_LOG": self.reg_log,
                "VX_CERTUTIL_LOG": self.cert_log}
        base.update(env)
        return Host(env=base)

    def log(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()


class SystemProxy(FakeTools):
    def test_on_again_off_and_nothing_at_exit(self):
        p = free_port()
        with self.host() as h:
            self.assertTrue(h.value("proxy_configure", config(p, system=True))["system"])
            self.assertTrue(h.value("proxy_configure", config(p, system=True, lan=True))["system"])
            self.assertEqual(self.log(self.reg_log), on_lines(p) * 2)  # lan still names loopback
            s = h.value("proxy_configure", config(p, system=False))
            self.assertEqual((s["running"], s["system"]), (True, False))
            self.assertEqual(self.log(self.reg_log), on_lines(p) * 2 + [OFF])
            h.value("proxy_configure", config(p, enabled=False))
            self.assertEqual(h.close(), 0)
        self.assertEqual(self.log(self.reg_log), on_lines(p) * 2 + [OFF])

    def test_exit_switches_off_once(self):
        p = free_port()
        with self.host() as h:
            h.value("proxy_configure", config(p, system=True))
            self.assertEqual(h.close(), 0)
        self.assertEqual(self.log(self.reg_log), on_lines(p) + [OFF])

    def test_failed_step_stops_the_switch(self):
        p = free_port()
        with self.host(VX_REG_FAIL_ON="ProxyServer") as h:
            s = h.value("proxy_configure", config(p, system=True))
            self.assertEqual((s["running"], s["system"]), (True, False))
            self.assertEqual(h.close(), 0)
        self.assertEqual(self.log(self.reg_log), on_lines(p)[:1])

    def test_failure_of_the_server_switches_off(self):
        p = free_port()
        with self.host() as h:
            h.value("proxy_configure", config(p, system=True))
            q = free_port()
            import socket
            with socket.socket() as busy:
                busy.bind(("127.0.0.1", q))
                busy.listen()
                s = h.value("proxy_configure", config(q, system=True))
            self.assertEqual((s["running"], s["system"]), (False, False))
            self.assertEqual(self.log(self.reg_log), on_lines(p) + [OFF])

    def test_no_tool_no_switch(self):
        p = free_port()
        with self.host(path=self.dir.name) as h:
            s = h.value("proxy_configure", config(p, system=True))
            self.assertEqual((s["running"], s["system"]), (True, False))


class Trust(FakeTools):
    def test_success_answers_trimmed_output(self):
        out = "  CertUtil: -addstore command completed successfully.  \n\u00a0"
        with self.host(VX_CERTUTIL_OUT=out, VX_CERTUTIL_ERR="a warning") as h:
            self.assertEqual(h.call("proxy_trust"), (True, "CertUtil: -addstore command completed successfully."))
            path = os.path.join(h.appdata, "com.brevindal.vantrix-rn", "proxy", "vantrix-ca.crt")
            self.assertTrue(os.path.exists(path))
        self.assertEqual(self.log(self.cert_log), ["-user|-addstore|Root|" + path])

    def test_failures_reject_with_a_reason(self):
        cases = [
            ("its output", {"VX_CERTUTIL_OUT": "denied\n", "VX_CERTUTIL_ERR": "noise", "VX_CERTUTIL_EXIT": "2"}, "denied"),
            ("its error output", {"VX_CERTUTIL_ERR": " Access is denied.\n", "VX_CERTUTIL_EXIT": "5"}, "Access is denied."),
            ("its exit code", {"VX_CERTUTIL_OUT": " \n", "VX_CERTUTIL_EXIT": "1"}, "certutil failed with exit code 1"),
        ]
        for name, env, error in cases:
            with self.subTest(name), self.host(**env) as h:
                self.assertEqual(h.call("proxy_trust"), (False, error))

    def test_a_tool_that_cannot_start_rejects_with_the_system_error(self):
        blocked = os.path.join(self.dir.name, "blocked")
        os.mkdir(blocked)
        with open(os.path.join(blocked, "certutil"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")  # not executable
        for path, error in [(self.dir.name, "No such file or directory (os error 2)"),
                            (blocked, "Permission denied (os error 13)")]:
            with self.subTest(path=path), self.host(path=path) as h:
                self.assertEqual(h.call("proxy_trust"), (False, error))
        with Host(appdata=False, env={"PATH": FAKES + os.pathsep + os.environ["PATH"]}) as h:
            self.assertEqual(h.call("proxy_trust"), (False, "no config directory"))

if __name__ == "__main__":
    unittest.main()
