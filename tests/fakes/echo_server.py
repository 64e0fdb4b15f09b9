"""An HTTP echo server for end-to-end tests: 127.0.0.1 on a free port, printed on the first line.

Every request is answered 200 with a JSON body {"method", "path", "headers": [[name, value], ...], "body"}.
It serves until its standard input ends."""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 1 << 20


class Echo(BaseHTTPRequestHandler):
    def answer(self):
        n = min(int(self.headers.get("Content-Length") or 0), MAX_BODY)
        body = self.rfile.read(n).decode("utf-8", "replace")
        out = json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items()), "body": body}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_PROPFIND = answer

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Echo)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
