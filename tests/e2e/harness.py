"""End-to-end harness for the real executable.

Runs inside `xvfb-run ... dbus-run-session` (see tests/CMakeLists.txt). Starts
openbox as window manager, gives every program a private HOME, XDG folders and
runtime folder, drives the page of `main` through the test control socket of
test-hook builds, and kills only what it started, by process id.
"""
import http.server
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from control import Control


class Skip(Exception):
    pass


class Harness:
    def __init__(self, exe):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="vemo-e2e-")
        self.procs = []
        self.env = dict(os.environ)
        for sub in ("home", "config", "data", "state", "cache", "run"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700, exist_ok=True)
        recorder = os.path.join(self.root, "opener.sh")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened.txt\"\n")
        os.chmod(recorder, 0o700)
        self.env.update({
            "HOME": os.path.join(self.root, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            # Never a real browser: every opener records what it was asked.
            "BROWSER": recorder,
            "VEMO_TEST_OPENER": recorder,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
        })
        self.control_path = os.path.join(self.root, "control.sock")
        self.wm = None
        self.server = None
        self.launches = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_wm(self):
        if shutil.which("openbox") is None:
            raise Skip("openbox is not installed")
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.procs.append(self.wm)
        time.sleep(0.5)

    def launch(self, *args, control=True, extra_env=None, capture=False):
        """Starts the program. Its output goes to files of the test folder (shown
        when the case fails), or to pipes with `capture`, for a caller that reads
        them to the end; a pipe nobody reads would stall the program once full."""
        env = dict(self.env)
        if control:
            env["VEMO_TEST_CONTROL"] = self.control_path
        if extra_env:
            env.update(extra_env)
        if capture:
            out = err = subprocess.PIPE
        else:
            self.launches += 1
            out = open(os.path.join(self.root, f"program-{self.launches}.out"), "w")
            err = open(os.path.join(self.root, f"program-{self.launches}.err"), "w")
        p = subprocess.Popen([self.exe, *args], env=env, stdout=out, stderr=err, text=True)
        if not capture:
            out.close()
            err.close()
        self.procs.append(p)
        return p

    def program_output(self, limit=4000):
        """The end of what each started program wrote, for a failure report."""
        parts = []
        for n in range(1, self.launches + 1):
            for kind in ("out", "err"):
                path = os.path.join(self.root, f"program-{n}.{kind}")
                try:
                    with open(path, errors="replace") as f:
                        text = f.read()
                except OSError:
                    continue
                if text.strip():
                    parts.append(f"--- program {n} std{kind} (last {limit} characters) ---\n"
                                 + text[-limit:])
        return "\n".join(parts)

    def start_app(self):
        self.start_wm()
        self.app = self.launch()
        ctl = Control(self.control_path).connect(wait=30)
        ctl.wait_for("return location.origin === 'vemo-app://localhost' && "
                     "document.readyState === 'complete' && !!window.__VEMO_HOST__", timeout=30)
        return ctl

    def run_once(self, *args, timeout=30, extra_env=None, control=False):
        """Runs the program to its end; returns (status, stdout, stderr)."""
        p = self.launch(*args, control=control, extra_env=extra_env, capture=True)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill(p)
            raise AssertionError(f"{args} did not end within {timeout} s")
        return p.returncode, out, err

    def serve_remote_page(self):
        """A page of another origin, on 127.0.0.1 only."""
        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>remote</title><p>remote</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return f"http://127.0.0.1:{self.server.server_address[1]}/page.html"

    def kill(self, p):
        if p.poll() is None:
            try:
                os.kill(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=5)

    def stop_all(self):
        if self.server:
            self.server.shutdown()
        for p in reversed(self.procs):
            self.kill(p)


def read_line(stream, timeout, what):
    """The next line of a helper process's output, waiting at most `timeout` s;
    "" at its end."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(stream.readline()), daemon=True).start()
    try:
        return lines.get(timeout=timeout)
    except queue.Empty:
        raise AssertionError(f"{what}: nothing within {timeout} s")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main(cases):
    if len(sys.argv) < 3 or sys.argv[2] != "--exe":
        print(f"usage: {sys.argv[0]} <case> --exe <program>", file=sys.stderr)
        return 2
    name, exe = sys.argv[1], sys.argv[3]
    case = cases.get(name)
    if case is None:
        print(f"unknown case {name}; cases: {', '.join(cases)}", file=sys.stderr)
        return 2
    try:
        with Harness(exe) as h:
            try:
                case(h)
            except Exception:
                report = h.program_output()
                if report:
                    print(report, file=sys.stderr)
                raise
    except Skip as s:
        print(f"SKIPPED: {s}")
        return 0
    print(f"{name}: passed")
    return 0
