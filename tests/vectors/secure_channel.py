#!/usr/bin/python3
"""Prints the secure-channel known-answer vectors as one JSON object.

Computed here with python3-cryptography from the protocol's definition alone, so the
core's own code never produces the values it is checked against."""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LABEL = b"vantrix-sec-v1"
RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def b64(data):
    return base64.b64encode(data).decode()


def nonce(counter):
    return b"\0\0\0\0" + counter.to_bytes(8, "big")


def frame(key, counter, plaintext):
    sealed = ChaCha20Poly1305(key).encrypt(nonce(counter), plaintext, None)
    return json.dumps({"c": b64(sealed), "t": "enc"}, separators=(",", ":"))


def main():
    seed = bytes(range(32))
    device = Ed25519PrivateKey.from_private_bytes(seed)
    pk = b64(device.public_key().public_bytes(*RAW))
    claims = json.dumps({"typ": "vxcert", "pk": pk, "exp": 1893456000000}, separators=(",", ":")).encode()
    token = base64.urlsafe_b64encode(claims).decode().rstrip("=") + ".c2lnbmF0dXJlLW5vdC1jaGVja2Vk"

    app_secret = bytes(range(0x40, 0x60))
    own_secret = bytes(range(0x80, 0xA0))
    n = bytes(range(0xC0, 0xD0))
    app = X25519PrivateKey.from_private_bytes(app_secret)
    own = X25519PrivateKey.from_private_bytes(own_secret)
    app_epk = app.public_key().public_bytes(*RAW)
    own_epk = own.public_key().public_bytes(*RAW)

    transcript = LABEL + app_epk + n + own_epk + token.encode()
    sig = device.sign(transcript)
    shared = app.exchange(own.public_key())
    okm = HKDF(hashes.SHA256(), 64, salt=n, info=LABEL + hashlib.sha256(transcript).digest()).derive(shared)
    to_device, to_app = okm[:32], okm[32:]

    sec_init = json.dumps({"t": "sec.init", "v": 1, "epk": b64(app_epk), "n": b64(n)}, separators=(",", ":"))
    sec_cert = json.dumps({"cert": token, "epk": b64(own_epk), "sig": b64(sig), "t": "sec.cert", "v": 1},
                          separators=(",", ":"))
    hello = '{"t":"hello","app":"demo"}'
    sends = ['{"t":"cmd","path":"a/b","name":"caf\u00e9"}', "x"]
    hello0 = frame(to_device, 0, hello.encode())
    tampered = json.loads(hello0)
    sealed = bytearray(base64.b64decode(tampered["c"]))
    sealed[0] ^= 1
    tampered["c"] = b64(bytes(sealed))
    print(json.dumps({
        "seed": b64(seed),
        "public_key": pk,
        "token": token,
        "own_secret": b64(own_secret),
        "sec_init": sec_init,
        "sec_cert": sec_cert,
        "transcript": b64(transcript),
        "receive_key": b64(to_device),
        "send_key": b64(to_app),
        "hello": hello,
        "app_frames": {
            "hello0": hello0,
            "hello1": frame(to_device, 1, hello.encode()),
            "second1": frame(to_device, 1, b"not json, still relayed"),
            "tampered": json.dumps(tampered, separators=(",", ":")),
            "bad_utf8": frame(to_device, 0, b"\xff\xfe"),
        },
        "sends": [{"text": s, "frame": frame(to_app, i, s.encode())} for i, s in enumerate(sends)],
    }))


if __name__ == "__main__":
    main()
