"""App connections that end at the protocol level end; texts around a close are kept; keys
travel before the frames they open; deep records pass on plain and secure connections."""
import json
import sys
import time
import unittest

from hostlib import FAKES, Host
from serverlib import RawApp, dumps, feed, opened, start
from test_secure_certificate import KEY, PK, Installation, device_file, token, wait_status

sys.path.insert(0, FAKES)
from secure_app import AppPeer  # noqa: E402

CLOSE_DEADLINE = 5  # seconds the core gives a closing handshake


def closes(h, conn):
    return [m for m in h.events("vx-close") if m["payload"] == conn]


def deep_layout(levels):
    """A layout record nested `levels` deep (objects and arrays alternating)."""
    node = {"name": "Leaf"}
    for i in range((levels - 2) // 2):
        node = {"name": "View%d" % i, "children": [node]}
    return dumps({"t": "layout", "root": node})


def depth(text):
    deepest = level = 0
    for ch in text:
        if ch in "[{":
            level += 1
            deepest = max(deepest, level)
        elif ch in "]}":
            level -= 1
    return deepest


def rest_until_eof(app, timeout=10):
    """The bytes the server still sends before it closes TCP."""
    app.sock.settimeout(timeout)
    rest = b""
    while True:
        try:
            chunk = app.sock.recv(65536)
        except ConnectionResetError:
            return rest
        if not chunk:
            return rest
        rest += chunk


def recv_message(app):
    """One whole message from the server, its fragments joined."""
    data = b""
    while True:
        b0, payload = app.recv_frame()
        data += payload
        if b0 & 0x80:
            return data.decode()


def certified(test):
    inst = Installation(test, device_file(KEY, token(), "machine-0001"))
    h = inst.host()
    test.addCleanup(h.__exit__)
    wait_status(h, lambda s: s["ready"])
    return h, start(h)


def handshake(app):
    """Sends sec.init; the app's side of the channel."""
    peer = AppPeer()
    app.send_frame(0x1, peer.init_text().encode())
    return peer


class Ending(unittest.TestCase):
    def test_close_frame_with_tcp_left_open(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port, timeout=30)
            conn = opened(h)
            began = time.monotonic()
            app.send_frame(0x8, b"")  # and the app keeps its TCP connection open
            self.assertEqual(app.recv_frame()[0], 0x88)  # the close is answered
            self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            h.wait_for(lambda m: m.get("event") == "vx-close" and m["payload"] == conn, timeout=CLOSE_DEADLINE + 20)
            self.assertLess(time.monotonic() - began, CLOSE_DEADLINE + 10)
            self.assertTrue(app.wait_eof(10))
            self.assertEqual(len(closes(h, conn)), 1)
            self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            app.close()

    def test_texts_before_the_apps_close_answer_are_relayed(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port)
            conn = opened(h)
            self.assertIsNone(h.value("close_connection", {"conn": conn}))
            self.assertEqual(app.recv_exact(2), b"\x88\x00")
            texts = [dumps({"t": "log", "i": i}) for i in range(3)]
            for t in texts:
                app.send_frame(0x1, t.encode())
            app.send_frame(0x9, b"still there?")  # a ping while closing gets no pong
            app.send_frame(0x8, b"")
            self.assertEqual(rest_until_eof(app), b"")  # nothing follows the close frame
            app.close()
            h.wait_for(lambda m: m.get("event") == "vx-close" and m["payload"] == conn, timeout=20)
            self.assertEqual(feed(h, conn), texts)
            self.assertEqual(len(closes(h, conn)), 1)

    def test_app_that_never_answers_the_close_is_cut_off(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port, timeout=30)
            conn = opened(h)
            h.value("close_connection", {"conn": conn})
            self.assertEqual(app.recv_exact(2), b"\x88\x00")
            h.wait_for(lambda m: m.get("event") == "vx-close" and m["payload"] == conn, timeout=CLOSE_DEADLINE + 20)
            self.assertTrue(app.wait_eof(10))
            app.close()

    def test_deep_layout_record_on_a_plain_connection(self):
        record = deep_layout(500)
        self.assertGreaterEqual(depth(record), 500)
        with Host() as h:
            port = start(h)
            app = RawApp(port)
            conn = opened(h)
            app.send_frame(0x1, record.encode())
            app.send_frame(0x1, b'{"t":"log","after":true}')
            h.wait_for(lambda m: m.get("event") == "vx-message" and "after" in m["payload"]["text"])
            self.assertEqual(feed(h, conn), [record, '{"t":"log","after":true}'])
            app.close()


class SecureEnding(unittest.TestCase):
    def test_sec_cert_goes_out_before_any_sealed_frame(self):
        h, port = certified(self)
        app = RawApp(port, timeout=30)
        conn = opened(h)
        # A text larger than the socket buffers keeps the writer busy while more wait behind it.
        big = "b" * (32 << 20)
        self.assertTrue(h.value("send", {"conn": conn, "text": big}, timeout=60))
        small = [dumps({"t": "cmd", "i": i}) for i in range(5)]
        for t in small:
            self.assertTrue(h.value("send", {"conn": conn, "text": t}))
        peer = handshake(app)
        time.sleep(1)  # lets the handshake happen while those texts still wait
        frames = []
        while len(frames) < 1 + 1 + len(small):
            frames.append(recv_message(app))
        kinds = [("big" if f == big else json.loads(f).get("t")) for f in frames]
        self.assertEqual(kinds[0], "big")
        self.assertIn("sec.cert", kinds)
        cert_at = kinds.index("sec.cert")
        self.assertNotIn("enc", kinds[:cert_at])
        self.assertEqual(peer.accept(frames[cert_at], PK), token())
        opened_texts = [peer.open(f) if json.loads(f).get("t") == "enc" else f
                        for f in frames[1:cert_at] + frames[cert_at + 1:]]
        self.assertEqual(opened_texts, small)
        app.close()

    def test_deep_layout_record_on_a_secure_connection(self):
        record = deep_layout(500)
        h, port = certified(self)
        app = RawApp(port, timeout=30)
        conn = opened(h)
        peer = handshake(app)
        peer.accept(app.recv_frame()[1].decode(), PK)
        app.send_frame(0x1, peer.seal(record).encode())
        h.wait_for(lambda m: m.get("event") == "vx-message" and m["payload"]["conn"] == conn)
        self.assertEqual([(m["payload"]["text"], m["payload"]["secure"]) for m in h.events("vx-message")
                          if m["payload"]["conn"] == conn], [(record, True)])
        app.close()

if __name__ == "__main__":
    unittest.main()
