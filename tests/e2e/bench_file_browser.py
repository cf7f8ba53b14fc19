"""Benchmark of the local file browser page in the real program: a folder of 10,000
entries opened and refreshed, a 50 MB text file (past the largest read), a file at the
whole-preview limit and a 1 MiB file previewed. For each it prints how long the page took and the page's longest silence (the
worst gap between the ticks of a 4 ms timer in the page, which stall while the page's
script or layout holds its thread). A benchmark: it prints figures and asserts no goal.

Usage (under an X server and a session bus, as the end-to-end cases run):
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
      python3 tests/e2e/bench_file_browser.py run --exe build/vemo-desktop
"""
import os
import sys
import time

from e2e_support import js
from harness import main
from pages_e2e import go, signed_in

PROBE = """
window.__gap = {last: performance.now(), worst: 0};
clearInterval(window.__gapTimer);
window.__gapTimer = setInterval(() => {
  const now = performance.now();
  window.__gap.worst = Math.max(window.__gap.worst, now - window.__gap.last);
  window.__gap.last = now;
}, 4);
window.__t0 = performance.now();
return true"""


def measure(ctl, action_js, done_js, settle=1.0, timeout=180):
    """Runs `action_js` with the probe armed; waits for `done_js`, then `settle` s more.
    Returns (ms until done, longest silence in ms)."""
    ctl.eval(PROBE)
    ctl.eval(action_js + "; return true")
    deadline = time.monotonic() + timeout
    took = None
    while time.monotonic() < deadline:
        took = ctl.eval(f"return ({done_js}) ? performance.now() - window.__t0 : null")
        if took is not None:
            break
        time.sleep(0.05)
    if took is None:
        raise SystemExit(f"not done within {timeout} s: {done_js}")
    time.sleep(settle)
    worst = ctl.eval("clearInterval(window.__gapTimer); return window.__gap.worst")
    return took, worst


def dblclick(path_suffix):
    return (f"document.querySelector('.file-row[data-path$={js(path_suffix)}]')"
            ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")


def case_run(h):
    home = h.env["HOME"]
    many = os.path.join(home, "many")
    os.makedirs(many)
    for i in range(10000):
        with open(os.path.join(many, f"entry-{i:05d}.txt"), "w") as f:
            f.write("x")
    line = b"".join(bytes([97 + (i % 26)]) for i in range(79)) + b"\n"
    with open(os.path.join(home, "big.log"), "wb") as f:
        block = line * 12800  # 1,024,000 bytes
        for _ in range(50):
            f.write(block)
    for name, size in (("limit.log", 32 * 1024 * 1024), ("mib.log", 1024 * 1024)):
        with open(os.path.join(home, name), "wb") as f:
            f.write((line * (size // len(line) + 1))[:size])

    ctl = signed_in(h)
    ctl.sock.settimeout(300)  # a page that stalls is measured, not given up on
    go(ctl, "/files")
    ctl.wait_for("return !!document.querySelector('.file-row[data-path$=\"/many\"]')", timeout=30)
    figures = []
    took, worst = measure(ctl, dblclick("/many"),
                          "document.querySelector('.file-row[data-path$=\"/entry-00000.txt\"]')")
    figures.append(("10,000 entries: open the folder", took, worst))
    print(figures[-1], flush=True)
    rows = ctl.eval("return document.querySelectorAll('.file-row').length")
    took, worst = measure(ctl, "window.__rowsBefore = 1;"
                          " document.querySelector('[data-test=files-refresh]').click()",
                          "document.querySelector('.file-row[data-path$=\"/entry-00000.txt\"]')",
                          settle=2.0)
    figures.append(("10,000 entries: Refresh", took, worst))
    print(figures[-1], flush=True)
    ctl.eval("document.querySelector('[data-test=files-up]').click(); return true")
    ctl.wait_for("return !!document.querySelector('.file-row[data-path$=\"/big.log\"]')", timeout=30)
    for name, label in (("/big.log", "50 MB text file: preview (its first 32 MiB)"),
                        ("/limit.log", "32 MiB text file (whole-preview limit): preview"),
                        ("/mib.log", "1 MiB text file: preview")):
        ctl.eval("document.querySelector('.preview-text') &&"
                 " (document.querySelector('.preview-text').textContent = ''); return true")
        took, worst = measure(ctl, dblclick(name),
                              "document.querySelector('.preview-text')?.textContent.length > 1000")
        if name == "/big.log":
            print("the preview starts:", ctl.eval("return document.querySelector('.preview-text')"
                                                 ".textContent.slice(0, 50)"), flush=True)
        figures.append((label, took, worst))
        print(figures[-1], flush=True)
        ctl.eval("document.querySelector('[data-test=files-preview-close]').click(); return true")
        time.sleep(0.5)

    print(f"rows rendered of the 10,000: {rows}")
    print(f"{'case':<50} {'until shown':>12} {'longest silence':>16}")
    for label, took, worst in figures:
        print(f"{label:<50} {took:>9.0f} ms {worst:>13.0f} ms")


if __name__ == "__main__":
    sys.exit(main({"run": case_run}))
