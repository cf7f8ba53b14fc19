"""The local tools' page-side stream, shared by the local-tools end-to-end cases and
scripts/bench (tests/bench/run_bench.py), which prints the figures against their floors:
a file of N MiB, the page listening to "shell:stdout" while `cat` streams it, and the
cache table's schema for the direct-SQLite floor.
"""
import threading
import time

from e2e_support import js, rss_kib


def make_file(path, mib):
    line = b"".join(bytes([97 + (i % 26)]) for i in range(63)) + b"\n"  # 64 bytes, ASCII
    block = line * (1 << 14)  # 1 MiB
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)
    return mib << 20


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


def run_stream(ctl, path, poll=0.2, limit=600):
    """Starts the page's stream of `path` and waits for its exit event: the
    page's figures (bytes, events, t0, t1, code), code None when it did not end
    within `limit` seconds."""
    ctl.eval(STREAM % js(path))
    deadline = time.monotonic() + limit
    while True:
        b = ctl.eval("return window.__bench")
        if b["code"] is not None or time.monotonic() >= deadline:
            return b
        time.sleep(poll)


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
    b = run_stream(ctl, path)
    done.set()
    t.join()
    after = rss_kib(h.app.pid)
    if b["code"] is None:
        raise SystemExit("the stream did not end within 600 s")
    if b["bytes"] != size or b["code"] != 0:
        raise SystemExit(f"the page got {b['bytes']} of {size} bytes, exit {b['code']}")
    return (b["t1"] - b["t0"]) / 1000.0, b["events"], before, peak[0], after


SCHEMA = """
CREATE TABLE IF NOT EXISTS cache_entries (id INTEGER PRIMARY KEY, namespace TEXT NOT NULL,
  key TEXT NOT NULL, value TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER,
  UNIQUE(namespace, key));
CREATE INDEX IF NOT EXISTS idx_cache_ns ON cache_entries(namespace);
CREATE INDEX IF NOT EXISTS idx_cache_expires ON cache_entries(expires_at);
"""
