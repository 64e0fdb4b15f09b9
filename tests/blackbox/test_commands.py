"""The command table through vantrix-host --stdio: names, argument errors, status records, core bodies."""
import os
import socket
import subprocess
import unittest

from hostlib import Host


class CommandNames(unittest.TestCase):
    def test_unknown_and_near_miss_names_are_not_found(self):
        with Host() as h:
            for name in ["Send", "send ", " send", "SEND", "sen", "proxy_statu", "proxy_status2", "", "shell"]:
                self.assertEqual(h.call(name, {}), (False, "Command %s not found" % name), name)

    def test_every_command_is_dispatched(self):
        # Each call misses its arguments on purpose: a dispatched command names itself in the error
        # (or answers), an undispatched one would be "not found".
        names = ["send", "close_connection", "start_server", "server_status", "native_sample",
                 "reset_sampler", "secure_status", "secure_refresh", "proxy_configure",
                 "proxy_regenerate", "proxy_trust", "proxy_status", "proxy_ca_pem", "mcp_configure",
                 "mcp_status", "mcp_reply", "write_text_file", "executable_path", "machine_name"]
        with Host() as h:
            for name in names:
                ok, value = h.call(name, {})
                if not ok:
                    self.assertNotIn("not found", value, name)


class ArgumentErrors(unittest.TestCase):
    def test_texts_name_key_and_command(self):
        cases = [
            ("start_server", {}, "invalid args `port` for command `start_server`: "
                                 "command start_server missing required key port"),
            ("start_server", {"port": "9797"}, "invalid args `port` for command `start_server`: "
                                               "invalid type: string \"9797\", expected u16"),
            ("start_server", {"port": 9797.0}, "invalid args `port` for command `start_server`: "
                                               "invalid type: floating point `9797.0`, expected u16"),
            ("start_server", {"port": -1}, "invalid args `port` for command `start_server`: "
                                           "invalid value: integer `-1`, expected u16"),
            ("start_server", {"port": 65536}, "invalid args `port` for command `start_server`: "
                                              "invalid value: integer `65536`, expected u16"),
            ("send", {"text": "x"}, "invalid args `conn` for command `send`: "
                                    "command send missing required key conn"),
            ("send", {"conn": 1, "text": "x"}, "invalid args `conn` for command `send`: "
                                               "invalid type: integer `1`, expected a string"),
            # the first failing argument decides
            ("mcp_configure", {"port": "x"}, "invalid args `enabled` for command `mcp_configure`: "
                                             "command mcp_configure missing required key enabled"),
            ("mcp_configure", {"enabled": 1, "port": "x"}, "invalid args `enabled` for command `mcp_configure`: "
                                                           "invalid type: integer `1`, expected a boolean"),
            ("mcp_reply", {"id": 1}, "invalid args `message` for command `mcp_reply`: "
                                     "command mcp_reply missing required key message"),
            ("mcp_reply", {"id": 2 ** 64, "message": 1}, "invalid args `id` for command `mcp_reply`: "
                                                         "invalid type: floating point `18446744073709551616.0`, expected u64"),
            ("native_sample", {"device": "d", "platform": "p", "model": "m"},
             "invalid args `app` for command `native_sample`: command native_sample missing required key app"),
            ("write_text_file", {"path": "/x"}, "invalid args `text` for command `write_text_file`: "
                                                "command write_text_file missing required key text"),
            ("proxy_configure", {"config": [True, 9090, False, "off", []]},
             "invalid args `config` for command `proxy_configure`: "
             "invalid length 5, expected struct ProxyConfig with 6 elements"),
            ("proxy_regenerate", {"config": {"enabled": True, "port": 1, "lan": False, "ssl": "", "hosts": []}},
             "invalid args `config` for command `proxy_regenerate`: missing field `system`"),
            ("proxy_configure", {"config": {"enabled": True, "port": 65536, "lan": False, "ssl": "",
                                            "hosts": [], "system": False}},
             "invalid args `config` for command `proxy_configure`: invalid value: integer `65536`, expected u16"),
        ]
        with Host() as h:
            for cmd, args, error in cases:
                self.assertEqual(h.call(cmd, args), (False, error), (cmd, args))
            # nothing was changed by the rejected configures
            self.assertEqual(h.events("proxy-status"), [])

    def test_accepted_forms(self):
        with Host() as h:
            self.assertEqual(h.call("mcp_reply", {"id": 1, "message": None}), (True, None))
            self.assertEqual(h.call("mcp_reply", {"id": 2 ** 64 - 1, "message": {}, "extra": 1}), (True, None))
            self.assertEqual(h.call("reset_sampler", {"device": "x"}), (True, None))
            self.assertEqual(h.call("close_connection", {"conn": "nobody"}), (True, None))


