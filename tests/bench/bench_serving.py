"""Serving inside the running host: request to response as the page sees it.

The page fetches a file of the packaged content N times in a row (each URL made
new by a query the content scheme ignores, so no cache answers it) and takes the
mean; the program does this in its own window on its own origin, the floor in a
bare WebKitGTK window (tests/bench/bare_webview.cpp, mode "serve") whose scheme
handler holds each file Brotli-compressed as the build stores it and, per
request, decodes it and answers from memory with nothing more. Rounds alternate
between the two, so both see the same load; the ratio is taken per round.

Each is measured twice: as the page sees it (fetch to the last byte in the page),
and inside the host process, from the request's arrival at the scheme handler
to the moment the web view has read the whole body (the serving trace that both
the program's test-hook build and the bare window write).

The files: the entry page, its module script, the largest style sheet and the
largest script of the web build.

run_bench.py prints these figures; alone (inside an X server and a session bus):
  bench_serving.py --exe <vemo-desktop> --bare <bare_webview> --web <dist> [--rounds N]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Harness  # noqa: E402
from e2e_support import LOCAL_UPDATER, isolate_bus_services  # noqa: E402

FETCH = """
const urls = %s, n = %d, out = {};
window.__serveSeq = window.__serveSeq || 0;
for (const u of urls) {
  let bytes = -1;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const r = await fetch(u + '?serve=' + (++window.__serveSeq), {cache: 'no-store'});
    const b = await r.arrayBuffer();
    if (!r.ok) throw new Error(u + ': status ' + r.status);
    bytes = b.byteLength;
  }
  out[u] = {us: (performance.now() - t0) * 1000 / n, bytes};
}
return out;"""


def chosen_files(web):
    """(label, path) of the entry page, its module script, the largest style
    sheet and the largest script."""
    with open(os.path.join(web, "index.html")) as f:
        page = f.read()
    m = re.search(r'<script[^>]*type="module"[^>]*src="([^"]+)"', page)
    sizes = {}
    for root, _, names in os.walk(web):
        for n in names:
            full = os.path.join(root, n)
            sizes["/" + os.path.relpath(full, web)] = os.path.getsize(full)
    css = max((p for p in sizes if p.endswith(".css")), key=sizes.get, default=None)
    js = max((p for p in sizes if p.endswith(".js")), key=sizes.get, default=None)
    out = [("index.html", "/index.html")]
    if m:
        out.append(("index script", m.group(1)))
    if css:
        out.append(("largest style sheet", css))
    if js:
        out.append(("largest script", js))
    return out, sizes


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Trace:
    """The serving trace a host writes: new lines since the last read, as
    {path: [µs, ...]} for the requests the page's loop made."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        open(path, "w").close()

    def read(self):
        with open(self.path) as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        out = {}
        for line in text.splitlines():
            us, _, uri = line.partition(" ")
            if "?serve=" not in uri:
                continue
            path = uri.split("://localhost", 1)[-1].split("?", 1)[0]
            out.setdefault(path, []).append(int(us))
        return out


class BareServer:
    def __init__(self, bare, web, env):
        self.p = subprocess.Popen([bare, "serve", os.path.abspath(web)], env=env, text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        if self.p.stdout.readline().strip() != "ready":
            raise RuntimeError("the bare window did not start")

    def eval(self, js):
        self.p.stdin.write(" ".join(js.split("\n")) + "\n")
        self.p.stdin.flush()
        r = json.loads(self.p.stdout.readline())
        if isinstance(r, dict) and "error" in r and len(r) == 1:
            raise RuntimeError(f"the bare window: {r['error']}")
        return r

    def close(self):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def bench_serving_in_host(a, h, rounds, n):
    """{label: {"host": [µs per round], "bare": [...], "bytes": n, "path": p}}
    and the load average at each round."""
    files, sizes = chosen_files(a.web)
    urls = [p for _, p in files]
    h.env["VEMO_TEST_UPDATER_ENDPOINT"] = LOCAL_UPDATER
    isolate_bus_services(h)
    traces = {"host": Trace(os.path.join(h.root, "serving-host.trace")),
              "bare": Trace(os.path.join(h.root, "serving-bare.trace"))}
    h.env["VEMO_TEST_SERVING_TRACE"] = traces["host"].path
    ctl = h.start_app()
    ctl.sock.settimeout(600)
    bare = BareServer(a.bare, a.web, dict(h.env, VEMO_TEST_SERVING_TRACE=traces["bare"].path))
    script = FETCH % (json.dumps(urls), n)
    res = {label: {"host": [], "bare": [], "host_in": [], "bare_in": [], "path": p,
                   "bytes": sizes.get(p, 0)}
           for label, p in files}
    loads = []
    try:
        ctl.eval(script)  # warm-up: the bare window compresses each file once here
        bare.eval(script)
        for t in traces.values():
            t.read()
        for r in range(rounds):
            loads.append(load_average())
            order = [("host", ctl.eval), ("bare", bare.eval)]
            if r % 2:
                order.reverse()
            got, inside = {}, {}
            for name, run in order:
                got[name] = run(script)
                inside[name] = traces[name].read()
            for label, p in files:
                for name in ("host", "bare"):
                    one = got[name][p]
                    if one["bytes"] != sizes.get(p):
                        raise RuntimeError(f"{name}: {p} came back with {one['bytes']} bytes")
                    res[label][name].append(one["us"])
                    us = inside[name].get(p, [])
                    res[label][name + "_in"].append(statistics.median(us) if us else float("nan"))
    finally:
        bare.close()
        ctl.close()
    return res, loads


def paired(host, bare):
    """"312 / 280 µs = 1.11× (1.02–1.20×)": medians and the median per-round ratio."""
    rs = [x / y for x, y in zip(host, bare) if y and x == x and y == y]
    if not rs:
        return "—"
    return (f"{statistics.median(host):.0f} / {statistics.median(bare):.0f} µs = "
            f"{statistics.median(rs):.2f}× ({min(rs):.2f}–{max(rs):.2f}×)")


def summary(res, loads):
    """Table cells per file: inside the host, then as the page sees it."""
    cells = []
    for label, r in res.items():
        cells.append(f"{label} ({r['bytes']:,} B): in the host {paired(r['host_in'], r['bare_in'])}; "
                     f"in the page {paired(r['host'], r['bare'])}")
    return cells, f"load average {min(loads):.1f}–{max(loads):.1f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--requests", type=int, default=100)
    ap.add_argument("--json", help="also write every round's figures here")
    a = ap.parse_args()
    with Harness(a.exe) as h:
        res, loads = bench_serving_in_host(a, h, a.rounds, a.requests)
    cells, load = summary(res, loads)
    print(f"serving inside the host, request → response in the page, {a.requests} requests "
          f"per file and round, medians of {a.rounds} rounds (ratios paired per round), {load}:")
    for c in cells:
        print("  " + c)
    for label, r in res.items():
        print(f"  rounds {label} (in the host, µs host/bare): "
              + ", ".join(f"{x:.0f}/{y:.0f}" for x, y in zip(r["host_in"], r["bare_in"])))
    print("  load per round: " + ", ".join(f"{x:.1f}" for x in loads))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"res": res, "loads": loads}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
