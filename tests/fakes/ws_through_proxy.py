"""A WebSocket client that reaches a loopback echo server through the proxy.

    ws_through_proxy.py PROXY_PORT

Starts an echo server on a free loopback port, opens a CONNECT tunnel through
the proxy to it, sends "hello" and {"n":1}, reads both echoes and closes.
Prints one JSON line {"url": ..., "echoes": [...]} when done.
"""
import asyncio
import json
import socket
import sys

import websockets


async def echo(ws, path):
    async for msg in ws:
        await ws.send(msg)


def tunnel(proxy_port, target):
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    s.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target.encode(), target.encode()))
    head = b""
    while not head.endswith(b"\r\n\r\n") and len(head) < 4096:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    if not head.startswith(b"HTTP/1.1 200"):
        raise SystemExit("the proxy refused the tunnel: %r" % head)
    s.setblocking(False)
    return s


async def main(proxy_port):
    server = await websockets.serve(echo, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    url = "ws://127.0.0.1:%d/chat" % port
    echoes = []
    async with websockets.connect(url, sock=tunnel(proxy_port, "127.0.0.1:%d" % port), open_timeout=10) as ws:
        for msg in ("hello", '{"n":1}'):
            await ws.send(msg)
            echoes.append(await asyncio.wait_for(ws.recv(), 10))
    server.close()
    await server.wait_closed()
    print(json.dumps({"url": url, "echoes": echoes}), flush=True)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1])))
