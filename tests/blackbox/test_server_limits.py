"""Limits of app connections: the upgrade time-out and the outgoing queue cap."""
import socket
import time
import unittest

from hostlib import Host
from serverlib import RawApp, dumps, opened, start


class Handshake(unittest.TestCase):
    def test_an_unfinished_upgrade_is_dropped_after_30_seconds(self):
        with Host() as h:
            port = start(h)
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # never finished
                start_time = time.monotonic()
                s.settimeout(45)
                try:
                    while s.recv(4096):
                        pass
                except ConnectionResetError:
                    pass
                waited = time.monotonic() - start_time
            self.assertGreater(waited, 25)
            self.assertLess(waited, 40)
            self.assertEqual(h.events("vx-open"), [])


class SlowApps(unittest.TestCase):
    def test_an_app_that_never_reads_is_closed_at_the_queue_cap(self):
        with Host() as h:
            port = start(h)
            app = RawApp(port)
            app.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            conn = opened(h)
            text = dumps({"t": "big", "s": "x" * (1 << 20)})
            answers = []
            for _ in range(200):  # 200 MiB offered, far beyond what the queue keeps
                answers.append(h.value("send", {"conn": conn, "text": text}, timeout=30))
                if not answers[-1]:
                    break
            self.assertFalse(answers[-1])
            self.assertTrue(all(answers[:-1]))
            self.assertGreater(len(answers), 100)  # the cap is well above a few texts
            h.wait_for(lambda m: m.get("event") == "vx-close", timeout=30)
            self.assertEqual(h.value("send", {"conn": conn, "text": "{}"}), False)
            app.close()


if __name__ == "__main__":
    unittest.main()
