"""The maker's statistics endpoint on loopback, over TLS, with CORS headers.

Prints {"port": N}, then one line per request: {"method", "path", "contentType", "body"}; answers each
request with the status read from the next line of stdin (so a test can hold an answer). Ends with stdin."""
import http.server
import json
import sys
import threading

from certs import server_context

lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_OPTIONS(self):
        # Not expected: a text/plain POST needs no preflight. Recorded so a test would see it.
        print(json.dumps({"method": "OPTIONS", "path": self.path}), flush=True)
        self._answer(204)

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            print(json.dumps({"method": "POST", "path": self.path, "contentType": self.headers.get("Content-Type"),
                              "body": body}), flush=True)
            line = sys.stdin.readline()
        if not line:
            return
        self._answer(int(line))


def main():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    srv.socket = server_context(["api.vantrix.invalid"]).wrap_socket(srv.socket, server_side=True)
    print(json.dumps({"port": srv.server_address[1]}), flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
