#!/usr/bin/python3
"""Prints the secure-channel known-answer vectors as one JSON object.

Computed with python3-cryptography from the protocol's definition alone, so the core's
own code never produces the values it is checked against. The installation's side is
computed here; the app's side is the reference peer's, which checks the reply too."""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey

sys.dont_write_bytecode = True  # run from the unit tests: leave no cache in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from secure_app import RAW, AppPeer, b64, compact, seal_frame, session_keys, transcript  # noqa: E402


def main():
    seed = bytes(range(32))
    device = Ed25519PrivateKey.from_private_bytes(seed)
    pk = b64(device.public_key().public_bytes(*RAW))
    claims = compact({"typ": "vxcert", "pk": pk, "exp": 1893456000000}).encode()
    token = base64.urlsafe_b64encode(claims).decode().rstrip("=") + ".c2lnbmF0dXJlLW5vdC1jaGVja2Vk"

    own_secret = bytes(range(0x80, 0xA0))
    app = AppPeer(secret=bytes(range(0x40, 0x60)), n=bytes(range(0xC0, 0xD0)))
    own = X25519PrivateKey.from_private_bytes(own_secret)
    own_epk = own.public_key().public_bytes(*RAW)

    t = transcript(app.epk, app.n, own_epk, token)
    shared = own.exchange(X25519PublicKey.from_public_bytes(app.epk))
    to_device, to_app = session_keys(shared, app.n, t)
    sec_cert = compact({"cert": token, "epk": b64(own_epk), "sig": b64(device.sign(t)), "t": "sec.cert", "v": 1})
    assert app.accept(sec_cert, pk) == token and (app.to_device, app.to_app) == (to_device, to_app)

    hello = '{"t":"hello","app":"demo"}'
    sends = ['{"t":"cmd","path":"a/b","name":"caf\u00e9"}', "x"]
    hello0 = app.seal(hello)
    tampered = json.loads(hello0)
    sealed = bytearray(base64.b64decode(tampered["c"]))
    sealed[0] ^= 1
    tampered["c"] = b64(bytes(sealed))
    frames = [seal_frame(to_app, i, s.encode()) for i, s in enumerate(sends)]
    assert [app.open(f) for f in frames] == sends
    print(json.dumps({
        "seed": b64(seed),
        "public_key": pk,
        "token": token,
        "own_secret": b64(own_secret),
        "sec_init": app.init_text(),
        "sec_cert": sec_cert,
        "transcript": b64(t),
        "receive_key": b64(to_device),
        "send_key": b64(to_app),
        "hello": hello,
        "app_frames": {
            "hello0": hello0,
            "hello1": app.seal(hello, counter=1),
            "second1": app.seal("not json, still relayed", counter=1),
            "tampered": compact(tampered),
            "bad_utf8": app.seal(b"\xff\xfe", counter=0),
        },
        "sends": [{"text": s, "frame": f} for s, f in zip(sends, frames)],
    }))


if __name__ == "__main__":
    main()
