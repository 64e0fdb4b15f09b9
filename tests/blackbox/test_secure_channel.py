"""The secure channel end to end: a python3 app (websockets + cryptography) against the device
server of vantrix-host, with the certificate from the fake service."""
import asyncio
import base64
import json
import sys
import time
import unittest

import websockets

from hostlib import FAKES
from serverlib import opened, start
from test_secure_certificate import KEY, PK, Installation, device_file, token, wait_status

sys.path.insert(0, FAKES)
from secure_app import AppPeer, compact  # noqa: E402

LOW_ORDER = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="


class Apps:
    """python3-websockets clients driven from the test's thread."""

    def __init__(self, test):
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.open = []
        test.addCleanup(self.close)

    def run(self, coro, timeout=10):
        return self.loop.run_until_complete(asyncio.wait_for(coro, timeout))

    def connect(self, port):
        ws = self.run(websockets.connect("ws://127.0.0.1:%d/" % port, compression=None))
        self.open.append(ws)
        return ws

    def close(self):
        for ws in self.open:
            try:
                self.run(ws.close(), timeout=2)
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                pass
        self.loop.close()

    def send(self, ws, text):
        self.run(ws.send(text))

    def recv(self, ws):
        return self.run(ws.recv())

    def ends(self, ws):
        """True when the server drops the connection (it sends no close frame)."""
        try:
            self.run(ws.recv(), timeout=5)
        except websockets.ConnectionClosed:
            return True
        return False


def secure_feed(h, conn):
    """(text, secure) of the vx-message events of `conn`, in order."""
    return [(m["payload"]["text"], m["payload"]["secure"]) for m in h.events("vx-message")
            if m["payload"]["conn"] == conn]


def handshakes(h, conn):
    return [m["payload"] for m in h.events("vx-handshake") if m["payload"]["conn"] == conn]


def raw_event(h, event, conn):
    """The last line of `event` for `conn`, exactly as the host wrote it."""
    lines = [raw.rstrip("\n") for raw, m in h.messages if m.get("event") == event and conn in raw]
    return lines[-1]


def closed(h, conn):
    h.wait_for(lambda m: m.get("event") == "vx-close" and m["payload"] == conn)
    return True


