"""The program against its floors, measured in the same run, interleaved per round.

Runs inside an X server and a session bus (scripts/bench starts both):
  run_bench.py --exe <vemo-desktop> --bare <bare_webview> --settle <screen_settle>
               --content-bench <content_bench> --web <dist folder> [--rounds N] [--short]

Figures (medians; ratios are taken per round and their median printed):
1. start to first screen on screen: the last change of the X root window's
   pixels before they stay still, for the program (settled on the connect
   screen), a bare WebKitGTK window with a static page, the same bare window
   with the same web build (served from its folder through a scheme of the
   program's name) and Chromium's app window with the same web build served
   from 127.0.0.1, the bare windows drawing as the program draws (no
   accelerated compositing without a GPU render node); with the
   proportional set size (PSS) of each subject's process and all its
   descendants (web, network and GPU processes) at that moment;
2. 100 MiB streamed through `run_command_stream` to a listening page, against
   a bare 4,096-byte read loop of the same pipe and against the web engine's
   own floor: a bare WebKitGTK window whose page listener is handed the same
   bytes as 256 KiB strings, two calls in flight, as the program hands over
   its event batches (the two subjects take turns first from round to round),
   also with the program's probe (below) beside it, which the program's figure
   carries; PSS of the host and its web
   engine processes before, at the peak and after; the web process's PSS after
   each of the run's five streams (does what a stream took come back?);
3. serving the shipped files against `BrotliDecoderDecompress` of the same bytes,
   and serving inside the running host (request to response, in the host and
   in the page) against a bare window that decodes and answers from memory
   (bench_serving.py);
4. `cache_put` / `cache_get` of 100 B from the page, against a bare script
   message's round trip (the bare window's channel, no host behind it) plus
   direct SQLite with prepared statements, and against the bare window's
   script message whose handler runs the same statements (each commit there
   comes, as in the program, after the wait for the next message: a commit
   after an idle gap takes longer than one in a tight loop, so the sum of the
   two hot loops is lower than either process can reach); the program's own
   trivial command is printed beside it;
5. the longest stall of the GTK loop while 2 and 4 run: the worst lateness of a
   4 ms timer on the host's main loop; and, as the page feels it, the worst round
   trip of a trivial command sent every 4 ms beside them, less the median one.
   For streaming, each round runs a second stream for these, whose memory is not
   sampled (the sampling holds the host's memory map, and with it the loop).

Each ratio is printed as the median of the per-round ratios with their
spread (lowest–highest), and every round's ratio follows the table.
--short (CI): fewer rounds, smaller sizes; no goal is asserted in either mode.
--only stream: figure 2 alone, over --rounds rounds, at each of --sizes (10,
100 and 500 MiB), with the calls into the page per 100 MiB; --only cache: figure 4
alone (with its loop and page stalls) and every round's figures in µs, for work
on the bridge and the cache commands.
"""
import argparse
import contextlib
import json
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import http.server
import functools

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from control import Control  # noqa: E402
from e2e_support import LOCAL_UPDATER, Output, isolate_bus_services  # noqa: E402
from bench_local_tools import SCHEMA, make_file, run_stream  # noqa: E402
from harness import Harness, Skip  # noqa: E402
from bench_serving import bench_serving_in_host, summary as serving_summary  # noqa: E402

CHROMIUM = "/usr/bin/chromium"


def median(xs):
    return statistics.median(xs) if xs else float("nan")


# ---- processes and memory -------------------------------------------------

def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory(pid):
    """{"total": KiB, "host": KiB of pid itself, "<comm>": KiB summed by name}."""
    out = {"total": 0, "host": pss_kib(pid)}
    for p in descendants(pid):
        k = pss_kib(p)
        out["total"] += k
        if p != pid:
            out[comm(p)] = out.get(comm(p), 0) + k
    return out


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=10)


# ---- 1. first screen --------------------------------------------------------

