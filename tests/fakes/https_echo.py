"""An HTTPS server on 127.0.0.1 for "localhost" and 127.0.0.1: every GET is answered "secure <path>".

usage: https_echo.py CA_OUT   (writes its authority's PEM there, prints {"port": N}, serves until stdin ends)"""
import http.server
import json
import sys
import threading

from certs import server_context


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"secure " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    srv.socket = server_context(["localhost"], sys.argv[1]).wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({"port": srv.server_address[1]}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
