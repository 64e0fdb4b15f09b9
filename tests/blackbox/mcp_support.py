"""Shared pieces of the MCP black-box tests: ports, raw HTTP exchanges and the page's side."""
import json
import queue
import socket
import threading

TOKEN = "c0ffee" * 8


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, data, shutdown=False, timeout=30.0):
    """Sends `data` on a fresh connection and returns every byte until the endpoint closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if shutdown:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                return out
            out += chunk
        return out


def request(port, body=b"", method="POST", target="/mcp", host=None, token=TOKEN, extra=()):
    """The bytes of one request; host None means 127.0.0.1:port, False means no Host header."""
    lines = ["%s %s HTTP/1.1" % (method, target)]
    if host is not False:
        lines.append("Host: " + (host if host is not None else "127.0.0.1:%d" % port))
    if token is not None:
        lines.append("Authorization: Bearer " + token)
    lines.extend(extra)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b"")


def response(status, content_type="text/plain", body=b""):
    """The exact bytes the endpoint writes for one answer."""
    return ("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n" % (status, content_type, len(body))).encode() + body


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.decode(), body


def configure(host, enabled, port, token=TOKEN):
    return host.value("mcp_configure", {"enabled": enabled, "port": port, "token": token})


class InBackground:
    """Runs fn(*args) on a thread; result() waits for its return value."""

    def __init__(self, fn, *args):
        self._out = {}
        self._thread = threading.Thread(target=self._run, args=(fn, args), daemon=True)
        self._thread.start()

    def _run(self, fn, args):
        try:
            self._out["value"] = fn(*args)
        except BaseException as e:  # handed to result()
            self._out["error"] = e

    def done(self):
        return not self._thread.is_alive()

    def result(self, timeout=30.0):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise TimeoutError("still running")
        if "error" in self._out:
            raise self._out["error"]
        return self._out["value"]


def next_request(host, after=0, timeout=10.0):
    """The first mcp-request payload whose pending id is above `after`."""
    try:
        return host.wait_for(lambda m: m.get("event") == "mcp-request" and m["payload"]["id"] > after,
                             timeout)["payload"]
    except queue.Empty:
        raise TimeoutError("no mcp-request after %d" % after) from None


def reply(host, pending_id, message):
    return host.call("mcp_reply", {"id": pending_id, "message": message})


def rpc_result(message, result):
    return {"jsonrpc": "2.0", "id": message.get("id"), "result": result}


def body_json(raw):
    return json.loads(split_response(raw)[1])
