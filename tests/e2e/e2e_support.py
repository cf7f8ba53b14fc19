"""Helpers shared by the facility and local-tools cases on top of the harness."""
import json
import os
import shutil
import subprocess
import threading
import time

from control import Control
from harness import check

HERE = os.path.dirname(os.path.abspath(__file__))
GRANTED_FILE = os.path.join(HERE, "..", "..", "config", "acl", "expected-granted.txt")

# Nothing of the updater may leave this machine: a closed local port answers at once.
LOCAL_UPDATER = "https://127.0.0.1:9/apps/downloads/latest.json"


class Output:
    """Drains a program's stdout and stderr so a chatty host never blocks on a full pipe."""

    def __init__(self, proc):
        self.chunks = {"stdout": [], "stderr": []}
        self.lock = threading.Lock()
        self.threads = []
        for name in ("stdout", "stderr"):
            stream = getattr(proc, name)
            if stream is None:
                continue
            t = threading.Thread(target=self._pump, args=(name, stream), daemon=True)
            t.start()
            self.threads.append(t)

    def _pump(self, name, stream):
        for line in iter(stream.readline, ""):
            with self.lock:
                self.chunks[name].append(line)

    def text(self, name=None):
        with self.lock:
            if name:
                return "".join(self.chunks[name])
            return "".join(self.chunks["stdout"]) + "".join(self.chunks["stderr"])


def granted_plugin_keys():
    """The "plugin:" keys of the granted table, in key order, as the build checks them."""
    keys = []
    with open(GRANTED_FILE) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key = line.split()[0]
            if key.startswith("plugin:"):
                keys.append(key)
    return keys


ISOLATED_VARS = ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                 "XDG_RUNTIME_DIR")


def isolate_bus_services(h):
    """Services that the private session bus starts on demand (the keyring,
    the accessibility bus) get the test's folders too, not the real HOME."""
    if shutil.which("dbus-update-activation-environment") is None:
        return
    subprocess.run(["dbus-update-activation-environment",
                    *[f"{k}={h.env[k]}" for k in ISOLATED_VARS]],
                   env=h.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def start_app(h, extra_env=None):
    """Starts openbox and the program with a drained output; returns (control, output)."""
    h.env.setdefault("VEMO_TEST_UPDATER_ENDPOINT", LOCAL_UPDATER)
    isolate_bus_services(h)
    if extra_env:
        h.env.update(extra_env)
    ctl = h.start_app()
    return ctl, Output(h.app)


def wait_page(ctl, timeout=30):
    ctl.wait_for("return location.origin === 'vemo-app://localhost' && "
                 "document.readyState === 'complete' && !!window.__VEMO_HOST__", timeout=timeout)


def reconnect(h, timeout=30):
    """A fresh control connection to the (re)started program. Right after a
    restart the path may still name the old program's socket, so a connection
    that the other end drops is tried again."""
    deadline = time.monotonic() + timeout
    while True:
        ctl = Control(h.control_path).connect(wait=max(1.0, deadline - time.monotonic()))
        try:
            wait_page(ctl, max(1.0, deadline - time.monotonic()))
            return ctl
        except (ConnectionError, BrokenPipeError):
            ctl.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def js(value):
    return json.dumps(value)


def rss_kib(pid):
    """(VmRSS, VmHWM) of a process in KiB, from /proc."""
    rss = hwm = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return rss, hwm


def wait_until(pred, timeout, what, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(step)
    raise AssertionError(f"timed out: {what}")


def watch_loop(ctl, what, script, checked=True):
    """Runs `script` in the page with the main loop watched; prints the times
    and, when `checked`, checks that the loop's own work stayed under 16 ms at
    a stretch. Answers the script's value."""
    ctl.request(op="loop_watch_start")
    r = ctl.eval(script)
    loop = ctl.request(op="loop_watch_stop")["value"]
    print(f"{what}: {'answered' if r.get('ok') else 'refused'} in {r['ms']:.0f} ms; the main"
          f" loop's own work at most {loop['max_busy_ms']:.1f} ms at a stretch (longest stall"
          f" {loop['max_ms']:.1f} ms); load {os.getloadavg()[0]:.1f}; worst ticks {loop['worst']}")
    if checked:
        check(loop["max_busy_ms"] < 16,
              f"{what}: the main loop was busy {loop['max_busy_ms']:.1f} ms at a stretch")
    return r
