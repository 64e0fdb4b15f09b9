"""Round trips through the MCP endpoint (request -> mcp-request -> mcp_reply -> answer) for
tools/call-sized messages, beside two baselines measured in the same run: the endpoint's own
answer without a relay (DELETE) and a bare loopback HTTP server written in Python."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROUNDS = int(os.environ.get("VX_BENCH_ROUNDS", "2000"))
WARMUP = 100
TOKEN = "b" * 48
CALL = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                   "params": {"name": "list_requests", "arguments": {"limit": 50, "filter": "api/v1"}}}).encode()
ANSWER = {"jsonrpc": "2.0", "id": 1,
          "result": {"content": [{"type": "text", "text": json.dumps([{"id": "p%d" % i, "method": "GET",
                                                                        "url": "https://example.test/api/v1/items/%d" % i,
                                                                        "status": 200, "ms": 12} for i in range(40)])}]}}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def round_trip(port, data):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(data)
        while s.recv(65536):
            pass


def request(port, method, body):
    return (("%s /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n"
             "Content-Length: %d\r\nConnection: close\r\n\r\n") % (method, port, TOKEN, len(body))).encode() + body


def measure(name, port, data):
    for _ in range(WARMUP):
        round_trip(port, data)
    times = []
    start = time.perf_counter()
    for _ in range(ROUNDS):
        t = time.perf_counter()
        round_trip(port, data)
        times.append(time.perf_counter() - t)
    total = time.perf_counter() - start
    times.sort()
    rate = ROUNDS / total
    print("%-44s %7.0f round trips/s  p50 %6.3f ms  p99 %6.3f ms" %
          (name, rate, times[len(times) // 2] * 1e3, times[int(len(times) * 0.99)] * 1e3))
    return rate


class Page:
    """The page's side: answers every mcp-request at once with a tools/call-sized result."""

    def __init__(self, host):
        self.host = host
        self.next_id = 1000
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def call(self, cmd, args):
        with self.lock:
            self.next_id += 1
            self.host.stdin.write((json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n").encode())
            self.host.stdin.flush()

    def run(self):
        for line in self.host.stdout:
            msg = json.loads(line)
            if msg.get("event") == "mcp-request":
                self.call("mcp_reply", {"id": msg["payload"]["id"], "message": ANSWER})


def bare_server(answer_body):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(128)
    answer = ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
              % len(answer_body)).encode() + answer_body

    def serve():
        while True:
            conn, _ = server.accept()
            data = b""
            while b"\r\n\r\n" not in data:
                data += conn.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
            while len(body) < length:
                body += conn.recv(65536)
            conn.sendall(answer)
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return server.getsockname()[1]


def main():
    host_binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vx-bench-") as appdata:
        env = dict(os.environ, APPDATA=appdata)
        host = subprocess.Popen([host_binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        port = free_port()
        page = Page(host)
        page.call("mcp_configure", {"enabled": True, "port": port, "token": TOKEN})
        time.sleep(0.5)
        answer_size = len(json.dumps(ANSWER, separators=(",", ":")))
        print("tools/call request %d bytes, answer %d bytes, %d round trips each" % (len(CALL), answer_size, ROUNDS))
        relay = measure("endpoint -> mcp-request -> mcp_reply", port, request(port, "POST", CALL))
        measure("endpoint without relay (DELETE)", port, request(port, "DELETE", b""))
        bare = measure("bare loopback HTTP (Python server)", bare_server(b"x" * answer_size),
                       request(port, "POST", CALL))
        print("relay / bare loopback: %.2f" % (relay / bare))
        host.stdin.close()
        host.wait(timeout=10)


if __name__ == "__main__":
    main()
