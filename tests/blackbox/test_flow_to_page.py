"""A page that stops reading slows the traffic instead of filling the core's memory; once it
reads again every record arrives, in order."""
import json
import os
import socket
import struct
import threading
import time
import unittest

from hostlib import Host
from proxyfix import config, free_port
from serverlib import RawApp, opened, start

# The core's budget for records waiting for the page, and what the test allows beyond it
# (the batch being written, a frame or request per connection, the sanitizers' own heap).
BUDGET = 16 << 20
ALLOWANCE = 2 * BUDGET + (56 << 20)


def env():
    # A short quarantine, so that freed memory is reused and RSS shows what is held.
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=16:thread_local_quarantine_size_kb=64"}


class PeakRss:
    """Samples a host's RSS every 50 ms until stopped."""

    def __init__(self, host):
        self.host = host
        self.base = host.rss()
        self.peak = self.base
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.05):
            self.peak = max(self.peak, self.host.rss())

    def growth(self):
        self.done.set()
        self.thread.join()
        return self.peak - self.base


def load_until_held(sent_bytes, stop, stall=2.0):
    """Waits until the senders have passed the budget, then until they stop getting anywhere (the core
    holds them back) or have sent all a core keeping everything could not hold within the allowance.
    The bounds are a hang's; a slow machine only waits longer."""
    deadline = time.monotonic() + 120
    while sent_bytes() <= BUDGET:
        assert time.monotonic() < deadline, "the senders did not pass the budget"
        time.sleep(0.05)
    last, since = sent_bytes(), time.monotonic()
    while sent_bytes() <= BUDGET + ALLOWANCE and time.monotonic() - since < stall:
        assert time.monotonic() < deadline + 120, "the senders neither stopped nor finished"
        time.sleep(0.05)
        if sent_bytes() != last:
            last, since = sent_bytes(), time.monotonic()
    stop.set()


def text_frame(payload):
    """A masked text frame with the all-zero key, so the payload goes as is."""
    n = len(payload)
    if n < 126:
        head = bytes([0x81, 0x80 | n])
    elif n < 65536:
        head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
    return head + b"\0\0\0\0" + payload


class Upstream:
    """Answers every request of every kept-alive connection with the same 32 KiB body."""

    BODY = b"u" * (32 << 10)

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        answer = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(self.BODY)
                  + self.BODY)
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, answer), daemon=True).start()

    @staticmethod
    def _serve(conn, answer):
        data = b""
        with conn:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                data = data.split(b"\r\n\r\n", 1)[1]
                conn.sendall(answer)

    def close(self):
        self.sock.close()


def proxied_client(proxy_port, target, stop, sent):
    """Kept-alive GETs through the proxy until `stop` is set; appends one entry per request sent."""
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=120) as s:
        request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target.split("/")[2])).encode()
        data = b""
        while not stop.is_set():
            s.sendall(request)
            sent.append(1)
            while b"\r\n\r\n" not in data:
                data += s.recv(1 << 20)
            head, data = data.split(b"\r\n\r\n", 1)
            length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0].split(b":")[1])
            while len(data) < length:
                data += s.recv(1 << 20)
            data = data[length:]


class FlowToPage(unittest.TestCase):
    def test_app_texts_wait_for_the_page(self):
        with Host(env=env()) as h:
            port = start(h)
            apps, conns = [], []
            for _ in range(4):
                apps.append(RawApp(port))
                conns.append(opened(h, conns))
            rss = PeakRss(h)
            h.reading.clear()
            pad = "x" * (1 << 20)
            sent = [0] * len(apps)
            stop = threading.Event()

            def send(k):
                while not stop.is_set():
                    apps[k].sock.sendall(text_frame(json.dumps({"t": "log", "n": sent[k], "pad": pad}).encode()))
                    sent[k] += 1

            senders = [threading.Thread(target=send, args=(k,), daemon=True) for k in range(len(apps))]
            for s in senders:
                s.start()
            load_until_held(lambda: sum(sent) * len(pad), stop)
            growth = rss.growth()
            h.reading.set()
            for s in senders:
                s.join(60)
                self.assertFalse(s.is_alive())
            self.assertGreater(sum(sent) * len(pad), BUDGET, "the apps sent too little to fill the budget")
            self.assertLess(growth, ALLOWANCE, "memory grew by %d bytes" % growth)
            # Every text arrives, in the order each app sent it.
            for conn, count in zip(conns, sent):
                h.wait_for(lambda m: m.get("event") == "vx-message" and m["payload"]["conn"] == conn
                           and json.loads(m["payload"]["text"])["n"] == count - 1, timeout=120)
                numbers = [json.loads(m["payload"]["text"])["n"] for m in h.events("vx-message")
                           if m["payload"]["conn"] == conn]
                self.assertEqual(numbers, list(range(count)))
            for app in apps:
                app.close()

    def test_proxied_requests_wait_for_the_page(self):
        up = Upstream()
        try:
            with Host(env=env()) as h:
                proxy_port = free_port()
                h.value("proxy_configure", config(proxy_port))
                rss = PeakRss(h)
                h.reading.clear()
                stop = threading.Event()
                sent = []
                target = "http://127.0.0.1:%d/load" % up.port
                clients = [threading.Thread(target=proxied_client, args=(proxy_port, target, stop, sent),
                                            daemon=True) for _ in range(16)]
                for c in clients:
                    c.start()
                load_until_held(lambda: len(sent) * len(Upstream.BODY), stop)
                growth = rss.growth()
                h.reading.set()
                for c in clients:
                    c.join(120)
                    self.assertFalse(c.is_alive())
                count = len(sent)
                self.assertGreater(count * len(Upstream.BODY), BUDGET, "too little traffic to fill the budget")
                self.assertLess(growth, ALLOWANCE, "memory grew by %d bytes" % growth)

                # Every exchange's records arrive, net.start before net.end.
                started, ends = set(), []
                seen = 0
                end_by = time.monotonic() + 120
                while len(ends) < count:
                    for _, m in h.messages[seen:]:
                        if m.get("event") != "vx-message":
                            continue
                        record = json.loads(m["payload"]["text"])
                        if record.get("t") == "net.start":
                            started.add(record["id"])
                        elif record.get("t") == "net.end":
                            self.assertIn(record["id"], started, "net.end before its net.start")
                            ends.append(record["id"])
                    seen = len(h.messages)
                    if len(ends) < count:
                        h._pump(max(1.0, end_by - time.monotonic()))
                self.assertEqual(len(ends), count)
                self.assertEqual(len(set(ends)), count)
        finally:
            up.close()


if __name__ == "__main__":
    unittest.main()
