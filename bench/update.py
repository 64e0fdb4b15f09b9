"""Download and verification of a 100 MB update by vantrix-host, beside curl fetching the
same file from the same fake download site in the same run: the rate of each and how far
the host's resident memory grows while it installs."""
import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
import hostlib  # noqa: E402
from tls_files import self_signed  # noqa: E402
from update_site import FILE_PATH, UpdateSite, payload_of  # noqa: E402

SIZE = int(os.environ.get("VX_BENCH_UPDATE_BYTES", str(100 * 1000 * 1000)))
MB = 1e6


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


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
        cert, key = self_signed(folder)
        site = UpdateSite(cert, key)
        site.publish("99.0.0", payload_of(SIZE), step=1 << 18)
        curl = min(curl_seconds(site, cert) for _ in range(2))
        host, install, grown = host_seconds(site, cert, folder)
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
