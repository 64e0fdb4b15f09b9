"""`vantrix --mcp`: the stdio bridge against a recording fake endpoint and against the real one."""
import json
import os
import queue
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from hostlib import Host
from mcp_support import TOKEN, configure, free_port, next_request, reply

APP = os.environ.get("VX_APP", "")
PING7 = b'{"jsonrpc":"2.0","id":7,"method":"ping"}\n{"jsonrpc":"2.0","method":"x"}\n'
OFF = "Turn on the MCP server in Vantrix settings"
UNREACHABLE = "Vantrix is not running or the MCP server is turned off"


def bridge_error(rpc_id, text):
    return json.dumps({"error": {"code": -32000, "message": text}, "id": rpc_id, "jsonrpc": "2.0"},
                      separators=(",", ":"))


def bridge_env(appdata):
    env = dict(os.environ)
    env.pop("APPDATA", None)
    if appdata is not None:
        env["APPDATA"] = appdata
    return env


def run_bridge(appdata, data, timeout=20):
    r = subprocess.run([APP, "--mcp"], input=data, capture_output=True, env=bridge_env(appdata), timeout=timeout)
    return r.stdout, r.returncode


class Settings:
    """A temporary APPDATA with the given mcp.json text (None: no file)."""

    def __init__(self, text):
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-bridge-")
        if text is not None:
            folder = os.path.join(self.tmp.name, "com.brevindal.vantrix-rn")
            os.makedirs(folder)
            with open(os.path.join(folder, "mcp.json"), "w") as f:
                f.write(text)

    def __enter__(self):
        return self.tmp.name

    def __exit__(self, *exc):
        self.tmp.cleanup()


