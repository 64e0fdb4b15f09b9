"""Drives vantrix-host --stdio: commands in, answers and events out, in the core's order."""
import json
import os
import queue
import subprocess
import tempfile
import threading
import time

HOST = os.environ.get("VX_HOST", "")
HOST_TEST = os.environ.get("VX_HOST_TEST", "")  # the test-only host that honours a trust anchor
FAKES = os.environ.get("VX_FAKES", "")


class Host:
    """One running vantrix-host. Use as a context manager; close() ends its input."""

    def __init__(self, env=None, args=(), appdata=True, trust=None, program=None, preexec=None):
        """`trust`: a PEM file of roots the upstream client also trusts (the test-only host)."""
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-bb-")
        full_env = dict(os.environ)
        full_env.pop("APPDATA", None)
        if appdata:
            full_env["APPDATA"] = self.tmp.name
        full_env.update(env or {})
        if trust:
            full_env["VANTRIX_TEST_TRUST_ANCHOR"] = trust
        self.env = full_env
        self.proc = subprocess.Popen(
            [program or (HOST_TEST if trust else HOST), "--stdio", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=full_env, cwd=self.tmp.name, preexec_fn=preexec)
        self.lines = queue.Queue()
        self.messages = []  # everything read so far, in order
        self.next_id = 1
        self.stderr = b""
        self.reading = threading.Event()  # cleared: the page side stops reading stdout
        self.reading.set()
        threading.Thread(target=self._read, daemon=True).start()

    @property
    def appdata(self):
        return self.tmp.name

    def _read(self):
        while True:
            self.reading.wait()
            raw = self.proc.stdout.readline()
            if not raw:
                break
            self.lines.put(raw.decode("utf-8"))
        self.lines.put(None)

    def rss(self, field="VmRSS"):
        """The host's resident memory in bytes: now, or with "VmHWM" the most it has held."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no " + field)

    def send_raw(self, line):
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def start(self, cmd, args=None):
        """Sends a command and returns its id without waiting."""
        call_id = self.next_id
        self.next_id += 1
        msg = {"id": call_id, "cmd": cmd}
        if args is not None:
            msg["args"] = args
        self.send_raw(json.dumps(msg))
        return call_id

    def _pump(self, timeout):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise EOFError("vantrix-host ended")
        self.messages.append((line, json.loads(line)))

    def wait_for(self, pred, timeout=10.0):
        """Returns the first message (parsed) matching pred, reading as needed."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            for raw, msg in self.messages[seen:]:
                if pred(msg):
                    return msg
            seen = len(self.messages)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no matching message; got: %r" % [m for _, m in self.messages][-10:])
            self._pump(left)

    def answer(self, call_id, timeout=10.0):
        return self.wait_for(lambda m: m.get("id") == call_id, timeout)

    def raw_answer(self, call_id, timeout=10.0):
        """The answer line exactly as the host wrote it."""
        self.answer(call_id, timeout)
        for raw, msg in self.messages:
            if msg.get("id") == call_id:
                return raw.rstrip("\n")
        raise AssertionError("unreachable")

    def call(self, cmd, args=None, timeout=10.0):
        """Sends a command and returns (ok, value or error)."""
        m = self.answer(self.start(cmd, args), timeout)
        return (True, m["value"]) if m["ok"] else (False, m["error"])

    def value(self, cmd, args=None, timeout=10.0):
        ok, v = self.call(cmd, args, timeout)
        if not ok:
            raise AssertionError("%s rejected: %s" % (cmd, v))
        return v

    def events(self, name=None):
        return [m for _, m in self.messages if "event" in m and (name is None or m["event"] == name)]

    def close(self, timeout=10.0):
        """Ends input (the exit callback runs) and waits for the host to end; returns its exit code."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        while True:
            try:
                line = self.lines.get(timeout=2)
            except queue.Empty:
                break
            if line is None:
                break
            self.messages.append((line, json.loads(line)))
        self.stderr = self.proc.stderr.read()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.close()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()