class StaticServer:
    """The web build on 127.0.0.1, with the entry page for routes of the app."""

    def __init__(self, root):
        root = os.path.abspath(root)

        class Handler(http.server.SimpleHTTPRequestHandler):
            def send_head(self):
                path = self.translate_path(self.path)
                if not os.path.exists(path):
                    self.path = "/index.html"
                return super().send_head()

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=root))
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def close(self):
        self.httpd.shutdown()


def first_screen(settle_exe, settle_ms, argv, env):
    """Starts argv, returns (ms from start to the last screen change, PSS at settle, popen)."""
    watch = subprocess.Popen([settle_exe, str(settle_ms), "30000"], env=env,
                             stdout=subprocess.PIPE, text=True)
    if watch.stdout.readline().strip() != "ready":
        raise RuntimeError("screen_settle did not start")
    t0 = time.monotonic() * 1000.0
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    line = watch.stdout.readline()
    watch.wait(timeout=40)
    r = json.loads(line)
    mem = memory(p.pid)
    stop(p)
    time.sleep(0.3)  # the window is gone before the next baseline
    if not r["settled"]:
        raise RuntimeError(f"{os.path.basename(argv[0])}: the screen never settled")
    return r["last_change_ms"] - t0, mem


def bench_first_screen(a, h):
    env = dict(h.env)
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)  # as users run it
    env.pop("VEMO_TEST_CONTROL", None)
    server = StaticServer(a.web)
    profile = tempfile.mkdtemp(prefix="bench-chromium-", dir=h.root)
    subjects = {
        "bare": [a.bare, "0"],
        "bare-web": [a.bare, "0", os.path.abspath(a.web)],
        "host": [a.exe],
        "chromium": [CHROMIUM, "--no-sandbox", f"--user-data-dir={profile}", "--no-first-run",
                     "--no-default-browser-check", "--disable-sync", "--password-store=basic",
                     "--disable-features=Translate,MediaRouter", "--window-size=540,700",
                     f"--app={server.url}"],
    }
    if not os.access(CHROMIUM, os.X_OK):
        del subjects["chromium"]
    times = {k: [] for k in subjects}
    mems = {k: [] for k in subjects}
    try:
        for name, argv in subjects.items():  # one warm-up each: files in the page cache
            first_screen(a.settle, a.settle_ms, argv, env)
        order = list(subjects)
        for r in range(a.rounds):
            for name in order[r % len(order):] + order[:r % len(order)]:
                ms, mem = first_screen(a.settle, a.settle_ms, subjects[name], env)
                times[name].append(ms)
                mems[name].append(mem)
    finally:
        server.close()
    return times, mems


# ---- 2, 4, 5: through the page of the real program ---------------------------

def bare_read(path):
    t0 = time.perf_counter()
    p = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    fd, n = p.stdout.fileno(), 0
    while True:
        b = os.read(fd, 4096)
        if not b:
            break
        n += len(b)
    p.wait()
    return time.perf_counter() - t0


# A trivial command every 4 ms beside the work: its worst round trip less the
# median one is the longest time the GTK loop could not answer.
PROBE = """
window.__probe = {on: true, rt: []};
(async () => {
  const h = window.__VEMO_HOST__.core;
  while (window.__probe.on) {
    const t = performance.now();
    await h.invoke('get_home_dir');
    window.__probe.rt.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 4));
  }
})();
return true"""
PROBE_END = """
window.__probe.on = false;
const rt = window.__probe.rt.slice().sort((x, y) => x - y);
return rt.length ? {max: rt[rt.length - 1], median: rt[rt.length >> 1], n: rt.length} : null"""

