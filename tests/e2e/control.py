"""Client of the host's test control socket (test-hook builds only)."""
import json
import socket
import time


class Control:
    def __init__(self, path, timeout=30.0):
        self.path = path
        self.timeout = timeout
        self.sock = None
        self.buf = b""

    def connect(self, wait=20.0):
        deadline = time.monotonic() + wait
        last = None
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(self.timeout)
                s.connect(self.path)
                self.sock = s
                return self
            except OSError as e:
                last = e
                time.sleep(0.1)
        raise TimeoutError(f"control socket {self.path} not reachable: {last}")

    def request(self, **req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the host closed the control socket")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def eval(self, js, label="main", world=None, limit_ms=None):
        """Runs an async function body in the page (or in a named script world
        of it) and returns its value. With limit_ms, a page that has not
        answered by then raises RuntimeError instead of holding the socket."""
        req = {"op": "eval", "label": label, "js": js}
        if world:
            req["world"] = world
        if limit_ms:
            req["limit_ms"] = limit_ms
        r = self.request(**req)
        if not r.get("ok"):
            raise RuntimeError(r.get("error"))
        return r.get("value")

    def state(self, label="main"):
        r = self.request(op="state", label=label)
        if not r.get("ok"):
            raise RuntimeError(r.get("error"))
        return r["value"]

    def wait_for(self, js, timeout=20.0, label="main"):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                # A call made while the page is being replaced may never be
                # answered by the engine: ask again rather than wait on it.
                v = self.eval(js, label, limit_ms=3000)
                if v:
                    return v
                last = v
            except RuntimeError as e:
                last = e
            time.sleep(0.1)
        raise TimeoutError(f"condition never held: {js} (last: {last})")

    def close(self):
        if self.sock:
            self.sock.close()
