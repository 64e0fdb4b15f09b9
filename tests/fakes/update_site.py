"""A stand-in for the maker's download site, on 127.0.0.1 over TLS, signing with the test key.

As a module: UpdateSite(cert, key) serves the manifest at /downloads/updates/<platform>/latest.json
and the published file at /files/update.bin; publish() signs a version the way a release is
signed, and the fields after it choose how the file is served (for the failure tests).
As a program (end-to-end tests): `update_site.py DIR` writes DIR/localhost.crt, prints the port,
takes PUT /_control with publish()'s arguments as JSON (payload: {"size": N}; corrupt: serve
other bytes of that size) and ends at
the end of its input."""
import base64
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time

from cryptography.hazmat.primitives import serialization

from tls_files import self_signed

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_PATH = "/downloads/updates/%s/latest.json"
FILE_PATH = "/files/update.bin"


def signing_key():
    with open(os.path.join(HERE, "update_signing_test.key"), "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def signed_message(platform, version, size, sha256):
    return ("vantrix-update\n%s\n%s\n%d\n%s" % (platform, version, size, sha256)).encode()


def payload_of(size):
    """Deterministic bytes that are not all alike, so a misplaced piece changes the hash."""
    block = hashlib.sha256(b"vantrix test update").digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


class UpdateSite:
    def __init__(self, cert, key):
        self.platform = "linux"
        self.manifest = b"{}"
        self.manifest_stall = 0
        self.payload = b""
        self.serve = {}
        self.hits = {}
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_PUT(self):
                length = min(int(self.headers.get("Content-Length", "0")), 1 << 16)
                if self.path != "/_control":
                    return self._send(404, b"")
                args = json.loads(self.rfile.read(length))
                args["payload"] = payload_of(args.pop("payload")["size"])
                if args.pop("corrupt", False):
                    args["body"] = args["payload"][::-1]
                site.publish(**args)
                self._send(204, b"")

            def do_GET(self):
                with site.lock:
                    site.hits[self.path] = site.hits.get(self.path, 0) + 1
                try:
                    if self.path == MANIFEST_PATH % site.platform:
                        if site.manifest_stall:
                            time.sleep(site.manifest_stall)
                        return self._send(200, site.manifest, "application/json")
                    if self.path == FILE_PATH:
                        return self._file()
                    self._send(404, b"not here")
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass  # the client gave up

            def _send(self, status, body, kind="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _file(self):
                s = site.serve
                body = s.get("body", site.payload)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if s.get("length", True):
                    self.send_header("Content-Length", str(s.get("announce", len(body))))
                else:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                cut = s.get("cut", len(body))
                step = s.get("step", 1 << 16)
                for i in range(0, cut, step):
                    self.wfile.write(body[i:min(i + step, cut)])
                    if s.get("delay"):
                        time.sleep(s["delay"])
                if s.get("stall"):
                    time.sleep(s["stall"])
                if cut < len(body):
                    self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.base = "https://localhost:%d" % self.port
        self.endpoint = self.base + MANIFEST_PATH % self.platform
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def publish(self, version, payload, notes="", date="", signed=None, url=None, manifest=None,
                manifest_stall=0, **serve):
        """Offers `payload` as `version`, signed over `signed` (fields that differ from the
        manifest's: platform, version, size, sha256). `manifest` changes fields after signing
        (or replaces the whole text); `manifest_stall` delays its answer by so many seconds;
        `serve` chooses how the file goes out: length (send Content-Length), announce
        (that length instead), body (other bytes), cut (close after so many), step, delay and
        stall (seconds)."""
        sha = hashlib.sha256(payload).hexdigest()
        fields = {"platform": self.platform, "version": version, "size": len(payload), "sha256": sha}
        fields.update(signed or {})
        sig = signing_key().sign(signed_message(fields["platform"], fields["version"], fields["size"],
                                                fields["sha256"]))
        doc = {"version": version, "notes": notes, "pub_date": date, "url": url or self.base + FILE_PATH,
               "size": len(payload), "sha256": sha, "signature": base64.b64encode(sig).decode()}
        if isinstance(manifest, bytes):
            self.manifest = manifest
        else:
            doc.update(manifest or {})
            self.manifest = json.dumps(doc).encode()
        self.manifest_stall = manifest_stall
        self.payload = payload
        self.serve = serve

    def count(self, path):
        with self.lock:
            return self.hits.get(path, 0)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    site = UpdateSite(*self_signed(sys.argv[1]))
    print(site.port, flush=True)
    sys.stdin.read()
    site.close()
