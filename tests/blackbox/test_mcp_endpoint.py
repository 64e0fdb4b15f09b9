"""The MCP endpoint through vantrix-host --stdio, with curl and raw sockets as its clients."""
import json
import os
import socket
import stat
import subprocess
import time
import unittest

from hostlib import Host
from mcp_support import (TOKEN, InBackground, body_json, configure, exchange, free_port, next_request, reply,
                         request, response, split_response)

UNAUTHORIZED = response("401 Unauthorized", "application/json",
                        b'{"error":{"code":-32001,"message":"Missing or wrong Vantrix MCP token"},"id":null,"jsonrpc":"2.0"}')
FORBIDDEN = response("403 Forbidden", body=b"Forbidden")
NOT_FOUND = response("404 Not Found", body=b"Not found")
ACCEPTED = response("202 Accepted")


class Answers(unittest.TestCase):
    """Every row of the answer table, in the order the checks are made."""

    @classmethod
    def setUpClass(cls):
        cls.host = Host()
        cls.port = free_port()
        assert configure(cls.host, True, cls.port) == {"running": True, "error": ""}

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def test_table(self):
        p = self.port
        long_head = b"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + b"a" * 70000
        # the terminator arrives in the read that takes the head past 65,536 bytes: still a head
        edge_head = b"GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + b"a" * (65600 - 44) + b"\r\n\r\n"
        assert len(edge_head) > 65536
        rows = [
            ("head over 64 KiB", long_head, response("431 Request Header Fields Too Large")),
            ("head just past 64 KiB in one read", edge_head, NOT_FOUND),
            ("body over 4 MiB, whatever the Host",
             b"POST /mcp HTTP/1.1\r\nHost: evil\r\nContent-Length: 4194305\r\n\r\n",
             response("413 Payload Too Large")),
            ("foreign Host and wrong path", request(p, b"", "GET", "/x", host="evil.com"), FORBIDDEN),
            ("no Host", request(p, b"{}", host=False), FORBIDDEN),
            ("Host LOCALHOST", request(p, b"{}", host="LOCALHOST:%d" % p), FORBIDDEN),
            ("Origin null", request(p, b"{}", host="localhost", extra=["Origin: null"]), FORBIDDEN),
            ("foreign Origin", request(p, b"{}", extra=["Origin: http://localhost.evil.com"]), FORBIDDEN),
            ("loopback Host, wrong path and token", request(p, b"{}", target="/x", token="nope"), NOT_FOUND),
            ("trailing slash", request(p, b"{}", target="/mcp/"), NOT_FOUND),
            ("path case", request(p, b"{}", target="/MCP"), NOT_FOUND),
            ("no token", request(p, b"{}", host="[::1]:%d" % p, token=None), UNAUTHORIZED),
            ("lower-case scheme", request(p, b"{}", token=None, extra=["Authorization: bearer " + TOKEN]),
             UNAUTHORIZED),
            ("wrong token with GET", request(p, b"", "GET", token="x" + TOKEN), UNAUTHORIZED),
            ("DELETE", request(p, b"", "DELETE", host="localhost:%d" % p), response("200 OK")),
            ("GET", request(p, b"", "GET"), response("405 Method Not Allowed")),
            ("lower-case post", request(p, b"{}", "post"), response("405 Method Not Allowed")),
            ("notification", request(p, b'{"jsonrpc":"2.0","method":"notifications/initialized"}'), ACCEPTED),
            ("id null", request(p, b'{"jsonrpc":"2.0","id":null,"method":"ping"}'), ACCEPTED),
            ("empty batch", request(p, b"[]"), ACCEPTED),
            ("batch without ids", request(p, b'[1,"x",null,{"method":"n"},{"id":null}]'), ACCEPTED),
            ("Content-Length +2, query, loopback Origin",
             request(p, None, target="/mcp?x=1", extra=["Origin: http://localhost:%d" % p, "Content-Length: +2"])
             + b"[]", ACCEPTED),
            ("body shorter than its length", request(p, None, extra=["Content-Length: 10"]) + b"[]", ACCEPTED),
            ("bytes past the length are dropped", request(p, None, extra=["Content-Length: 2"]) + b"[]xyz", ACCEPTED),
            ("one request per connection", request(p, b"", "DELETE") + request(p, b"", "DELETE"), response("200 OK")),
            ("peer ends before the head is complete", b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n", b""),
        ]
        # rows whose bytes end with the end of input
        ended = {"body shorter than its length", "peer ends before the head is complete"}
        for name, data, expected in rows:
            with self.subTest(name):
                self.assertEqual(exchange(p, data, shutdown=name in ended), expected)
        self.assertEqual(self.host.events("mcp-request"), [])

    def test_bodies_that_are_not_json(self):
        p = self.port
        rows = [
            ("not JSON", request(p, b"x")),
            ("Content-Length -2", request(p, None, extra=["Content-Length: -2"]) + b"[]"),
            ("Content-Length 12a", request(p, None, extra=["Content-Length: 12a"]) + b"[]"),
            ("twenty digits", request(p, None, extra=["Content-Length: 99999999999999999999"]) + b"[]"),
            ("chunked", request(p, None, extra=["Transfer-Encoding: chunked"]) + b"2\r\n[]\r\n0\r\n\r\n"),
            ("two values", request(p, b"{} {}")),
            ("invalid UTF-8 in a string", request(p, b'{"id":1,"x":"\xff"}')),
            ("too deep", request(p, b"[" * 1025 + b"]" * 1025)),
        ]
        for name, data in rows:
            with self.subTest(name):
                head, body = split_response(exchange(p, data))
                self.assertEqual(head, "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                                       "Content-Length: %d\r\nCache-Control: no-store\r\nConnection: close" % len(body))
                error = json.loads(body)
                self.assertEqual(list(error), ["error", "id", "jsonrpc"])
                self.assertEqual((error["error"]["code"], error["id"], error["jsonrpc"]), (-32700, None, "2.0"))
                self.assertTrue(error["error"]["message"])
        self.assertIn("line 1, column 1", body_json(exchange(p, request(p, b"x")))["error"]["message"])

    def test_curl_sees_the_header_set(self):
        p = self.port
        out = subprocess.run(["curl", "-si", "--noproxy", "*", "-H", "Host: evil.com",
                              "http://127.0.0.1:%d/x" % p], capture_output=True, timeout=30).stdout
        self.assertEqual(out, FORBIDDEN)
        out = subprocess.run(["curl", "-si", "--noproxy", "*", "-X", "POST", "-H", "Authorization: bearer " + TOKEN,
                              "http://127.0.0.1:%d/mcp" % p, "-d", "{}"], capture_output=True, timeout=30).stdout
        self.assertEqual(out, UNAUTHORIZED)


class Relay(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.port = free_port()
        configure(self.host, True, self.port)

    def tearDown(self):
        self.host.__exit__(None, None, None)

    def post(self, body):
        return InBackground(exchange, self.port, request(self.port, body))

    def test_single_message_and_key_order(self):
        message = b'{"params":{"name":"list_requests","arguments":{"limit":5}},"method":"tools/call","jsonrpc":"2.0","id":7}'
        pending = self.post(message)
        event = next_request(self.host)
        raw = [r for r, m in self.host.messages if m.get("event") == "mcp-request"][0].rstrip("\n")
        self.assertEqual(raw, '{"event":"mcp-request","payload":{"id":%d,"message":{"id":7,"jsonrpc":"2.0",'
                              '"method":"tools/call","params":{"arguments":{"limit":5},"name":"list_requests"}}}}'
                         % event["id"])
        self.assertEqual(event["id"], 1)  # the first relayed message of the run
        self.assertEqual(reply(self.host, event["id"], {"result": {"z": [{"b": 1, "a": 2}], "a": None},
                                                       "jsonrpc": "2.0", "id": 7}), (True, None))
        self.assertEqual(pending.result(), response("200 OK", "application/json",
                                                    b'{"id":7,"jsonrpc":"2.0","result":{"a":null,"z":[{"a":2,"b":1}]}}'))
        # answered once: a second reply for the same id changes nothing
        self.assertEqual(reply(self.host, event["id"], {"late": True}), (True, None))

    def test_batch_is_relayed_one_message_at_a_time(self):
        pending = self.post(b'[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},'
                            b'{"jsonrpc":"2.0","id":"b","method":"ping"}]')
        first = next_request(self.host)
        self.assertEqual(first["message"], {"jsonrpc": "2.0", "id": 1, "method": "ping"})
        # The next one waits for this answer: it is not among what the host wrote before the reply.
        self.host.value("mcp_status")
        before_reply = len(self.host.messages)
        reply(self.host, first["id"], {"jsonrpc": "2.0", "id": 1, "result": {}})
        second = next_request(self.host, first["id"])
        self.assertGreaterEqual([m for _, m in self.host.messages].index({"event": "mcp-request", "payload": second}),
                                before_reply)
        self.assertEqual((second["id"], second["message"]["id"]), (first["id"] + 1, "b"))
        reply(self.host, second["id"], None)  # a null answer is an answer
        self.assertEqual(pending.result(), response("200 OK", "application/json",
                                                    b'[{"id":1,"jsonrpc":"2.0","result":{}},null]'))
        self.assertEqual(len(self.host.events("mcp-request")), 2)

        # a batch of one answers an array of one; a single message its bare answer
        for body, expected in [(b'[{"id":3}]', b"[3]"), (b'{"id":4}', b"4")]:
            pending = self.post(body)
            event = next_request(self.host, second["id"])
            second = event
            reply(self.host, event["id"], event["message"]["id"])
            self.assertEqual(split_response(pending.result())[1], expected)

    def test_concurrent_connections_get_distinct_ids(self):
        pendings = [self.post(b'{"id":%d}' % i) for i in range(5)]
        seen = {}
        for _ in range(5):
            event = self.host.wait_for(lambda m: m.get("event") == "mcp-request"
                                       and m["payload"]["id"] not in seen)["payload"]
            seen[event["id"]] = event["message"]["id"]
        self.assertEqual(sorted(seen), [1, 2, 3, 4, 5])
        for pending_id, rpc_id in seen.items():
            reply(self.host, pending_id, {"echo": rpc_id})
        self.assertEqual([body_json(p.result()) for p in pendings], [{"echo": i} for i in range(5)])

    def test_turning_off_does_not_cut_a_waiting_request(self):
        pending = self.post(b'{"id":"w"}')
        event = next_request(self.host)
        self.assertEqual(configure(self.host, False, self.port), {"running": False, "error": ""})
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5)
        reply(self.host, event["id"], "still here")
        self.assertEqual(split_response(pending.result())[1], b'"still here"')

    def test_connections_over_the_limit_wait_their_turn(self):
        idle = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(64)]
        try:
            until(lambda: accept_queue(self.port) == 0)  # all 64 taken in
            waiting = InBackground(exchange, self.port, request(self.port, b"", "DELETE"))
            until(lambda: accept_queue(self.port) == 1)  # the next one stays in the backlog
            self.assertFalse(waiting.done())
            idle.pop().close()
            self.assertEqual(waiting.result(10), response("200 OK"))
        finally:
            for s in idle:
                s.close()

    def test_time_out_and_a_late_reply(self):
        # An idle client is dropped by the read time-out, measured while the relay waits.
        idle = socket.create_connection(("127.0.0.1", self.port))
        idle_since = time.monotonic()
        start = time.monotonic()
        pending = self.post(b'{"jsonrpc":"2.0","id":5,"method":"ping"}')
        event = next_request(self.host)
        raw = pending.result(timeout=40)
        waited = time.monotonic() - start
        # The relay's 20 s, not the idle client's 30 s, with room for a loaded machine.
        self.assertGreater(waited, 19.5)
        self.assertLess(waited, 28)
        self.assertEqual(raw, response("200 OK", "application/json",
                                       b'{"error":{"code":-32603,"message":"Vantrix did not answer in time"},'
                                       b'"id":5,"jsonrpc":"2.0"}'))
        self.assertEqual(reply(self.host, event["id"], {"too": "late"}), (True, None))
        # the endpoint is still serving
        self.assertEqual(exchange(self.port, request(self.port, b"", "DELETE")), response("200 OK"))

        idle.settimeout(20)
        self.assertEqual(idle.recv(1), b"")  # closed without an answer
        self.assertGreater(time.monotonic() - idle_since, 29)
        idle.close()


class Configure(unittest.TestCase):
    def status_events(self, host):
        return [m["payload"] for m in host.events("mcp-status")]

    def test_status_events_follow_listener_changes(self):
        with Host() as h:
            port = free_port()
            # nothing changes: off and staying off answers the stored status, no event
            self.assertEqual(configure(h, False, 0, "x"), {"running": False, "error": ""})
            self.assertEqual(self.status_events(h), [])
            self.assertEqual(configure(h, True, port), {"running": True, "error": ""})
            self.assertEqual(configure(h, True, port), {"running": True, "error": ""})
            self.assertEqual(self.status_events(h), [{"running": True, "error": ""}])
            self.assertEqual(h.value("mcp_status"), {"running": True, "error": ""})

            # a new token alone: no restart, no event, the old token is refused at once
            self.assertEqual(configure(h, True, port, "fresh"), {"running": True, "error": ""})
            self.assertEqual(len(self.status_events(h)), 1)
            self.assertEqual(exchange(port, request(port, b"[]")), UNAUTHORIZED)
            self.assertEqual(exchange(port, request(port, b"[]", token="fresh")), ACCEPTED)
            with open(os.path.join(h.appdata, "com.brevindal.vantrix-rn", "mcp.json"), "rb") as f:
                self.assertIn(b'"token": "fresh"', f.read())
            # an empty token admits nobody
            configure(h, True, port, "")
            self.assertEqual(exchange(port, request(port, b"[]", token="")), UNAUTHORIZED)

            # off, then on again on the same port right after serving requests
            self.assertEqual(configure(h, False, port), {"running": False, "error": ""})
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5)
            self.assertEqual(configure(h, True, port), {"running": True, "error": ""})
            self.assertEqual(exchange(port, request(port, b"", "DELETE")), response("200 OK"))

            # a new port moves the listener
            other = free_port()
            self.assertEqual(configure(h, True, other), {"running": True, "error": ""})
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5)
            self.assertEqual(exchange(other, request(other, b"", "DELETE")), response("200 OK"))
            self.assertEqual(self.status_events(h), [{"running": True, "error": ""}, {"running": False, "error": ""},
                                                     {"running": True, "error": ""}, {"running": True, "error": ""}])

    def test_bind_failures_are_statuses_and_are_retried(self):
        with Host() as h, socket.socket() as squatter:
            squatter.bind(("127.0.0.1", 0))
            squatter.listen()
            port = squatter.getsockname()[1]
            for _ in range(2):  # the same settings try the bind again
                status = configure(h, True, port)
                self.assertFalse(status["running"])
                self.assertRegex(status["error"], r"\(os error \d+\)$")
            self.assertEqual(self.status_events(h), [status, status])
            squatter.close()
            self.assertEqual(configure(h, True, port), {"running": True, "error": ""})

            zero = configure(h, True, 0)
            self.assertEqual(zero, {"running": False, "error": "Port 0 cannot be used: choose a port from 1 to 65535"})
            self.assertEqual(self.status_events(h)[-1], zero)
            with self.assertRaises(ConnectionRefusedError):  # the old listener was stopped
                socket.create_connection(("127.0.0.1", port), timeout=5)

    def test_no_other_socket_shares_the_port(self):
        with Host() as h:
            port = free_port()
            configure(h, True, port)
            for address in ["127.0.0.1", "0.0.0.0"]:
                with socket.socket() as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    with self.assertRaises(OSError, msg=address):
                        s.bind((address, port))

    def test_settings_file(self):
        with Host() as h:
            path = os.path.join(h.appdata, "com.brevindal.vantrix-rn", "mcp.json")
            port = free_port()
            for enabled, token in [(True, 'a"b'), (True, 'a"b'), (False, "")]:
                configure(h, enabled, port, token)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), ('{\n  "enabled": %s,\n  "port": %d,\n  "token": %s\n}'
                                                % (json.dumps(enabled), port, json.dumps(token))).encode())
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            # no temporary file left beside it
            self.assertEqual([f for f in os.listdir(os.path.dirname(path)) if f.startswith("mcp.json")], ["mcp.json"])

        with Host(appdata=False) as h:  # nowhere to write: the endpoint runs all the same
            port = free_port()
            self.assertEqual(configure(h, True, port), {"running": True, "error": ""})
            self.assertEqual(exchange(port, request(port, b"", "DELETE")), response("200 OK"))


