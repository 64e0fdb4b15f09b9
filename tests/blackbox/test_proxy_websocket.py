"""WebSockets relayed through CONNECT tunnels, and their ws.* records."""
import asyncio
import json
import os
import ssl
import tempfile
import socket
import threading
import unittest

import websockets

from hostlib import Host
from proxyfix import config, free_port
from tlsfix import make_cert, pem


async def _serve(ws, path):
    if path == "/first":
        await ws.send("welcome")
    async for msg in ws:
        await ws.send(b"\x01\x02\x03" if msg == "hi" else msg)


class EchoServer:
    def __init__(self, tls=None):
        self.port = free_port()
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self.loop)
            self.server = self.loop.run_until_complete(
                websockets.serve(_serve, "127.0.0.1", self.port, subprotocols=["chat.v1"], max_size=None, ssl=tls))
            ready.set()
            self.loop.run_forever()

        threading.Thread(target=run, daemon=True).start()
        ready.wait(10)

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)


def tunnel(proxy_port, target):
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    s.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target.encode(), target.encode()))
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += s.recv(1)
    assert head.startswith(b"HTTP/1.1 200"), head
    s.setblocking(False)
    return s


def wait_ws(h, pred, count=1, timeout=30):
    """Reads the host's messages until `count` socket records match `pred`."""
    seen = [0]

    def match(m):
        if m.get("event") == "vx-message":
            rec = json.loads(m["payload"]["text"])
            if rec["t"].startswith("ws.") and pred(rec):
                seen[0] += 1
        return seen[0] >= count
    h.wait_for(match, timeout)


def closed(ident):
    return lambda r: r["t"] == "ws.state" and r["id"] == ident and r["state"] == "closed"


def ws_records(h):
    out = []
    for e in h.events("vx-message"):
        text = e["payload"]["text"]
        if json.loads(text)["t"].startswith("ws."):
            out.append(text)
    return out


class WebSockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = EchoServer()
        cls.url = "ws://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self, steps, path="/chat", recorded=True):
        """Runs `steps(ws)` on a socket through a tunnel; returns (host, its records, socket id, result).
        A socket that records nothing is followed by one that does: the first one's records would come before."""
        with Host() as h:
            port = free_port()
            h.value("proxy_configure", config(port))

            async def run(steps, path):
                s = tunnel(port, "127.0.0.1:%d" % self.server.port)
                local = s.getsockname()[1]
                async with websockets.connect(self.url + path, sock=s, subprotocols=["chat.v1"],
                                              max_size=None) as ws:
                    result = await steps(ws)
                return "ws%d-%s%s" % (local, self.url, path), result

            ident, result = asyncio.run(run(steps, path))
            # The close records come from the relay's side, after the client saw its close.
            if recorded:
                wait_ws(h, closed(ident))
            else:
                async def one_message(ws):
                    await ws.send("marker")
                    await ws.recv()
                marker, _ = asyncio.run(run(one_message, "/chat"))
                wait_ws(h, closed(marker))
            return h, [r for r in ws_records(h) if json.loads(r)["id"] == ident], ident, result

    def test_records_in_order_and_bytes_unchanged(self):
        blob = os.urandom(1 << 20)

        async def steps(ws):
            await ws.send("hi")
            first = await ws.recv()
            await ws.send("жжж")
            second = await ws.recv()
            await ws.send(blob)
            third = await ws.recv()
            return ws.subprotocol, ws.extensions, first, second, third

        h, recs, ident, (proto, exts, first, second, third) = self.session(steps)
        self.assertEqual((proto, exts, first, second), ("chat.v1", [], b"\x01\x02\x03", "жжж"))
        self.assertTrue(third == blob)
        url = self.url + "/chat"
        parsed = [json.loads(r) for r in recs]
        self.assertEqual(recs[0], '{"id":"%s","t":"ws.open","ts":%d,"url":"%s"}' % (ident, parsed[0]["ts"], url))
        self.assertEqual(recs[1], '{"id":"%s","state":"open","t":"ws.state"}' % ident)
        frames = [(p["dir"], p["binary"], p["data"], p["size"]) for p in parsed[2:-1]]
        self.assertEqual(frames, [
            ("out", False, "hi", 2), ("in", True, "[binary · 3 bytes]", 3),
            ("out", False, "жжж", 6), ("in", False, "жжж", 6),
            ("out", True, "[binary · 1048576 bytes]", 1048576), ("in", True, "[binary · 1048576 bytes]", 1048576)])
        self.assertEqual(recs[2], '{"binary":false,"data":"hi","dir":"out","id":"%s","size":2,"t":"ws.frame","ts":%d}'
                         % (ident, parsed[2]["ts"]))
        self.assertEqual(recs[-1], '{"id":"%s","state":"closed","t":"ws.state"}' % ident)
        # The client is announced before its first record.
        opens = h.events("vx-open")
        self.assertEqual([e["payload"] for e in opens], ["proxy:127.0.0.1"])

    def test_pings_alone_record_nothing(self):
        async def steps(ws):
            pong = await ws.ping(b"p")
            await asyncio.wait_for(pong, 30)

        h, recs, ident, _ = self.session(steps, recorded=False)
        self.assertEqual(recs, [])
        self.assertEqual([e["payload"] for e in h.events("vx-open")], ["proxy:127.0.0.1"])
        # Only the client's hello, beside the records of the socket that followed.
        texts = [json.loads(e["payload"]["text"]) for e in h.events("vx-message")]
        self.assertEqual([m["t"] for m in texts if not m["t"].startswith("ws.") or m["id"] == ident], ["hello"])

    def test_server_speaks_first(self):
        async def steps(ws):
            return await ws.recv()

        _, recs, ident, got = self.session(steps, "/first")
        self.assertEqual(got, "welcome")
        kinds = [(json.loads(r)["t"], json.loads(r).get("dir")) for r in recs]
        self.assertEqual(kinds, [("ws.open", None), ("ws.state", None), ("ws.frame", "in"), ("ws.state", None)])

    def test_two_sockets_two_ids(self):
        with Host() as h:
            port = free_port()
            h.value("proxy_configure", config(port))

            async def one():
                s = tunnel(port, "127.0.0.1:%d" % self.server.port)
                async with websockets.connect(self.url + "/chat", sock=s) as ws:
                    await ws.send("x")
                    await ws.recv()

            async def both():
                await asyncio.gather(one(), one())

            asyncio.run(both())
            wait_ws(h, lambda r: r["t"] == "ws.state" and r["state"] == "closed", 2)
            ids = [json.loads(r)["id"] for r in ws_records(h) if json.loads(r)["t"] == "ws.open"]
            self.assertEqual(len(set(ids)), 2)
            self.assertEqual({i.split("-", 1)[1] for i in ids}, {self.url + "/chat"})

    def test_wss_through_a_decrypted_tunnel(self):
        with tempfile.TemporaryDirectory(prefix="vx-wss-") as tmp:
            key, cert = make_cert("localhost", san="localhost")
            anchor, chain = os.path.join(tmp, "anchor.pem"), os.path.join(tmp, "chain.pem")
            with open(anchor, "wb") as f:
                f.write(pem(cert))
            with open(chain, "wb") as f:
                f.write(pem(cert) + pem(key))
            server_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            server_tls.load_cert_chain(chain)
            server = EchoServer(server_tls)
            try:
                with Host(trust=anchor) as h:
                    port = free_port()
                    status = h.value("proxy_configure", config(port))
                    client_tls = ssl.create_default_context(cafile=status["caPath"])
                    url = "wss://localhost:%d/chat" % server.port

                    async def run():
                        s = tunnel(port, "localhost:%d" % server.port)
                        async with websockets.connect(url, sock=s, ssl=client_tls, server_hostname="localhost") as ws:
                            await ws.send("hi")
                            return await ws.recv()

                    self.assertEqual(asyncio.run(run()), b"\x01\x02\x03")
                    wait_ws(h, lambda r: r["t"] == "ws.state" and r["state"] == "closed")
                    opened = [json.loads(r) for r in ws_records(h) if '"ws.open"' in r]
                    self.assertEqual([o["url"] for o in opened], [url])
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main()
