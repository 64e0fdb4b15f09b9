"""The device server's mDNS/DNS-SD announcement, resolved by python3-zeroconf.

Runs itself again inside a network and host-name namespace of its own, so that the
multicast stays on that namespace's loopback and the computer name is one we chose."""
import os
import socket
import subprocess
import sys
import unittest

NAME = "Vx Test.lab"  # a space and a dot: the instance keeps both, the host name only the dot
INNER = "VX_MDNS_INNER"


class Announcement(unittest.TestCase):
    def test_zeroconf_resolves_service_port_and_txt(self):
        setup = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
                 "exec %s %s" % (sys.executable, os.path.abspath(__file__)))
        run = subprocess.run(["unshare", "-n", "-u", "sh", "-c", setup], env=dict(os.environ, **{INNER: "1"}),
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


def inner():
    from zeroconf import ServiceBrowser, ServiceListener, Zeroconf
    from hostlib import Host
    import threading

    socket.sethostname(NAME)
    kind = "_vantrix._tcp.local."
    instance = NAME + "." + kind
    with Host() as h:
        assert h.value("start_server", {"port": 9797}) == {"ok": True, "text": "", "port": 9797}
        zc = Zeroconf(interfaces=["127.0.0.1"])
        try:
            found = threading.Event()
            names = []

            class Listener(ServiceListener):
                def add_service(self, zc, type_, name):
                    names.append(name)
                    found.set()

                def update_service(self, zc, type_, name):
                    pass

                def remove_service(self, zc, type_, name):
                    pass

            browser = ServiceBrowser(zc, kind, Listener())
            assert found.wait(10), "no service found"
            browser.cancel()
            assert names == [instance], names

            info = zc.get_service_info(kind, instance, timeout=5000)
            assert info is not None, "not resolved"
            assert info.port == 9797, info.port
            assert info.properties == {b"app": b"vantrix"}, info.properties
            assert info.server == "Vx-Test.lab.local.", info.server
            assert "127.0.0.1" in info.parsed_addresses(), info.parsed_addresses()
        finally:
            zc.close()
        # A second start answers the stored status and announces nothing new.
        assert h.value("start_server", {"port": 9798})["port"] == 9797


if __name__ == "__main__":
    if os.environ.get(INNER):
        inner()
    else:
        unittest.main()
