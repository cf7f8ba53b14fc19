"""Where one small page call's time goes, from the page's side.

Runs inside an X server and a session bus, as run_bench.py does:
  bench_bridge_stages.py --exe <vemo-desktop> --bare <bare_webview> [--rounds N] [--ops N]

Each round times, per call, in µs (sequential calls, mean of --ops):
- the bare window's script message (no host behind it);
- in the program, from the channel's own world: a message the host answers
  in its message handler (not a string: no reading, no bridge), one the bridge
  refuses (not JSON), `get_home_dir` (read, admitted, run on the main thread),
  `cache_get` and `cache_put` (the same, then the cache's worker and back);
- the same three commands from the page, through its bridge (the DOM events
  between the page's world and the channel's, and the reply's parsing).
The differences between neighbours are the stages. With VEMO_TEST_BRIDGE_TRACE
set by the caller, the host's own stage trace is written there too.
"""
import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Harness, Skip  # noqa: E402
sys.path.insert(0, HERE)
from run_bench import bare_message, start_measured_app  # noqa: E402

# Each kind of call: five to warm up, then the mean of n, in µs.
MEASURE = """
const per = {};
for (const k in kinds) {
  const f = kinds[k];
  for (let i = 0; i < 5; i++) await f(i);
  const t = performance.now();
  for (let i = 0; i < n; i++) await f(i);
  per[k] = (performance.now() - t) * 1000 / n;
}
"""

CHANNEL = """
const ch = window.webkit.messageHandlers.vemo, n = %d, round = %d;
const value = 'v'.repeat(100);
const kinds = {
  handler: () => ch.postMessage(42),
  refused: () => ch.postMessage('x'),
  get_home_dir: () => ch.postMessage(JSON.stringify({cmd: 'get_home_dir', args: {}})),
  cache_put: (i) => ch.postMessage(JSON.stringify(
      {cmd: 'cache_put', args: {namespace: 'stages', key: 'c' + round + '_' + i, value}})),
  cache_get: (i) => ch.postMessage(JSON.stringify(
      {cmd: 'cache_get', args: {namespace: 'stages', key: 'c' + round + '_' + i}})),
};
""" + MEASURE + """const check = JSON.parse(await kinds.cache_get(0));
if (!check[0] || check[1] !== value) throw new Error('cache_get answered ' + JSON.stringify(check));
return per;
"""

PAGE = """
const core = window.__VEMO_HOST__.core, n = %d, round = %d;
const value = 'v'.repeat(100);
const kinds = {
  get_home_dir: () => core.invoke('get_home_dir'),
  cache_put: (i) => core.invoke('cache_put', {namespace: 'stages', key: 'p' + round + '_' + i, value}),
  cache_get: (i) => core.invoke('cache_get', {namespace: 'stages', key: 'p' + round + '_' + i}),
};
""" + MEASURE + """if (await kinds.cache_get(0) !== value) throw new Error('cache_get lost the value');
return per;
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--ops", type=int, default=1000)
    a = ap.parse_args()
    print(f"# bridge stages, medians of {a.rounds} rounds of {a.ops} calls; "
          f"load average {os.getloadavg()[0]:.1f}")
    rows = []
    try:
        with Harness(a.exe) as h:
            ctl = start_measured_app(h)
            ctl.eval("await window.__VEMO_HOST__.core.invoke('init_cache'); return true")
            # Each round: the bare window, then short blocks of the channel's
            # and the page's calls in turn, so that a change of the machine's
            # load falls on both alike.
            blocks = 10
            for r in range(a.rounds):
                row = {"bare": bare_message(a, h.env) * 1000}
                sums = {}
                for b in range(blocks):
                    n = max(1, a.ops // blocks)
                    for k, v in ctl.eval(CHANNEL % (n, r * blocks + b), world="vemo-bridge").items():
                        sums.setdefault("channel " + k, []).append(v)
                    for k, v in ctl.eval(PAGE % (n, r * blocks + b)).items():
                        sums.setdefault("page " + k, []).append(v)
                row.update({k: statistics.mean(v) for k, v in sums.items()})
                rows.append(row)
            ctl.close()
    except Skip as s:
        print(f"SKIPPED: {s}")
        return 0
    print("\n| call | µs (median) | spread |")
    print("|---|---|---|")
    for k in rows[0]:
        vs = [row[k] for row in rows]
        print(f"| {k} | {statistics.median(vs):.0f} | {min(vs):.0f}–{max(vs):.0f} |")
    print(f"\nload average at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