class FakeEndpoint:
    """Accepts connections on loopback, records each request's bytes and answers with the next
    canned response (None: keep the connection open and never answer)."""

    def __init__(self, responses):
        self.responses = list(responses)
        self.requests = []
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.server.settimeout(60)
        self.port = self.server.getsockname()[1]
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _read_request(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length"))
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body

    def _serve(self):
        while self.responses:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.requests.append(self._read_request(conn))
            answer = self.responses.pop(0)
            if answer is None:
                self.held.append(conn)
                continue
            conn.sendall(answer)
            conn.close()

    def close(self):
        self.server.close()
        for c in self.held:
            c.close()

    def settings(self, token="t"):
        return Settings(json.dumps({"enabled": True, "port": self.port, "token": token}))


class SwitchedOff(unittest.TestCase):
    def test_unusable_settings_count_as_off(self):
        cases = [
            ("no file", None),
            ("enabled false", '{"enabled":false,"port":9798,"token":"t"}'),
            ("port 0", '{"enabled":true,"port":0,"token":"t"}'),
            ("port twice", '{"enabled":true,"port":1,"port":2,"token":"t"}'),
            ("fractional port", '{"enabled":true,"port":9798.0,"token":"t"}'),
            ("missing token", '{"enabled":true,"port":9798}'),
            ("trailing text", '{"enabled":true,"port":9798,"token":"t"}x'),
            ("not JSON", "enabled=true"),
        ]
        for name, text in cases:
            with self.subTest(name), Settings(text) as appdata:
                self.assertEqual(run_bridge(appdata, PING7), ((bridge_error(7, OFF) + "\n").encode(), 0))
        self.assertEqual(run_bridge(None, PING7), ((bridge_error(7, OFF) + "\n").encode(), 0))

    def test_batches_get_one_error_per_member_with_an_id(self):
        data = (b'[{"id":1,"method":"a"},{"method":"n"},3,{"id":null},{"id":"b"}]\n'
                b'[{"method":"n"}]\n[]\nnot json\n{"id":null}\n')
        with Settings(None) as appdata:
            out, code = run_bridge(appdata, data)
        self.assertEqual(out.decode(), "[%s,%s]\n" % (bridge_error(1, OFF), bridge_error("b", OFF)))

    def test_unreachable_endpoint(self):
        port = free_port()  # nothing listens there
        with Settings('[true, %d, "t"]' % port) as appdata:
            out, code = run_bridge(appdata, PING7 + b'[{"id":2},{"id":3}]')
        self.assertEqual(out.decode(), "%s\n[%s,%s]\n" % (bridge_error(7, UNREACHABLE),
                                                        bridge_error(2, UNREACHABLE), bridge_error(3, UNREACHABLE)))
        self.assertEqual(code, 0)

    def test_invalid_utf8_ends_the_bridge(self):
        with Settings(None) as appdata:
            out, code = run_bridge(appdata, b'{"id":1}\n{"id":"\xff"}\n{"id":2}\n')
        self.assertEqual((out.decode(), code), (bridge_error(1, OFF) + "\n", 0))


class AgainstFake(unittest.TestCase):
    def test_exact_request_and_line_handling(self):
        fake = FakeEndpoint([b"HTTP/1.1 200 OK\r\n\r\n  {\"x\":1}\n\n",
                             b"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n",
                             b"HTTP/1.1 200 OK\r\n\r\n{\"last\":true}"])
        try:
            with fake.settings() as appdata:
                out, code = run_bridge(appdata, b'  {"id":1}  \r\n\n   \n\t\r\n{"method":"n"}\n{"id":2}')
        finally:
            fake.close()
        self.assertEqual(fake.requests[0],
                         b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer t\r\n"
                         b"Content-Type: application/json\r\nAccept: application/json\r\nContent-Length: 12\r\n"
                         b"Connection: close\r\n\r\n  {\"id\":1}  " % fake.port)
        # blank lines made no connection; the last line had no LF and was still sent whole
        self.assertEqual(len(fake.requests), 3)
        self.assertTrue(fake.requests[1].endswith(b'Content-Length: 14\r\nConnection: close\r\n\r\n{"method":"n"}'))
        self.assertTrue(fake.requests[2].endswith(b'Content-Length: 8\r\nConnection: close\r\n\r\n{"id":2}'))
        self.assertEqual((out, code), (b'{"x":1}\n{"last":true}\n', 0))

    def test_answers_that_are_not_json_become_errors(self):
        cases = [
            (b"HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", bridge_error(1, "Vantrix answered 403 Forbidden")),
            (b"HTTP/1.1 404 Not Found\r\n\r\nNot found", bridge_error(2, "Vantrix answered 404 Not Found")),
            (b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n",
             bridge_error(3, "Vantrix answered 413 Payload Too Large")),
            (b"", bridge_error(4, "Vantrix closed the connection without an answer")),
            (b"HTTP/1.1 200 OK\r\n\r\n{\n  \"b\": 1,\n  \"a\": [1, 2]\n}\n", '{"a":[1,2],"b":1}'),
            (b"HTTP/1.1 401 Unauthorized\r\n\r\n{\"id\":null}", '{"id":null}'),
        ]
        fake = FakeEndpoint([c[0] for c in cases] + [b"HTTP/1.1 500 Oops\r\n\r\n<html>"])
        lines = b"".join(b'{"id":%d}\n' % (i + 1) for i in range(len(cases))) + b'[{"id":"x"},{"m":1},{"id":"y"}]\n'
        try:
            with fake.settings() as appdata:
                out, code = run_bridge(appdata, lines)
        finally:
            fake.close()
        expected = [c[1] for c in cases] + ["[%s,%s]" % (bridge_error("x", "Vantrix answered 500 Oops"),
                                                         bridge_error("y", "Vantrix answered 500 Oops"))]
        self.assertEqual(out.decode().split("\n"), expected + [""])

    def test_receive_time_out(self):
        fake = FakeEndpoint([None, b"HTTP/1.1 200 OK\r\n\r\n{\"after\":1}"])
        try:
            with fake.settings() as appdata:
                start = time.monotonic()
                out, code = run_bridge(appdata, b'{"id":1}\n{"id":2}\n', timeout=60)
                waited = time.monotonic() - start
        finally:
            fake.close()
        first, second, rest = out.decode().split("\n")
        error = json.loads(first)
        self.assertEqual((error["error"]["code"], error["id"]), (-32000, 1))
        self.assertRegex(error["error"]["message"], r"\(os error \d+\)$")
        self.assertEqual((second, rest), ('{"after":1}', ""))
        self.assertGreater(waited, 29.5)
        self.assertLess(waited, 40)


class AgainstEndpoint(unittest.TestCase):
    def test_relay_through_the_running_program(self):
        with Host() as h:
            port = free_port()
            configure(h, True, port)
            bridge = subprocess.Popen([APP, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      env=bridge_env(h.appdata))
            lines = queue.Queue()
            reader = threading.Thread(target=lambda: [lines.put(l) for l in bridge.stdout] and None, daemon=True)
            reader.start()

            def send(data):
                bridge.stdin.write(data)
                bridge.stdin.flush()

            try:
                send(b'{"jsonrpc":"2.0","id":3,"method":"tools/list"}\n')
                event = next_request(h)
                self.assertEqual(event["message"], {"jsonrpc": "2.0", "id": 3, "method": "tools/list"})
                reply(h, event["id"], {"jsonrpc": "2.0", "id": 3, "result": {"tools": []}})
                self.assertEqual(lines.get(timeout=10), b'{"id":3,"jsonrpc":"2.0","result":{"tools":[]}}\n')

                # a notification's 202 writes nothing; the endpoint's 400 for text that is not JSON passes on
                send(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\nnot json\n')
                error = json.loads(lines.get(timeout=10))
                self.assertEqual((error["error"]["code"], error["id"]), (-32700, None))

                send(b'[{"id":1,"method":"ping"},{"id":"b","method":"ping"}]\n')
                for expected_id in [1, "b"]:
                    event = next_request(h, event["id"])
                    self.assertEqual(event["message"]["id"], expected_id)
                    reply(h, event["id"], {"jsonrpc": "2.0", "id": expected_id, "result": {}})
                self.assertEqual(lines.get(timeout=10),
                                 b'[{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}]\n')

                # the endpoint refuses a body over 4 MiB before reading it: its 413 still comes back
                send(b'{"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":"%s"}}\n' % (b"p" * (5 << 20)))
                self.assertEqual(lines.get(timeout=30).decode(),
                                 bridge_error(9, "Vantrix answered 413 Payload Too Large") + "\n")
                # a line over the bridge's own bound is not sent; its id is unknown, so null
                send(b"x" * (17 << 20) + b"\n")
                self.assertEqual(lines.get(timeout=30).decode(),
                                 bridge_error(None, "The request line is longer than 16 MiB") + "\n")

                # the bridge read mcp.json once: after a new token every line gets the endpoint's 401
                configure(h, True, port, "regenerated")
                send(b'{"jsonrpc":"2.0","id":4,"method":"ping"}\n')
                self.assertEqual(lines.get(timeout=10),
                                 b'{"error":{"code":-32001,"message":"Missing or wrong Vantrix MCP token"},'
                                 b'"id":null,"jsonrpc":"2.0"}\n')
            finally:
                bridge.stdin.close()
                code = bridge.wait(timeout=10)
            reader.join(10)  # it ends at the end of the bridge's output
            self.assertFalse(reader.is_alive())
            self.assertTrue(lines.empty())
            bridge.stdout.close()
            self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
