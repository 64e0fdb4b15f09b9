"""What an app's text costs the device server: memory a small multiple of the text's size,
whatever its shape, and the connection goes on."""
import os
import unittest

from hostlib import Host
from serverlib import dumps, feed, opened, start
from test_secure_channel import Apps

SIZE = 20 << 20


def nested_arrays(size):
    """[ then arrays 1,023 deep, side by side: the deepest text the core reads as JSON."""
    unit = "[" * 1023 + "]" * 1023
    return "[" + ",".join([unit] * (size // (len(unit) + 1))) + "]"


def empty_objects(size):
    return "[" + ",".join(["{}"] * (size // 3)) + "]"


def env():
    # A quarantine far below the texts' size, so that AddressSanitizer recycles what is freed
    # and the peak shows what the host holds rather than what the sanitizer keeps back.
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}


def peak_rss(host):
    """The most memory the host has held resident since it started, in bytes."""
    with open("/proc/%d/status" % host.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


class TextCosts(unittest.TestCase):
    def test_a_large_text_costs_under_four_times_its_size(self):
        apps = Apps(self)
        for name, make in [("nested arrays", nested_arrays), ("empty objects", empty_objects)]:
            with self.subTest(name), Host(env=env()) as h:
                port = start(h)
                ws = apps.connect(port)
                conn = opened(h)
                apps.send(ws, dumps({"t": "log", "i": 0}))
                h.wait_for(lambda m: len(feed(h, conn)) == 1)
                idle = peak_rss(h)

                text = make(SIZE)
                apps.send(ws, text)
                apps.send(ws, dumps({"t": "log", "i": 1}))  # the connection's next message
                h.wait_for(lambda m: len(feed(h, conn)) == 3, timeout=120)
                grown = peak_rss(h) - idle
                self.assertEqual(feed(h, conn)[1:], [text, dumps({"t": "log", "i": 1})])
                self.assertLess(grown, 4 * len(text), "%d MiB for a text of %d MiB" % (grown >> 20, len(text) >> 20))
                self.assertEqual(h.events("vx-close"), [])


if __name__ == "__main__":
    unittest.main()