class SecureChannel(unittest.TestCase):
    def setUp(self):
        self.apps = Apps(self)

    def with_certificate(self):
        inst = Installation(self, device_file(KEY, token(), "machine-0001"))
        h = inst.host()
        self.addCleanup(h.__exit__)
        wait_status(h, lambda s: s["ready"])
        return h, start(h)

    def secure_app(self, h, port):
        """A connected app that has completed the handshake: (ws, conn, peer)."""
        known = [m["payload"] for m in h.events("vx-open")]
        ws = self.apps.connect(port)
        conn = opened(h, known)
        peer = AppPeer()
        self.apps.send(ws, peer.init_text())
        self.assertEqual(peer.accept(self.apps.recv(ws), PK), token())
        return ws, conn, peer

    def test_sealed_texts_travel_both_ways_in_order(self):
        h, port = self.with_certificate()
        known = [m["payload"] for m in h.events("vx-open")]
        ws = self.apps.connect(port)
        conn = opened(h, known)
        # Before the handshake the connection is plain both ways.
        self.apps.send(ws, '{"t":"log","i":-1}')
        self.assertTrue(h.value("send", {"conn": conn, "text": "before"}))
        self.assertEqual(self.apps.recv(ws), "before")

        peer = AppPeer()
        self.apps.send(ws, peer.init_text())
        self.assertEqual(peer.accept(self.apps.recv(ws), PK), token())

        texts = [compact({"t": "log", "i": i, "s": "é✓" * i}) for i in range(100)]
        for t in texts:
            self.apps.send(ws, peer.seal(t))
        self.apps.send(ws, "not json")               # dropped, the connection stays
        self.apps.send(ws, peer.seal("not json"))     # a plaintext is relayed unparsed
        h.wait_for(lambda m: len(secure_feed(h, conn)) == 102)
        self.assertEqual(secure_feed(h, conn),
                         [('{"t":"log","i":-1}', False)] + [(t, True) for t in texts] + [("not json", True)])
        self.assertEqual(raw_event(h, "vx-message", conn),
                         '{"event":"vx-message","payload":{"conn":"%s","text":"not json","secure":true}}' % conn)

        page = [compact({"t": "cmd", "i": i, "s": "ü" * i}) for i in range(100)]
        for t in page:
            self.assertTrue(h.value("send", {"conn": conn, "text": t}))
        frames = [self.apps.recv(ws) for _ in page]
        self.assertTrue(all(json.loads(f)["t"] == "enc" and list(json.loads(f)) == ["c", "t"] for f in frames))
        # Each frame opens only under the next counter, so this also checks the order.
        self.assertEqual([peer.open(f) for f in frames], page)
        self.assertEqual(handshakes(h, conn), [])
        self.apps.run(ws.close())
        closed(h, conn)

    def test_bad_frames_end_a_secure_connection_silently(self):
        h, port = self.with_certificate()

        def tampered(peer):
            frame = json.loads(peer.seal('{"t":"log"}'))
            sealed = bytearray(base64.b64decode(frame["c"]))
            sealed[0] ^= 1
            return [compact({"c": base64.b64encode(bytes(sealed)).decode(), "t": "enc"})]

        def replayed(peer):
            first = peer.seal('{"t":"first"}')
            return [first, first]

        cases = [
            ("tampered", tampered, 0),
            ("replayed", replayed, 1),
            ("out of order", lambda p: [p.seal('{"t":"second"}', counter=1)], 0),
            ("skipped counter", lambda p: [p.seal('{"t":"a"}'), p.seal('{"t":"c"}', counter=2)], 1),
            ("plain text", lambda p: ['{"t":"log"}'], 0),
            ("second sec.init", lambda p: [AppPeer().init_text()], 0),
            ("plaintext not UTF-8", lambda p: [p.seal(b"\xff\xfe")], 0),
        ]
        for name, frames, relayed in cases:
            ws, conn, peer = self.secure_app(h, port)
            for f in frames(peer):
                self.apps.send(ws, f)
            self.assertTrue(self.apps.ends(ws), name)
            self.assertTrue(closed(h, conn), name)
            self.assertEqual(len(secure_feed(h, conn)), relayed, name)
            self.assertEqual(handshakes(h, conn), [], name)

    def test_refused_handshake_ends_the_connection(self):
        h, port = self.with_certificate()
        init = json.loads(AppPeer().init_text())
        cases = [
            ("v 1.0", '{"t":"sec.init","v":1.0,"epk":"%s","n":"%s"}' % (init["epk"], init["n"])),
            ("epk without padding", compact(dict(init, epk=init["epk"].rstrip("=")))),
            ("low-order epk", compact(dict(init, epk=LOW_ORDER))),
            ("n of 15 bytes", compact(dict(init, n=base64.b64encode(b"x" * 15).decode()))),
        ]
        for name, text in cases:
            known = [m["payload"] for m in h.events("vx-open")]
            ws = self.apps.connect(port)
            conn = opened(h, known)
            self.apps.send(ws, text)
            self.assertTrue(self.apps.ends(ws), name)
            closed(h, conn)
            self.assertEqual(raw_event(h, "vx-handshake", conn),
                             '{"event":"vx-handshake","payload":{"conn":"%s","invalid":true}}' % conn, name)
            self.assertEqual(secure_feed(h, conn), [], name)

    def test_without_certificate_the_app_waits_then_completes(self):
        inst = Installation(self, device_file(KEY, "", "machine-0001"), default=(503, {"message": "down"}))
        inst.service.queue(503, {"message": "down"}, stall=2)
        with inst.host() as h:
            port = start(h)
            inst.service.wait_requests(1)  # the start-up request, still under way
            known = [m["payload"] for m in h.events("vx-open")]
            ws = self.apps.connect(port)
            conn = opened(h, known)

            # Malformed fields do not matter while no certificate is held; the app stays, plain.
            self.apps.send(ws, '{"t":"sec.init","v":"junk"}')
            h.wait_for(lambda m: len(handshakes(h, conn)) == 1)
            self.assertEqual(raw_event(h, "vx-handshake", conn),
                             '{"event":"vx-handshake","payload":{"conn":"%s","invalid":false}}' % conn)
            wait_status(h, lambda s: not s["busy"] and s["error"] == "down")
            self.assertEqual(len(inst.service.requests), 1)  # none while one was under way

            # Now the app's sec.init asks the service, but only once a minute.
            self.apps.send(ws, AppPeer().init_text())
            inst.service.wait_requests(2)
            wait_status(h, lambda s: not s["busy"])
            self.apps.send(ws, AppPeer().init_text())
            h.wait_for(lambda m: len(handshakes(h, conn)) == 3)
            self.assertEqual(handshakes(h, conn), [{"conn": conn, "invalid": False}] * 3)
            self.apps.send(ws, '{"t":"log"}')
            h.wait_for(lambda m: secure_feed(h, conn) == [('{"t":"log"}', False)])
            # The third sec.init, handled before that record, asked nothing: no request under way, none made.
            self.assertFalse(h.value("secure_status")["busy"])
            self.assertEqual(len(inst.service.requests), 2)

            inst.service.queue(200, {"cert": token()})
            self.assertTrue(h.value("secure_refresh")["ready"])
            peer = AppPeer()
            self.apps.send(ws, peer.init_text())
            self.assertEqual(peer.accept(self.apps.recv(ws), PK), token())
            self.apps.send(ws, peer.seal('{"t":"hello"}'))
            h.wait_for(lambda m: len(secure_feed(h, conn)) == 2)
            self.assertEqual(secure_feed(h, conn)[1], ('{"t":"hello"}', True))
            self.assertTrue(h.value("send", {"conn": conn, "text": "welcome"}))
            self.assertEqual(peer.open(self.apps.recv(ws)), "welcome")
            self.assertEqual(len(handshakes(h, conn)), 3)


if __name__ == "__main__":
    unittest.main()
