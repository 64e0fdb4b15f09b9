"""A stand-in for the maker's certificate service, on 127.0.0.1 only.

Each POST takes the next queued answer (or the default one): an HTTP status, a body
(bytes, str, or a JSON value) and an optional stall before answering. Requests are
recorded as (method, path, headers, body)."""
import http.server
import json
import threading
import time


class CertService:
    def __init__(self, default=(200, {"message": "no answer queued"}), tls=None):
        """tls: (certificate file, key file) to serve https instead of http."""
        self.default = default
        self.answers = []
        self.requests = []
        self.cond = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
                body = self.rfile.read(length)
                with service.cond:
                    # The target as sent: http.server folds a leading "//" in self.path.
                    target = self.requestline.split(" ")[1]
                    service.requests.append((self.command, target, dict(self.headers), body))
                    answer = service.answers.pop(0) if service.answers else service.default
                    service.cond.notify_all()
                status, payload, stall = (tuple(answer) + (0,))[:3]
                if stall:
                    time.sleep(stall)
                if isinstance(payload, bytes):
                    data = payload
                elif isinstance(payload, str):
                    data = payload.encode()
                else:
                    data = json.dumps(payload).encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass  # the client gave up (time-out tests)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        if tls:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            self.base = "https://localhost:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def queue(self, status, payload, stall=0):
        with self.cond:
            self.answers.append((status, payload, stall))

    def wait_requests(self, count, timeout=10.0):
        """Waits until `count` requests have arrived; returns them all."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("service saw %d of %d requests" % (len(self.requests), count))
                self.cond.wait(left)
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
