"""What a peer's text costs: memory a small multiple of the text's size, whatever its shape,
for an app's text to the device server and an assistant's request to the MCP endpoint."""
import json
import os
import unittest

from hostlib import Host
from mcp_support import InBackground, body_json, configure, exchange, free_port, next_request, reply, request
from serverlib import dumps, feed, opened, start
from test_secure_channel import Apps

SIZE = 20 << 20
BODY = 4 << 20  # the largest body the MCP endpoint reads


def nested_arrays(size, depth=1023):
    """[ then arrays `depth` deep, side by side: by default the deepest text the core reads."""
    unit = "[" * depth + "]" * depth
    return "[" + ",".join([unit] * (size // (len(unit) + 1))) + "]"


def empty_objects(size):
    return "[" + ",".join(["{}"] * (size // 3)) + "]"


def env():
    # A quarantine far below the texts' size, so that AddressSanitizer recycles what is freed
    # and the peak shows what the host holds rather than what the sanitizer keeps back.
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}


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
                idle = h.rss("VmHWM")

                text = make(SIZE)
                apps.send(ws, text)
                apps.send(ws, dumps({"t": "log", "i": 1}))  # the connection's next message
                h.wait_for(lambda m: len(feed(h, conn)) == 3, timeout=120)
                grown = h.rss("VmHWM") - idle
                self.assertEqual(feed(h, conn)[1:], [text, dumps({"t": "log", "i": 1})])
                self.assertLess(grown, 4 * len(text), "%d MiB for a text of %d MiB" % (grown >> 20, len(text) >> 20))
                self.assertEqual(h.events("vx-close"), [])


    def test_a_large_request_body_costs_a_small_multiple_of_its_size(self):
        # Within what the test's own JSON reader follows: the page's side reads the message.
        nested = lambda size: nested_arrays(size, depth=200)
        for name, make in [("nested arrays", nested), ("empty objects", empty_objects)]:
            with self.subTest(name), Host(env=env()) as h:
                port = free_port()
                self.assertTrue(configure(h, True, port)["running"])
                small = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "ping"}).encode()
                before = InBackground(exchange, port, request(port, small))
                first = next_request(h)["id"]
                reply(h, first, {"id": 0})
                self.assertEqual(body_json(before.result()), {"id": 0})
                idle = h.rss("VmHWM")

                body = ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":%s}' % make(BODY - 64)).encode()
                pending = InBackground(exchange, port, request(port, body))
                relayed = next_request(h, after=first, timeout=60)
                self.assertEqual(relayed["message"], json.loads(body))
                reply(h, relayed["id"], {"id": 1, "result": "done"})
                self.assertEqual(body_json(pending.result(timeout=60)), {"id": 1, "result": "done"})
                grown = h.rss("VmHWM") - idle
                # The body, what it is written as and the event each count once; the reads'
                # growing buffers and the host's writer add their own copies.
                self.assertLess(grown, 8 * len(body), "%d MiB for a body of %d MiB" % (grown >> 20, len(body) >> 20))


if __name__ == "__main__":
    unittest.main()
