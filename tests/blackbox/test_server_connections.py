"""App connections to the device server: python3-websockets and a raw client as the apps."""
import asyncio
import socket
import unittest

import websockets

from hostlib import Host
from serverlib import RawApp, dumps, feed, free_port, is_conn_id, opened, start


class Apps:
    """python3-websockets clients driven from the test's thread."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)

    def run(self, coro, timeout=10):
        return self.loop.run_until_complete(asyncio.wait_for(coro, timeout))

    def connect(self, port, path="/"):
        return self.run(websockets.connect("ws://127.0.0.1:%d%s" % (port, path), compression=None))

    def close(self):
        self.loop.close()


class Messages(unittest.TestCase):
    def setUp(self):
        self.apps = Apps()
        self.addCleanup(self.apps.close)

    def test_texts_travel_both_ways_in_order(self):
        with Host() as h:
            port = start(h)
            ws = self.apps.connect(port, "/any/path?x=1")
            conn = opened(h)
            self.assertTrue(is_conn_id(conn), conn)

            # Relayed byte for byte, not re-serialised; the event has its keys in this order.
            self.apps.run(ws.send('{ "t" : "log" }'))
            m = h.wait_for(lambda m: m.get("event") == "vx-message")
            raw = [r for r, p in h.messages if p is m][0].rstrip("\n")
            self.assertEqual(raw, '{"event":"vx-message","payload":{"conn":"%s","text":"{ \\"t\\" : \\"log\\" }",'
                                  '"secure":false}}' % conn)

            texts = [dumps({"t": "log", "i": i, "s": "é✓" * i}) for i in range(200)]
            for t in texts:
                self.apps.run(ws.send(t))
            h.wait_for(lambda m: len(feed(h, conn)) == 201)
            self.assertEqual(feed(h, conn)[1:], texts)

            page = [dumps({"t": "cmd", "i": i}) for i in range(200)]
            for t in page:
                self.assertEqual(h.value("send", {"conn": conn, "text": t}), True)
            got = [self.apps.run(ws.recv()) for _ in page]
            self.assertEqual(got, page)
            self.apps.run(ws.close())

    def test_what_is_not_json_is_dropped_and_binary_utf8_is_text(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port)
            conn = opened(h)
            cases = [
                (0x1, b"not json", False),
                (0x1, b'{"t":"a"', False),
                (0x2, b'{"t":"bin"}', True),        # binary holding UTF-8 counts as text
                (0x2, b"\xff\xfe", False),           # binary that is not UTF-8 is ignored
                (0x1, b"[1,2]", True),               # any JSON, not only objects
                (0x1, b'{"t":"sec.init","v":1}', False),  # taken by the secure channel
                (0x1, b'{"t":"enc","c":"AAAA"}', True),
                (0x9, b"ping", False),               # answered by the server, never relayed
            ]
            for opcode, payload, _ in cases:
                app.send_frame(opcode, payload)
            self.assertEqual(app.recv_frame(), (0x8A, b"ping"))
            # A text split over frames is one message.
            app.send_frame(0x1, b'{"t":', fin=False)
            app.send_frame(0x0, b'"frag"}')
            expected = [p.decode() for _, p, relayed in cases if relayed] + ['{"t":"frag"}']
            h.wait_for(lambda m: len(feed(h, conn)) == len(expected))
            self.assertEqual(feed(h, conn), expected)
            self.assertEqual(h.events("vx-close"), [])

            # A text frame that is not UTF-8 breaks the protocol: the connection ends (1007).
            app.send_frame(0x1, b'{"t":"\xff"}')
            self.assertEqual(app.recv_frame(), (0x88, b"\x03\xef"))
            app.close()
            h.wait_for(lambda m: m.get("event") == "vx-close")
            self.assertEqual([e["payload"] for e in h.events("vx-close")], [conn])
            app.close()

    def test_unmasked_client_frames_end_the_connection(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port)
            conn = opened(h)
            app.sock.sendall(b"\x81\x02{}")
            self.assertEqual(app.recv_frame(), (0x88, b"\x03\xea"))  # protocol error
            app.close()
            h.wait_for(lambda m: m.get("event") == "vx-close")
            self.assertEqual(feed(h, conn), [])
            app.close()


class Closing(unittest.TestCase):
    def test_close_connection_sends_an_empty_close_frame(self):
        with Host() as h:
            port = start(h)
            self.assertEqual(h.call("send", {"conn": "nope", "text": "x"}), (True, False))
            self.assertEqual(h.call("close_connection", {"conn": "nope"}), (True, None))

            app = RawApp(port)
            conn = opened(h)
            self.assertEqual(h.value("close_connection", {"conn": conn}), None)
            self.assertEqual(app.recv_exact(2), b"\x88\x00")
            # The writer has ended: later texts are refused though the id is still open.
            self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            self.assertEqual(h.events("vx-close"), [])
            app.close()  # the app drops TCP without answering the close
            h.wait_for(lambda m: m.get("event") == "vx-close")
            self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            h.close()  # everything the host wrote, to its end: the close came once
            self.assertEqual([e["payload"] for e in h.events("vx-close")], [conn])

    def test_app_side_closes_end_the_connection_once(self):
        apps = Apps()
        self.addCleanup(apps.close)
        with Host() as h:
            port = start(h)
            ws = apps.connect(port)
            by_close = opened(h)
            raw = RawApp(port)
            by_drop = opened(h, {by_close})
            apps.run(ws.close())
            raw.close()
            h.wait_for(lambda m: len(h.events("vx-close")) == 2)
            for conn in (by_close, by_drop):
                self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            h.close()  # everything the host wrote, to its end: each close came once
            self.assertEqual(sorted(e["payload"] for e in h.events("vx-close")), sorted([by_close, by_drop]))
            # Each vx-close follows its own vx-open.
            order = [(m["event"], m["payload"]) for _, m in h.messages if m.get("event") in ("vx-open", "vx-close")]
            for conn in (by_close, by_drop):
                self.assertLess(order.index(("vx-open", conn)), order.index(("vx-close", conn)))

    def test_failed_handshakes_make_no_events(self):
        with Host() as h:
            port = start(h)
            for request in [b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                            b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                            b"\x16\x03\x01\x00\x05hello\r\n\r\n"]:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                    s.sendall(request)
                    s.settimeout(5)
                    try:
                        while s.recv(4096):
                            pass
                    except (ConnectionResetError, socket.timeout):
                        pass
            # The server still serves apps afterwards.
            RawApp(port).close()
            opened(h)
            h.wait_for(lambda m: m.get("event") == "vx-close")
            self.assertEqual(len(h.events("vx-open")), 1)
            self.assertEqual(len(h.events("vx-close")), 1)

class Starting(unittest.TestCase):
    def test_bind_failure_is_reported_and_a_later_start_binds(self):
        with Host() as h, socket.socket() as busy:
            busy.bind(("0.0.0.0", 0))
            busy.listen()
            taken = busy.getsockname()[1]
            self.assertEqual(h.value("server_status"), {"ok": False, "text": "", "port": 0})
            call = h.start("start_server", {"port": taken})
            failed = '{"ok":false,"text":"Address already in use (os error 98)","port":%d}' % taken
            self.assertEqual(h.raw_answer(call), '{"id":%d,"ok":true,"value":%s}' % (call, failed))
            status_lines = [r.rstrip("\n") for r, m in h.messages if m.get("event") == "vx-status"]
            self.assertEqual(status_lines, ['{"event":"vx-status","payload":%s}' % failed])
            # vx-status comes before the answer.
            events = [m for _, m in h.messages]
            self.assertLess(events.index(h.events("vx-status")[0]), events.index(h.answer(call)))
            self.assertEqual(h.value("server_status"),
                             {"ok": False, "text": "Address already in use (os error 98)", "port": taken})

            port = start(h)
            # Started: any later call answers the stored status and opens nothing.
            other = free_port()
            self.assertEqual(h.value("start_server", {"port": other}), {"ok": True, "text": "", "port": port})
            self.assertEqual(h.value("server_status"), {"ok": True, "text": "", "port": port})
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", other), timeout=5)
            self.assertEqual(len(h.events("vx-status")), 1)
            RawApp(port).close()
            opened(h)


if __name__ == "__main__":
    unittest.main()