def accept_queue(port):
    """Connections waiting in the backlog of the listener on `port` (the rx queue of a listening socket)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    raise AssertionError("nothing listens on %d" % port)


def until(cond, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_files_limit(pid):
    """(soft, hard) as /proc shows them ("unlimited" stays a word)."""
    with open("/proc/%d/limits" % pid) as f:
        line = next(l for l in f if l.startswith("Max open files"))
    return tuple(line.split()[3:5])


class OutOfDescriptors(unittest.TestCase):
    def test_the_listener_waits_instead_of_spinning(self):
        with Host() as h:
            port = free_port()
            configure(h, True, port)
            pid = h.proc.pid
            soft, hard = open_files_limit(pid)
            limit = len(os.listdir("/proc/%d/fd" % pid)) + 4
            subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:%s" % (limit, hard)], check=True)
            # Idle connections take the last descriptors; those beyond wait in the backlog.
            idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(12)]
            try:
                until(lambda: accept_queue(port) > 0)  # out of descriptors: the rest wait in the backlog
                before = cpu_seconds(pid)
                time.sleep(2)
                self.assertLess(cpu_seconds(pid) - before, 0.6)
            finally:
                for s in idle:
                    s.close()
            subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%s:%s" % (soft, hard)], check=True)
            # Descriptors free again: requests are served.
            self.assertEqual(exchange(port, request(port, b"", "DELETE")), response("200 OK"))


if __name__ == "__main__":
    unittest.main()