class StatusRecords(unittest.TestCase):
    def test_initial_records_are_byte_exact(self):
        with Host() as h:
            cases = [
                ("server_status", '{"ok":false,"text":"","port":0}'),
                ("mcp_status", '{"running":false,"error":""}'),
                ("proxy_status", '{"running":false,"port":0,"error":"","addresses":[],"caPath":"",'
                                 '"caName":"","caExpires":"","system":false}'),
            ]
            for cmd, record in cases:
                self.assertEqual(h.raw_answer(h.start(cmd)), '{"id":%d,"ok":true,"value":%s}' % (h.next_id - 1, record))


class SendToProxy(unittest.TestCase):
    def test_answers(self):
        cases = [
            ("proxy:1.2.3.4", '{"t":"rules","list":[]}', True),
            ("proxy:", '{"t":"rules"}', False),
            ("proxy:x", '{"t":"rules","list":[{"status":70000}]}', False),
            ("proxy:x", "not json", False),
            ("proxy:x", "[1]", True),
            ("proxy:x", "5", True),
            ("proxy:x", '{"t":"log"}', True),
            ("Proxy:x", '{"t":"rules","list":[]}', False),  # an app connection id; none exists
            ("3f0c", "{}", False),
        ]
        with Host() as h:
            for conn, text, answer in cases:
                self.assertEqual(h.call("send", {"conn": conn, "text": text}), (True, answer), (conn, text))


class CoreBodies(unittest.TestCase):
    def test_write_text_file_only_to_a_path_the_save_dialog_returned(self):
        with Host(args=["--save-path", "PLACEHOLDER"]) as probe:
            base = probe.appdata
        target = os.path.join(base + "-out", "out.txt")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            with Host(args=["--save-path", target]) as h:
                ok, err = h.call("write_text_file", {"path": target, "text": "x"})
                self.assertFalse(ok)
                self.assertIn("save dialog", err)
                self.assertFalse(os.path.exists(target))
                self.assertEqual(h.value("shell:save_dialog", {}), target)
                for text, data in [("\u00e9\n", b"\xc3\xa9\n"), ("", b""), ("a" * 100000, b"a" * 100000)]:
                    self.assertEqual(h.call("write_text_file", {"path": target, "text": text}), (True, None))
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), data)
                other = os.path.join(os.path.dirname(target), "other.txt")
                self.assertFalse(h.call("write_text_file", {"path": other, "text": "x"})[0])
                self.assertFalse(os.path.exists(other))
                self.assertEqual(os.listdir(os.path.dirname(target)), ["out.txt"])
        finally:
            import shutil
            shutil.rmtree(os.path.dirname(target), ignore_errors=True)

    def test_write_text_file_into_a_missing_folder_is_the_system_error(self):
        with Host() as probe:
            target = os.path.join(probe.appdata, "nodir", "x.txt")
        with Host(args=["--save-path", target]) as h:
            h.value("shell:save_dialog", {})
            self.assertEqual(h.call("write_text_file", {"path": target, "text": "x"}),
                             (False, "No such file or directory (os error 2)"))

    def test_save_dialog_without_a_path_answers_null(self):
        with Host() as h:
            self.assertEqual(h.call("shell:save_dialog", {}), (True, None))
            self.assertEqual(h.value("shell:app_version"), "0.10.1")

    def test_executable_path_and_machine_name(self):
        with Host() as h:
            self.assertEqual(h.value("executable_path"), os.path.realpath(os.environ["VX_HOST"]))
            self.assertEqual(h.value("machine_name"), socket.gethostname() or "Vantrix")

    def test_end_of_input_ends_the_host(self):
        with Host() as h:
            h.value("server_status")
            self.assertEqual(h.close(), 0)

    def test_bad_lines_are_ignored(self):
        with Host() as h:
            h.send_raw("not json")
            h.send_raw('{"cmd":"server_status"}')
            self.assertEqual(h.value("server_status")["ok"], False)
            self.assertEqual(h.close(), 0)
            self.assertIn(b"not a command line", h.stderr)


class RunMode(unittest.TestCase):
    def test_desktop_mode_without_a_window_says_why(self):
        for args in [[], ["--MCP"], ["--mcp=1"], ["---mcp"], ["--mcp "]]:
            r = subprocess.run([os.environ["VX_APP"], *args], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertTrue(r.stderr.startswith(b"error while running Vantrix: "), (args, r.stderr))

    def test_bridge_mode_opens_no_window(self):
        for args in [["--mcp"], ["x", "--mcp", "y"]]:
            r = subprocess.run([os.environ["VX_APP"], *args], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 0, args)
            self.assertNotIn(b"error while running Vantrix", r.stderr)


if __name__ == "__main__":
    unittest.main()
