"""A fake app for end-to-end tests: a plain (unencrypted) device connection.

    fake_app.py [PORT]     (default 9797, always 127.0.0.1)

Each line read from stdin is sent as one text message, exactly as given.
Each text received is written to stdout as one JSON line {"recv": text};
{"open": true} is written once connected. End of input closes the connection.
"""
import asyncio
import json
import sys
import threading

import websockets

# Big enough for a record carrying a body of 20 MB and more, written escaped.
MAX_LINE = 48 << 20


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def main(port):
    loop = asyncio.get_running_loop()
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line.rstrip("\n")[:MAX_LINE])
        loop.call_soon_threadsafe(lines.put_nowait, None)

    async with websockets.connect("ws://127.0.0.1:%d/" % port, max_size=16 << 20, open_timeout=10) as ws:
        emit({"open": True})
        threading.Thread(target=read_stdin, daemon=True).start()

        async def receive():
            async for msg in ws:
                if isinstance(msg, str):
                    emit({"recv": msg})

        reader = asyncio.ensure_future(receive())
        while True:
            line = await lines.get()
            if line is None:
                break
            await ws.send(line)
        reader.cancel()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 9797))
