"""Benchmarks of the local tools through the page bridge of the real host.

Not a test: prints figures and ratios. Run under xvfb-run and dbus-run-session:
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
      python3 tests/e2e/bench_local_tools.py --exe build/vemo-desktop [--mib 100] [--ops 2000]

1. run_command_stream of a file of N MiB (cat) delivered to the page of `main`
   as "shell:stdout" events, next to a bare 4,096-byte read loop on the same
   kind of pipe in Python; with the host's resident memory sampled from /proc.
2. cache_put / cache_get through the bridge, next to the same statements on
   SQLite directly (python sqlite3, WAL, one statement per transaction).
"""
import argparse
import os
import sqlite3
import subprocess
import sys
import threading
import time

from e2e_support import Output, js, rss_kib, start_app
from harness import Harness, Skip


def make_file(path, mib):
    line = b"".join(bytes([97 + (i % 26)]) for i in range(63)) + b"\n"  # 64 bytes, ASCII
    block = line * (1 << 14)  # 1 MiB
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)
    return mib << 20


def bare_pipe(path):
    t0 = time.perf_counter()
    p = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    fd = p.stdout.fileno()
    n = 0
    while True:
        b = os.read(fd, 4096)
        if not b:
            break
        n += len(b)
    p.wait()
    return n, time.perf_counter() - t0


STREAM = """
window.__bench = {bytes: 0, events: 0, t0: 0, t1: 0, code: null};
if (!window.__benchListening) {
  window.__benchListening = true;
  await window.__VEMO_HOST__.event.listen('shell:stdout', e => {
    window.__bench.bytes += e.payload.length; window.__bench.events++; });
  await window.__VEMO_HOST__.event.listen('shell:exit', e => {
    window.__bench.t1 = performance.now(); window.__bench.code = e.payload; });
}
window.__bench.t0 = performance.now();
await window.__VEMO_HOST__.core.invoke('run_command_stream', {command: 'cat', args: [%s]});
return true"""


def bridge_stream(h, ctl, path, size):
    before = rss_kib(h.app.pid)
    peak = [before[0]]
    done = threading.Event()

    def sample():
        while not done.is_set():
            try:
                peak[0] = max(peak[0], rss_kib(h.app.pid)[0])
            except OSError:
                return
            time.sleep(0.02)

    t = threading.Thread(target=sample, daemon=True)
    t.start()
    ctl.eval(STREAM % js(path))
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        b = ctl.eval("return window.__bench")
        if b["code"] is not None:
            break
        time.sleep(0.2)
    done.set()
    t.join()
    after = rss_kib(h.app.pid)
    if b["code"] is None:
        raise SystemExit("the stream did not end within 600 s")
    if b["bytes"] != size or b["code"] != 0:
        raise SystemExit(f"the page got {b['bytes']} of {size} bytes, exit {b['code']}")
    return (b["t1"] - b["t0"]) / 1000.0, b["events"], before, peak[0], after


CACHE = """
const h = window.__VEMO_HOST__.core, n = %d, value = %s;
await h.invoke('init_cache');
let t = performance.now();
for (let i = 0; i < n; i++) await h.invoke('cache_put', {namespace: 'bench', key: 'k' + i, value});
const put = performance.now() - t;
t = performance.now();
let hits = 0;
for (let i = 0; i < n; i++) if (await h.invoke('cache_get', {namespace: 'bench', key: 'k' + i}) === value) hits++;
const get = performance.now() - t;
t = performance.now();
for (let i = 0; i < n; i++) await h.invoke('get_home_dir');
const bare = performance.now() - t;
return {put, get, bare, hits}"""

SCHEMA = """
CREATE TABLE IF NOT EXISTS cache_entries (id INTEGER PRIMARY KEY, namespace TEXT NOT NULL,
  key TEXT NOT NULL, value TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER,
  UNIQUE(namespace, key));
CREATE INDEX IF NOT EXISTS idx_cache_ns ON cache_entries(namespace);
CREATE INDEX IF NOT EXISTS idx_cache_expires ON cache_entries(expires_at);
"""


def direct_sqlite(path, n, value):
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA busy_timeout=5000")
    con.executescript(SCHEMA)
    t = time.perf_counter()
    for i in range(n):
        now = int(time.time())
        con.execute("INSERT INTO cache_entries (namespace, key, value, created_at, expires_at) "
                    "VALUES (?, ?, ?, ?, ?) ON CONFLICT(namespace, key) DO UPDATE SET "
                    "value = excluded.value, created_at = excluded.created_at, "
                    "expires_at = excluded.expires_at", ("bench", f"k{i}", value, now, None))
    put = time.perf_counter() - t
    t = time.perf_counter()
    hits = 0
    for i in range(n):
        now = int(time.time())
        con.execute("DELETE FROM cache_entries WHERE namespace = ? AND key = ? AND "
                    "expires_at IS NOT NULL AND expires_at <= ?", ("bench", f"k{i}", now))
        row = con.execute("SELECT value FROM cache_entries WHERE namespace = ? AND key = ?",
                          ("bench", f"k{i}")).fetchone()
        hits += row is not None and row[0] == value
    get = time.perf_counter() - t
    con.close()
    return put, get, hits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--ops", type=int, default=2000)
    a = ap.parse_args()
    try:
        with Harness(a.exe) as h:
            ctl, _out = start_app(h)
            ctl.sock.settimeout(120)
            data = os.path.join(h.root, "stream.txt")
            size = make_file(data, a.mib)

            bare_n, bare_s = bare_pipe(data)
            bare_n2, bare_s2 = bare_pipe(data)
            bare_s = min(bare_s, bare_s2)
            secs, events, before, peak, after = bridge_stream(h, ctl, data, size)
            mb = size / 1e6
            print(f"stream {a.mib} MiB: bridge {secs:.2f} s = {mb / secs:.1f} MB/s in {events} events; "
                  f"bare read loop {bare_s:.3f} s = {mb / bare_s:.1f} MB/s; "
                  f"ratio bridge/bare time {secs / bare_s:.1f}")
            print(f"host RSS: {before[0] / 1024:.1f} MiB before, sampled peak {peak / 1024:.1f} MiB, "
                  f"{after[0] / 1024:.1f} MiB after; VmHWM {before[1] / 1024:.1f} -> "
                  f"{after[1] / 1024:.1f} MiB")

            value = "v" * 100
            r = ctl.eval(CACHE % (a.ops, js(value)))
            if r["hits"] != a.ops:
                raise SystemExit(f"cache through the bridge: {r['hits']} of {a.ops} hits")
            d_put, d_get, d_hits = direct_sqlite(os.path.join(h.root, "direct.db"), a.ops, value)
            if d_hits != a.ops:
                raise SystemExit("direct SQLite lost rows")
            us = lambda total_ms: total_ms * 1000.0 / a.ops  # noqa: E731
            print(f"cache_put: bridge {us(r['put']):.0f} us/op, direct SQLite {d_put * 1e6 / a.ops:.0f} us/op, "
                  f"ratio {r['put'] / 1000.0 / d_put:.1f}")
            print(f"cache_get: bridge {us(r['get']):.0f} us/op, direct SQLite {d_get * 1e6 / a.ops:.0f} us/op, "
                  f"ratio {r['get'] / 1000.0 / d_get:.1f}")
            print(f"bare bridge round trip (get_home_dir): {us(r['bare']):.0f} us/op")
    except Skip as s:
        print(f"SKIPPED: {s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
