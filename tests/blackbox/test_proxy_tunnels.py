"""CONNECT tunnels: the answers, the first read's three paths, and decrypted HTTPS."""
import datetime
import json
import os
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID

from hostlib import Host
from proxyfix import Upstream, config, free_port
from tlsfix import SecureEcho, make_cert, pem



class Sink:
    """A raw listener that counts accepts and keeps what each connection sent."""

    def __init__(self, reply=b""):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepts = 0
        self.got = []
        self.reply = reply
        self.done = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.accepts += 1
            data = b""
            c.settimeout(10)
            try:
                while True:
                    part = c.recv(65536)
                    if not part:
                        break
                    data += part
                # Our side still sends after the client's half-close.
                c.sendall(self.reply)
            except OSError:
                pass
            c.close()
            self.got.append(data)
            self.done.set()

    def close(self):
        self.sock.close()


def connect(port, target, extra=b""):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target.encode(), target.encode()) + extra)
    head = b""
    while b"\r\n\r\n" not in head:
        part = s.recv(1)
        if not part:
            break
        head += part
    return s, head


def read_all(s):
    out = b""
    while True:
        part = s.recv(65536)
        if not part:
            return out
        out += part


def client_hello(server_name):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out, server_hostname=server_name)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return out.read()


class Tunnels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="vx-tunnel-")
        # A TLS server with a certificate of its own: relayed tunnels show it.
        key, cert = make_cert("Relay Target")
        cls.target_cert = cert
        chain = os.path.join(cls.dir.name, "target.pem")
        with open(chain, "wb") as f:
            f.write(pem(cert) + pem(key))
        cls.target_port = free_port()
        cls.s_server = subprocess.Popen(
            ["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % cls.target_port, "-cert", chain,
             "-www"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", cls.target_port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.s_server.kill()
        cls.s_server.wait()
        cls.dir.cleanup()

    def start(self, h, ssl_mode="all", hosts=()):
        port = free_port()
        status = h.value("proxy_configure", config(port, ssl=ssl_mode, hosts=hosts))
        return port, status

    def peer_cert(self, port, sni, target=None):
        """The certificate a TLS client sees through a tunnel to the s_server."""
        s, head = connect(port, target or "127.0.0.1:%d" % self.target_port)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        with ctx.wrap_socket(s, server_hostname=sni) as t:
            return x509.load_der_x509_certificate(t.getpeercert(binary_form=True)), t.selected_alpn_protocol()

    def test_connect_answers(self):
        with Host() as h:
            port, _ = self.start(h)
            s, head = connect(port, "/foo")
            self.assertEqual(head, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            self.assertEqual(read_all(s), b"")
            sink = Sink()
            s, head = connect(port, "127.0.0.1:%d" % sink.port)
            self.assertEqual(head, b"HTTP/1.1 200 OK\r\n\r\n")
            s.close()
            sink.close()

    def test_plain_http_in_tunnel_is_served(self):
        with Host() as h, Upstream() as up:
            port, _ = self.start(h, "list", [])
            s, _ = connect(port, "127.0.0.1:%d" % up.port)
            s.sendall(b"GET /t HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            reply = read_all(s)
            self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply)
            self.assertIn(b'"path": "/t"', reply)

    def test_other_bytes_are_relayed_with_half_close(self):
        cases = [
            ("post", [b"POST /t HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"]),
            ("split GET", [b"GE", b"T /t HTTP/1.1\r\nHost: x\r\n\r\n"]),
            ("one byte", [b"\x16", b"\x03\x01\x00\x05hello"]),
            ("nothing", []),
        ]
        with Host() as h:
            port, _ = self.start(h, "all")
            for name, pieces in cases:
                with self.subTest(name):
                    sink = Sink(reply=b"answer after half-close")
                    s, _ = connect(port, "127.0.0.1:%d" % sink.port)
                    for piece in pieces:
                        s.sendall(piece)
                        time.sleep(0.3)
                    s.shutdown(socket.SHUT_WR)
                    self.assertEqual(read_all(s), b"answer after half-close")
                    self.assertTrue(sink.done.wait(5))
                    self.assertEqual(sink.got, [b"".join(pieces)])
                    sink.close()
            self.assertEqual([e for e in h.events("vx-open")], [])

    def test_hello_is_read_in_mode_off(self):
        hello = client_hello("a.example.com")
        with Host() as h:
            port, _ = self.start(h, "off")
            bad = Sink()
            s, _ = connect(port, "127.0.0.1:%d" % bad.port, b"\x16\x03\x01\x00\x05\xff\xff\xff\xff\xff")
            self.assertEqual(read_all(s), b"")
            self.assertEqual(bad.accepts, 0)
            bad.close()
            good = Sink()
            # Sent along with the CONNECT head: the bytes the head brought count as the first read.
            s, _ = connect(port, "127.0.0.1:%d" % good.port, hello)
            s.shutdown(socket.SHUT_WR)
            read_all(s)
            self.assertTrue(good.done.wait(5))
            self.assertEqual((good.accepts, good.got), (1, [hello]))
            good.close()

    def test_interception_table(self):
        ours, theirs = "Vantrix", "Relay Target"
        cases = [
            ("off", [], "a.example.com", theirs),
            ("all", [], "a.example.com", ours),
            ("LIST", [], "a.example.com", ours),
            ("list", [], "a.example.com", theirs),
            ("list", [" *.Example.COM "], "a.example.com", ours),
            ("list", ["*.example.com"], "example.com.", ours),
            ("list", ["*.example.com"], "badexample.com", theirs),
            ("list", ["", "a.example.com"], "A.Example.com", ours),
            ("list", ["example.com."], "example.com", theirs),
            ("list", ["127.0.0.1"], None, theirs),
            ("list", ["*"], None, ours),
            ("all", [], None, ours),
        ]
        with Host() as h:
            port, _ = self.start(h)
            for mode, hosts, sni, expected in cases:
                with self.subTest(mode=mode, hosts=hosts, sni=sni):
                    h.value("proxy_configure", config(port, ssl=mode, hosts=hosts))
                    cert, _ = self.peer_cert(port, sni)
                    issuer = cert.issuer.rfc4514_string()
                    self.assertIn(expected, issuer)

    def test_leaf_properties_and_cache(self):
        with Host() as h:
            port, status = self.start(h)
            ca = x509.load_pem_x509_certificate(open(status["caPath"], "rb").read())
            before = datetime.datetime.utcnow()
            leaf, alpn = self.peer_cert(port, "a.example.com")
            self.assertEqual(alpn, "http/1.1")
            self.assertEqual(leaf.issuer, ca.subject)
            san = leaf.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
            self.assertEqual(san.get_values_for_type(x509.DNSName), ["a.example.com"])
            self.assertFalse(leaf.extensions.get_extension_for_class(x509.BasicConstraints).value.ca)
            eku = leaf.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
            self.assertEqual(list(eku), [ExtendedKeyUsageOID.SERVER_AUTH])
            self.assertGreater(leaf.serial_number, 0)
            self.assertLess(abs((before - leaf.not_valid_before).total_seconds() - 60), 3)
            self.assertEqual((leaf.not_valid_after - leaf.not_valid_before).days, 365)
            again, _ = self.peer_cert(port, "A.EXAMPLE.COM")
            self.assertEqual(again.serial_number, leaf.serial_number)
            ip_leaf, _ = self.peer_cert(port, None)
            ip_san = ip_leaf.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
            self.assertEqual([str(a) for a in ip_san.get_values_for_type(x509.IPAddress)], ["127.0.0.1"])

            h.value("proxy_regenerate", config(port))
            fresh, _ = self.peer_cert(port, "a.example.com")
            self.assertNotEqual(fresh.serial_number, leaf.serial_number)
            new_ca = x509.load_pem_x509_certificate(open(status["caPath"], "rb").read())
            signed_by = lambda cert, authority: authority.public_key().verify(  # noqa: E731
                cert.signature, cert.tbs_certificate_bytes, ec.ECDSA(cert.signature_hash_algorithm))
            signed_by(fresh, new_ca)
            with self.assertRaises(InvalidSignature):
                signed_by(fresh, ca)

    def test_s_client_sees_the_leaf(self):
        with Host() as h:
            port, status = self.start(h)
            out = subprocess.run(
                ["openssl", "s_client", "-proxy", "127.0.0.1:%d" % port, "-connect",
                 "127.0.0.1:%d" % self.target_port, "-servername", "a.example.com", "-alpn", "h2,http/1.1",
                 "-CAfile", status["caPath"], "-verify_hostname", "a.example.com", "-verify_return_error"],
                input=b"", capture_output=True, timeout=20)
            text = out.stdout.decode(errors="replace")
            self.assertIn("ALPN protocol: http/1.1", text)
            self.assertIn("Verify return code: 0 (ok)", text)

    def localhost_upstream(self, tag):
        """A certificate for localhost: the paths of its trust anchor and of its chain with the key."""
        key, cert = make_cert("localhost", san="localhost")
        anchor = os.path.join(self.dir.name, "anchor-%s.pem" % tag)
        chain = os.path.join(self.dir.name, "up-%s.pem" % tag)
        with open(anchor, "wb") as f:
            f.write(pem(cert))
        with open(chain, "wb") as f:
            f.write(pem(cert) + pem(key))
        return anchor, chain

    def test_decrypted_requests_are_forwarded(self):
        anchor, chain = self.localhost_upstream("echo")

        server = SecureEcho(chain)
        try:
            with Host(trust=anchor) as h:
                port, status = self.start(h)
                url = "https://localhost:%d/p?q=1" % server.port
                out = subprocess.run(["curl", "-sS", "--cacert", status["caPath"], "-x",
                                      "http://127.0.0.1:%d" % port, url, url], capture_output=True, timeout=20)
                self.assertEqual(out.stdout, b"secure /p?q=1secure /p?q=1", out.stderr)
                # Decrypted exchanges are recorded like plain ones, under the https URL.
                def records():
                    return [json.loads(m["payload"]["text"]) for m in h.events("vx-message")]

                h.wait_for(lambda m: sum(r["t"] == "net.end" for r in records()) >= 2)
                starts = [r for r in records() if r["t"] == "net.start"]
                self.assertEqual([r["url"] for r in starts], [url, url])
                self.assertEqual(len({r["id"] for r in starts}), 2)
                ends = [r for r in records() if r["t"] == "net.end"]
                self.assertEqual([(r["status"], r["body"]) for r in ends], [(200, "secure /p?q=1")] * 2)
        finally:
            server.close()

    def test_client_leaving_a_decrypted_idle_body_cancels_at_once(self):
        # A TLS client that leaves sends its close_notify before its end of file.
        anchor, chain = self.localhost_upstream("events")
        up_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        up_ctx.load_cert_chain(chain)
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        up_port = listener.getsockname()[1]
        released = threading.Event()

        def serve():
            conn, _ = listener.accept()
            conn.settimeout(60)
            with up_ctx.wrap_socket(conn, server_side=True) as t:
                got = b""
                while b"\r\n\r\n" not in got:
                    got += t.recv(4096)
                t.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                          b"b\r\ndata: one\n\n\r\n")
                # Holds the body idle far longer than the waits below; only the proxy lets go of it.
                t.settimeout(300)
                try:
                    if t.recv(1) == b"":
                        released.set()
                except socket.timeout:
                    pass
                except OSError:
                    released.set()

        threading.Thread(target=serve, daemon=True).start()
        with Host(trust=anchor) as h:
            port, status = self.start(h)
            url = "https://localhost:%d/events" % up_port
            s, head = connect(port, "localhost:%d" % up_port)
            self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            t = ssl.create_default_context(cafile=status["caPath"]).wrap_socket(s, server_hostname="localhost")
            t.sendall(b"GET /events HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % up_port)
            got = b""
            while b"data: one" not in got:
                got += t.recv(65536)

            def record(pred):
                # Bounded far below the proxy's idle times (two minutes for clients, five for upstreams).
                msg = h.wait_for(lambda m: m.get("event") == "vx-message" and pred(json.loads(m["payload"]["text"])),
                                 60)
                return json.loads(msg["payload"]["text"])

            start = record(lambda r: r["t"] == "net.start" and r["url"] == url)
            t.settimeout(0.2)
            try:
                t.unwrap()  # sends close_notify, then waits for the proxy's, which does not come
            except (OSError, ValueError):
                pass
            t.close()
            end = record(lambda r: r["t"] == "net.end" and r["id"] == start["id"])
            self.assertEqual((end["error"], end["status"]), ("cancelled", 200))
            self.assertTrue(released.wait(60))


if __name__ == "__main__":
    unittest.main()
