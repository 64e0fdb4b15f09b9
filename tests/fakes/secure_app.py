"""A fake app's side of the secure channel, written from the protocol alone (python3-cryptography).

Used by the known-answer vectors and by black-box tests that talk to the device server:
    peer = AppPeer()
    ws.send(peer.init_text())
    peer.accept(ws.recv(), device_public_key_b64)   # checks the reply and its signature
    ws.send(peer.seal('{"t":"hello"}')); peer.open(ws.recv())
"""
import base64
import hashlib
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LABEL = b"vantrix-sec-v1"
RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def b64(data):
    return base64.b64encode(data).decode()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def nonce(counter):
    return b"\0\0\0\0" + counter.to_bytes(8, "big")


def seal_frame(key, counter, plaintext):
    return compact({"c": b64(ChaCha20Poly1305(key).encrypt(nonce(counter), plaintext, None)), "t": "enc"})


def transcript(app_epk, n, own_epk, token):
    return LABEL + app_epk + n + own_epk + token.encode()


def session_keys(shared, n, transcript_bytes):
    """(app -> installation key, installation -> app key)."""
    okm = HKDF(hashes.SHA256(), 64, salt=n, info=LABEL + hashlib.sha256(transcript_bytes).digest()).derive(shared)
    return okm[:32], okm[32:]


class AppPeer:
    def __init__(self, secret=None, n=None):
        self.key = X25519PrivateKey.from_private_bytes(secret or os.urandom(32))
        self.epk = self.key.public_key().public_bytes(*RAW)
        self.n = n or os.urandom(16)
        self.send_counter = 0
        self.receive_counter = 0
        self.to_device = self.to_app = None

    def init_text(self):
        return compact({"t": "sec.init", "v": 1, "epk": b64(self.epk), "n": b64(self.n)})

    def accept(self, reply_text, device_public_key_b64):
        """Checks a sec.cert reply; returns the certificate token. Raises ValueError if it is wrong."""
        reply = json.loads(reply_text)
        if list(reply) != ["cert", "epk", "sig", "t", "v"] or reply["t"] != "sec.cert" or reply["v"] != 1:
            raise ValueError("not a sec.cert reply: %r" % reply_text)
        own_epk = base64.b64decode(reply["epk"], validate=True)
        t = transcript(self.epk, self.n, own_epk, reply["cert"])
        device = Ed25519PublicKey.from_public_bytes(base64.b64decode(device_public_key_b64))
        device.verify(base64.b64decode(reply["sig"], validate=True), t)  # raises InvalidSignature
        shared = self.key.exchange(X25519PublicKey.from_public_bytes(own_epk))
        self.to_device, self.to_app = session_keys(shared, self.n, t)
        return reply["cert"]

    def seal(self, text, counter=None):
        """An enc frame for the installation; a given counter leaves the own one as it is."""
        if counter is None:
            counter, self.send_counter = self.send_counter, self.send_counter + 1
        data = text if isinstance(text, bytes) else text.encode()
        return seal_frame(self.to_device, counter, data)

    def open(self, frame_text):
        """The plaintext of the installation's next enc frame (raises if it does not open)."""
        frame = json.loads(frame_text)
        if frame.get("t") != "enc":
            raise ValueError("not an enc frame: %r" % frame_text)
        sealed = base64.b64decode(frame["c"], validate=True)
        plain = ChaCha20Poly1305(self.to_app).decrypt(nonce(self.receive_counter), sealed, None)
        self.receive_counter += 1
        return plain.decode()
