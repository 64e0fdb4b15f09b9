"""Download and verification of a 100 MB update by vantrix-host, beside curl fetching the
same file from the same fake download site in the same run: the rate of each and how far
the host's resident memory grows while it installs. The site runs in a process of its own,
so that this one's work while the host installs (reading its events, watching its memory)
does not slow the site for one side only."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
import hostlib  # noqa: E402
from update_site import FILE_PATH, MANIFEST_PATH  # noqa: E402

SIZE = int(os.environ.get("VX_BENCH_UPDATE_BYTES", str(100 * 1000 * 1000)))
MB = 1e6


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Site:
    """tests/fakes/update_site.py as a program, serving from `folder`."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "fakes", "update_site.py"), folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.base = "https://localhost:%d" % int(self.proc.stdout.readline())
        self.endpoint = self.base + MANIFEST_PATH % "linux"
        self.cert = os.path.join(folder, "localhost.crt")

    def publish(self, **args):
        request = urllib.request.Request(self.base + "/_control", data=json.dumps(args).encode(), method="PUT")
        urllib.request.urlopen(request, context=ssl.create_default_context(cafile=self.cert), timeout=60).close()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def curl_seconds(site, cert):
    start = time.monotonic()
    subprocess.run(["curl", "-sS", "--fail", "--cacert", cert, "-o", os.devnull, site.base + FILE_PATH], check=True)
    return time.monotonic() - start


def host_seconds(site, cert, folder):
    program = os.path.join(folder, "vantrix")
    with hostlib.Host(env={"SSL_CERT_FILE": cert},
                      args=["--update-endpoint", site.endpoint, "--install-path", program]) as h:
        ok, found = h.call("shell:update_check", {"timeoutMs": 20000})
        assert ok and found, found
        before = rss_kb(h.proc.pid)
        peak = [before]
        done = threading.Event()

        def watch():
            while not done.wait(0.02):
                peak[0] = max(peak[0], rss_kb(h.proc.pid))

        threading.Thread(target=watch, daemon=True).start()
        start = time.monotonic()
        call = h.start("shell:update_install")
        h.wait_for(lambda m: m.get("event") == "update-progress" and m["payload"]["kind"] == "Finished", timeout=600)
        verified = time.monotonic() - start
        answer = h.answer(call, timeout=600)
        seconds = time.monotonic() - start
        done.set()
        assert answer["ok"], answer
        assert os.path.getsize(program) == SIZE
        return verified, seconds - verified, (peak[0] - before) / 1024


def main():
    hostlib.HOST = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="vx-bench-update-") as folder:
        site = Site(folder)
        try:
            site.publish(version="99.0.0", payload={"size": SIZE}, step=1 << 18)
            # Each side's best of two, taken in turn, so that the machine's load changing
            # during the run weighs on both alike.
            curls, hosts = [], []
            for _ in range(2):
                curls.append(curl_seconds(site, site.cert))
                hosts.append(host_seconds(site, site.cert, folder))
            curl = min(curls)
            host, install, _ = min(hosts)
            grown = max(h[2] for h in hosts)
        finally:
            site.close()
    ratio = curl / host
    print("update %d MB: vantrix-host downloads and verifies at %.1f MB/s, curl downloads at %.1f MB/s from the same "
          "site: %.0f %% of curl; then flushing and replacing the program took %.2f s; resident memory grew %.1f MB "
          "while installing" % (SIZE / MB, SIZE / MB / host, SIZE / MB / curl, ratio * 100, install, grown))
    if ratio < 0.8 or grown >= 16:
        print("update: below the mark (at least 80 % of curl, memory growth under 16 MB)")
        sys.exit(1)


if __name__ == "__main__":
    main()
