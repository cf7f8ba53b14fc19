"""Host benchmarks, each a ratio measured in one run (not a timed test):

1. start to first contentful paint of the packaged boot page, against a bare
   WebKitGTK window showing a static page;
2. a page command round trip (`running_from_dmg`, through admission and the
   dispatcher), against a bare script-message round trip.

Usage, inside an X server: run_bench.py --exe <vemo-desktop> --bare <bare_webview> [--runs N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import Harness  # noqa: E402

ROUNDS = 500
MEASURE = """
  const fcp = await new Promise((resolve) => {
    const seen = performance.getEntriesByName('first-contentful-paint');
    if (seen.length) return resolve(seen[0].startTime);
    new PerformanceObserver((list) => {
      const e = list.getEntriesByName('first-contentful-paint');
      if (e.length) resolve(e[0].startTime);
    }).observe({ type: 'paint', buffered: true });
  });
  const invoke = window.__VEMO_HOST__.core.invoke;
  for (let i = 0; i < 20; i++) await invoke('running_from_dmg');
  const t0 = performance.now();
  for (let i = 0; i < %d; i++) await invoke('running_from_dmg');
  return { first_paint_wall_ms: performance.timeOrigin + fcp,
           round_trip_ms: (performance.now() - t0) / %d };
""" % (ROUNDS, ROUNDS)


def bare_run(h, bare):
    start = time.time() * 1000
    p = subprocess.run([bare, str(ROUNDS)], env=h.env, capture_output=True, text=True, timeout=60)
    if p.returncode != 0 or not p.stdout.strip():
        raise RuntimeError(f"bare run failed: {p.stderr}")
    r = json.loads(p.stdout.strip().splitlines()[-1])
    return r["first_paint_wall_ms"] - start, r["round_trip_ms"]


def host_run(exe):
    with Harness(exe) as h:
        h.start_wm()
        start = time.time() * 1000
        h.app = h.launch()
        from control import Control
        ctl = Control(h.control_path, timeout=60).connect(wait=30)
        ctl.wait_for("return location.origin === 'vemo-app://localhost' && !!window.__VEMO_HOST__",
                     timeout=30)
        r = ctl.eval(MEASURE)
        ctl.close()
        return r["first_paint_wall_ms"] - start, r["round_trip_ms"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    bare, host = [], []
    with Harness(a.exe) as h:
        h.start_wm()
        for _ in range(a.runs):
            bare.append(bare_run(h, a.bare))
    for _ in range(a.runs):
        host.append(host_run(a.exe))
    med = lambda xs, i: statistics.median(x[i] for x in xs)  # noqa: E731
    bp, hp = med(bare, 0), med(host, 0)
    br, hr = med(bare, 1), med(host, 1)
    print(f"start to first paint: host {hp:.0f} ms, bare {bp:.0f} ms, ratio {hp / bp:.2f}"
          f" (median of {a.runs})")
    print(f"round trip: host {hr * 1000:.0f} us, bare {br * 1000:.0f} us, ratio {hr / br:.2f}"
          f" ({ROUNDS} sequential calls, median of {a.runs})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