class PeakSampler:
    """Samples the PSS of `pid` and its descendants every 50 ms while it runs and
    keeps the largest. Reading a process's memory map costs that process time
    (the reading holds its map while it walks it), so every streaming subject,
    floors included, is sampled alike."""

    def __init__(self, pid, start=None):
        self.pid = pid
        self.peak = dict(start) if start else {"total": 0}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.done.is_set():
            m = memory(self.pid)
            if m["total"] > self.peak["total"]:
                self.peak = m
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def page_stream(h, ctl, path, size, sample=True):
    """One stream with the probe beside it: (seconds, PSS before, at the peak and
    after, the probe's round trips); without `sample`, no memory is read while
    it runs (the stalls' own stream) and the three PSS figures are None."""
    pid = h.app.pid
    before = memory(pid) if sample else None
    calls = ctl.request(op="page_calls").get("value")
    with (PeakSampler(pid, before) if sample else contextlib.nullcontext()) as sampler:
        ctl.eval(PROBE)
        b = run_stream(ctl, path, poll=0.1)
        probe = ctl.eval(PROBE_END)
    if calls is not None:
        # The calls into the page per 100 MiB (the probe's few answers among them).
        made = ctl.request(op="page_calls").get("value", calls) - calls
        h.page_calls = getattr(h, "page_calls", []) + [made * (100 << 20) / size]
    peak = sampler.peak if sample else None
    after = None
    if sample:
        time.sleep(2.0)  # what the host and the page give back once it is over
        after = memory(pid)
    if b["code"] is None or b["bytes"] != size:
        raise RuntimeError(f"the page got {b['bytes']} of {size} bytes, exit {b['code']}")
    return (b["t1"] - b["t0"]) / 1000.0, before, peak, after, probe


CACHE = """
const h = window.__VEMO_HOST__.core, n = %d, value = %s, round = %d;
await h.invoke('init_cache');
for (let i = 0; i < 20; i++) await h.invoke('get_home_dir');
let t = performance.now();
for (let i = 0; i < n; i++) await h.invoke('cache_put', {namespace: 'bench', key: 'k' + round + '_' + i, value});
const put = performance.now() - t;
t = performance.now();
let hits = 0;
for (let i = 0; i < n; i++) if (await h.invoke('cache_get', {namespace: 'bench', key: 'k' + round + '_' + i}) === value) hits++;
const get = performance.now() - t;
t = performance.now();
for (let i = 0; i < n; i++) await h.invoke('get_home_dir');
const floor = performance.now() - t;
return {put: put / n, get: get / n, floor: floor / n, hits}"""

PUT = ("INSERT INTO cache_entries (namespace, key, value, created_at, expires_at) "
       "VALUES (?, ?, ?, ?, ?) ON CONFLICT(namespace, key) DO UPDATE SET "
       "value = excluded.value, created_at = excluded.created_at, expires_at = excluded.expires_at")
EXPIRE = ("DELETE FROM cache_entries WHERE namespace = ? AND key = ? AND "
          "expires_at IS NOT NULL AND expires_at <= ?")
GET = "SELECT value FROM cache_entries WHERE namespace = ? AND key = ?"


def direct_sqlite(path, n, value, rnd):
    """Per op in ms: the same statements as the cache (WAL, one transaction
    each), each prepared once (the module keeps prepared statements by text)."""
    con = sqlite3.connect(path, isolation_level=None, cached_statements=16)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA busy_timeout=5000")
    con.executescript(SCHEMA)
    t = time.perf_counter()
    for i in range(n):
        con.execute(PUT, ("bench", f"k{rnd}_{i}", value, int(time.time()), None))
    put = time.perf_counter() - t
    t = time.perf_counter()
    hits = 0
    for i in range(n):
        con.execute(EXPIRE, ("bench", f"k{rnd}_{i}", int(time.time())))
        row = con.execute(GET, ("bench", f"k{rnd}_{i}")).fetchone()
        hits += row is not None and row[0] == value
    get = time.perf_counter() - t
    con.close()
    if hits != n:
        raise RuntimeError("direct SQLite lost rows")
    return put * 1000 / n, get * 1000 / n


