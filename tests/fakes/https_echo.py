"""An HTTPS server on 127.0.0.1 for "localhost" and 127.0.0.1: every GET is answered "secure <path>".

usage: https_echo.py CA_OUT   (writes its authority's PEM there, prints {"port": N}, serves until stdin ends)"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
from certs import write_server_chain  # noqa: E402
from tlsfix import SecureEcho  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as d:
        chain = os.path.join(d, "chain.pem")
        write_server_chain(["localhost"], chain, sys.argv[1])
        echo = SecureEcho(chain)
    print(json.dumps({"port": echo.port}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