def bare_message(a, env):
    """The mean round trip of a bare script message in the bare window, in ms."""
    out = subprocess.run([a.bare, str(a.ops)], env=env, capture_output=True, text=True, timeout=120)
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise RuntimeError(f"the bare window measured nothing: {out.stderr[-400:]}")
    return json.loads(lines[-1])["round_trip_ms"]


def bare_stream(a, env, path, size, probe=False):
    """Seconds the bare window takes to hand `path` to its page as 256 KiB strings
    (with `probe`: beside a trivial script message every 4 ms), its memory
    sampled as the program's is."""
    p = subprocess.Popen([a.bare, "stream", path] + (["probe"] if probe else []), env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        with PeakSampler(p.pid):
            out, err = p.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise RuntimeError("the bare window did not finish its stream in 300 s")
    lines = [line for line in out.splitlines() if line.startswith("{")]
    if not lines:
        raise RuntimeError(f"the bare window streamed nothing: {err[-400:]}")
    r = json.loads(lines[-1])
    if r["chars"] != size:
        raise RuntimeError(f"the bare page got {r['chars']} of {size} characters")
    return r["seconds"]


def bare_cache(a, env, path, n):
    """(put, get) in ms: the bare window's script message whose handler runs the
    cache's statements on the SQLite file `path` (its schema made here)."""
    if not os.path.exists(path):
        con = sqlite3.connect(path)
        con.execute("PRAGMA journal_mode=WAL")
        con.executescript(SCHEMA)
        con.close()
    out = subprocess.run([a.bare, "cache", path, str(n), PUT, EXPIRE, GET], env=env,
                         capture_output=True, text=True, timeout=300)
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise RuntimeError(f"the bare window measured no cache calls: {out.stderr[-400:]}")
    r = json.loads(lines[-1])
    if r["hits"] != n:
        raise RuntimeError(f"the bare window read back {r['hits']} of {n} values")
    return r["put_ms"], r["get_ms"]


def start_measured_app(h):
    """Starts the program as the page measurements run it: drawing as it draws for a
    user, update checks and bus services kept on the machine; its control."""
    h.env["VEMO_TEST_UPDATER_ENDPOINT"] = LOCAL_UPDATER
    h.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    isolate_bus_services(h)
    ctl = h.start_app()
    Output(h.app)
    ctl.sock.settimeout(600)
    return ctl


def bench_page(a, h):
    ctl = start_measured_app(h)
    data = os.path.join(h.root, "stream.txt")
    size = make_file(data, a.mib) if a.stream_rounds else 0
    res = {"stream": [], "bare_read": [], "stream_mem": [], "cache": [], "direct": [],
           "stall_stream": [], "stall_cache": [], "loop_stream": [], "loop_cache": [],
           "bare_msg": [], "bare_cache": [], "bare_stream": [], "bare_stream_probe": []}
    value = "v" * 100
    for r in range(a.stream_rounds):
        res["bare_read"].append(bare_read(data))
        if r % 2 == 0:
            res["bare_stream"].append(bare_stream(a, h.env, data, size))
            res["bare_stream_probe"].append(bare_stream(a, h.env, data, size, probe=True))
        secs, before, peak, after, _ = page_stream(h, ctl, data, size)
        res["stream"].append(secs)
        res["stream_mem"].append((before, peak, after))
        # The stalls come from a stream of their own whose memory is not read:
        # reading the host's memory map holds it, and the host's main loop with it.
        ctl.request(op="loop_watch_start")
        _, _, _, _, probe = page_stream(h, ctl, data, size, sample=False)
        res["loop_stream"].append(ctl.request(op="loop_watch_stop")["value"]["max_ms"])
        if probe:
            res["stall_stream"].append(probe["max"] - probe["median"])
        if r % 2 == 1:
            res["bare_stream_probe"].append(bare_stream(a, h.env, data, size, probe=True))
            res["bare_stream"].append(bare_stream(a, h.env, data, size))
    for r in range(0 if a.only == "stream" else a.rounds):
        ctl.eval(PROBE)
        ctl.request(op="loop_watch_start")
        c = ctl.eval(CACHE % (a.ops, json.dumps(value), r))
        res["loop_cache"].append(ctl.request(op="loop_watch_stop")["value"]["max_ms"])
        probe = ctl.eval(PROBE_END)
        if c["hits"] != a.ops:
            raise RuntimeError(f"cache through the page: {c['hits']} of {a.ops} hits")
        res["cache"].append(c)
        res["direct"].append(direct_sqlite(os.path.join(h.root, "direct.db"), a.ops, value, r))
        res["bare_msg"].append(bare_message(a, h.env))
        res["bare_cache"].append(bare_cache(a, h.env, os.path.join(h.root, "bare_cache.db"), a.ops))
        if probe:
            res["stall_cache"].append(probe["max"] - probe["median"])
    ctl.close()
    res["calls"] = getattr(h, "page_calls", [])
    return res


# ---- 3. serving -------------------------------------------------------------

def bench_serving(a):
    out = os.path.join(tempfile.gettempdir(), f"vemo-content-bench-{os.getpid()}.json")
    try:
        subprocess.run([a.content_bench, f"--benchmark_repetitions={a.rounds}",
                        "--benchmark_report_aggregates_only=true",
                        f"--benchmark_min_time={'0.05s' if a.short else '0.2s'}",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, timeout=600)
        runs = json.load(open(out))["benchmarks"]
    finally:
        if os.path.exists(out):
            os.remove(out)
    med = {b["run_name"]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
    rows = []
    for name, serve in med.items():
        if not name.startswith("Serve/"):
            continue
        path = name[len("Serve/"):]
        bare = med.get("Bare/" + path)
        if bare:
            rows.append((path, serve, bare))
    return rows


# ---- report -----------------------------------------------------------------

def mib(kib):
    return kib / 1024.0


def ratios(xs, ys):
    return [x / y for x, y in zip(xs, ys) if y]


def ratio_median(xs, ys):
    return median(ratios(xs, ys))


# Every ratio of the table, by name, for the per-round lines after it.
ROUNDS = {}


def ratio_text(name, xs, ys, digits=2):
    """The median per-round ratio with its spread, e.g. "1.15× (1.02–1.31×)"."""
    rs = ratios(xs, ys)
    ROUNDS[name] = rs
    if not rs:
        return "—"
    return f"{median(rs):.{digits}f}× ({min(rs):.{digits}f}–{max(rs):.{digits}f}×)"


def mem_text(ms):
    keys = sorted({k for m in ms for k in m if k != "total"})
    parts = [f"{k} {mib(median([m.get(k, 0) for m in ms])):.0f}" for k in keys]
    return f"{mib(median([m['total'] for m in ms])):.0f} MiB ({', '.join(parts)})"


def print_cache_rows(page):
    c, d, m = page["cache"], page["direct"], page["bare_msg"]
    floor_put = [x + y[0] for x, y in zip(m, d)]
    floor_get = [x + y[1] for x, y in zip(m, d)]
    print(f"| `cache_put` / `cache_get` of 100 B from the page | bare script message "
          f"{median(m) * 1000:.0f} µs + direct SQLite (prepared) "
          f"{median([y[0] for y in d]) * 1000:.0f} / {median([y[1] for y in d]) * 1000:.0f} µs "
          f"(the program's trivial command: {median([x['floor'] for x in c]) * 1000:.0f} µs) "
          f"| {median([x['put'] for x in c]) * 1000:.0f} / {median([x['get'] for x in c]) * 1000:.0f} µs "
          f"| {ratio_text('cache_put / floor', [x['put'] for x in c], floor_put)} / "
          f"{ratio_text('cache_get / floor', [x['get'] for x in c], floor_get)} |")
    b = page["bare_cache"]
    print(f"| the same from the page | the bare window's script message running the same "
          f"statements in its handler {median([y[0] for y in b]) * 1000:.0f} / "
          f"{median([y[1] for y in b]) * 1000:.0f} µs "
          f"| {median([x['put'] for x in c]) * 1000:.0f} / {median([x['get'] for x in c]) * 1000:.0f} µs "
          f"| {ratio_text('cache_put / bare window with SQLite', [x['put'] for x in c], [y[0] for y in b])} / "
          f"{ratio_text('cache_get / bare window with SQLite', [x['get'] for x in c], [y[1] for y in b])} |")
    print_stall_rows(page)


def print_stall_rows(page):
    print(f"| longest GTK loop stall (worst lateness of a 4 ms main-loop timer) | — | "
          f"streaming {max(page['loop_stream'] or [0]):.0f} ms, cache calls "
          f"{max(page['loop_cache'] or [0]):.0f} ms | |")
    print(f"| longest stall the page sees (worst trivial round trip less the median) | — | "
          f"streaming {max(page['stall_stream'] or [0]):.0f} ms, cache calls "
          f"{max(page['stall_cache'] or [0]):.0f} ms | |")


def print_rounds():
    print("\nEvery round's ratio:")
    for name, rs in ROUNDS.items():
        print(f"- {name}: {', '.join(f'{r:.2f}' for r in rs)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--settle", required=True)
    ap.add_argument("--content-bench", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--only", choices=["stream", "cache"])
    ap.add_argument("--sizes", default="10,100,500",
                    help="with --only stream: the sizes streamed, in MiB, one row each")
    a = ap.parse_args()
    a.settle_ms = 700 if a.short else 1000
    if a.short:
        a.rounds = min(a.rounds, 3)
    a.stream_rounds = (a.rounds if a.only == "stream" else 0 if a.only == "cache"
                       else 2 if a.short else 5)
    a.mib = 16 if a.short else 100
    a.ops = 200 if a.short else 1000

    print(f"# {'short run, ' if a.short else ''}medians of {a.rounds} rounds "
          f"(ratios paired per round); {time.strftime('%Y-%m-%d')} on {os.uname().nodename}, "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
    try:
        if a.only == "cache":
            with Harness(a.exe) as h:
                page = bench_page(a, h)
            print("\n| figure | floor | this program | ratio |")
            print("|---|---|---|---|")
            print_cache_rows(page)
            print_rounds()
            print("\nEvery round in µs (put, get, trivial command, bare message, direct put, get):")
            for c, m, d in zip(page["cache"], page["bare_msg"], page["direct"]):
                print(f"- {c['put'] * 1000:.0f} {c['get'] * 1000:.0f} {c['floor'] * 1000:.0f} "
                      f"{m * 1000:.0f} {d[0] * 1000:.0f} {d[1] * 1000:.0f}")
            print(f"\nload average at the end {os.getloadavg()[0]:.1f}")
            return 0
        if a.only != "stream":
            with Harness(a.exe) as h:
                h.start_wm()
                times, mems = bench_first_screen(a, h)
        if a.only == "stream":
            print("\n| figure | floor | this program | ratio |")
            print("|---|---|---|---|")
            for size in [int(s) for s in a.sizes.split(",")]:
                a.mib = size
                with Harness(a.exe) as h:
                    page = bench_page(a, h)
                print_stream_rows(a, page)
                print_stall_rows(page)
            print_rounds()
            print(f"\nload average at the end {os.getloadavg()[0]:.1f}")
            return 0
        with Harness(a.exe) as h:
            page = bench_page(a, h)
        if a.only != "stream":
            with Harness(a.exe) as h:
                in_host, in_host_loads = bench_serving_in_host(a, h, a.rounds,
                                                               30 if a.short else 100)
    except Skip as s:
        print(f"SKIPPED: {s}")
        return 0

    print("\n| figure | floor | this program | ratio |")
    print("|---|---|---|---|")
    serving = bench_serving(a)
    host, bare = times["host"], times["bare"]
    floor = f"bare WebKitGTK window, static page: {median(bare):.0f} ms"
    ratio = f"{ratio_text('first screen / static page', host, bare)} the static page"
    if "bare-web" in times:
        floor += f"; the same web build in the bare window: {median(times['bare-web']):.0f} ms"
        ratio += (f", {ratio_text('first screen / same build, bare window', host, times['bare-web'])}"
                  " the same build")
    if "chromium" in times:
        floor += f"; Chromium app window, same web build: {median(times['chromium']):.0f} ms"
        ratio += f", {ratio_text('first screen / Chromium', host, times['chromium'])} Chromium"
    print(f"| start → first screen on screen (X pixels settled on the connect screen) | {floor} "
          f"| {median(host):.0f} ms | {ratio} |")
    totals = {k: [m["total"] for m in v] for k, v in mems.items()}
    mfloor = f"bare: {mem_text(mems['bare'])}"
    mratio = f"{ratio_text('PSS / bare', totals['host'], totals['bare'])} bare"
    if "chromium" in mems:
        mfloor += f"; Chromium: {mem_text(mems['chromium'])}"
        mratio += f", {ratio_text('PSS / Chromium', totals['host'], totals['chromium'])} Chromium"
    print(f"| PSS at first screen, process and all its children | {mfloor} | {mem_text(mems['host'])} "
          f"| {mratio} |")

    print_stream_rows(a, page)
    cells = []
    for path, serve, bare_us in serving:
        cells.append(f"{path} {serve:.0f} / {bare_us:.0f} µs = {serve / bare_us:.2f}×")
    print(f"| serving the shipped files (`serve_content`, on its calling thread) | "
          f"`BrotliDecoderDecompress` of the same bytes | {'; '.join(cells)} | |")
    host_cells, host_load = serving_summary(in_host, in_host_loads)
    print(f"| serving inside the running host (request → response; {host_load}) | bare WebKitGTK "
          f"window: decode + a bare response from memory | {'; '.join(host_cells)} | |")
    print_cache_rows(page)
    print_rounds()
    return 0


def print_stream_rows(a, page):
    calls = page.get("calls") or []
    calls_text = f"; {median(calls):.0f} calls into the page per 100 MiB" if calls else ""
    before = [m[0] for m in page["stream_mem"]]
    peak = [m[1] for m in page["stream_mem"]]
    after = [m[2] for m in page["stream_mem"]]
    print(f"| {a.mib} MiB streamed to a listening page (`run_command_stream`) | bare read loop "
          f"{median(page['bare_read']):.3f} s; bare WebKitGTK window handed the same bytes as "
          f"256 KiB strings {median(page['bare_stream']):.3f} s, with the same probe beside it "
          f"{median(page['bare_stream_probe']):.3f} s "
          f"| {median(page['stream']):.2f} s{calls_text}; PSS before "
          f"{mem_text(before)}, peak {mem_text(peak)}, after {mem_text(after)} "
          f"| {ratio_text(f'{a.mib} MiB ' + 'stream / read loop', page['stream'], page['bare_read'], 1)} the read "
          f"loop, {ratio_text(f'{a.mib} MiB ' + 'stream / engine floor', page['stream'], page['bare_stream'])} the "
          f"engine floor, {ratio_text(f'{a.mib} MiB ' + 'stream / engine floor with probe', page['stream'], page['bare_stream_probe'])} "
          f"the floor with the probe |")
    web = [mib(m[2].get("WebKitWebProces", 0)) for m in page["stream_mem"]]
    web_before = mib(page["stream_mem"][0][0].get("WebKitWebProces", 0)) if page["stream_mem"] else 0
    print(f"| web process PSS over {2 * len(web)} streams in one run (2 s after each sampled one; "
          f"the stalls' unsampled stream runs between them) | before the first: "
          f"{web_before:.0f} MiB | {' → '.join(f'{w:.0f}' for w in web)} MiB "
          f"| {max(web) / web_before if web_before and web else float('nan'):.2f}× before at most |")


if __name__ == "__main__":
    sys.exit(main())
