"""Benchmark of the terminal page in the real program: `cat` of a 100 MiB file typed into
the terminal with real key presses, against the same bytes streamed to the page without
the emulator. For each it prints how long until the page had it all (for the terminal:
until the line after the output and the prompt are on the screen), the host main loop's
longest wait (how late a 4 ms timer of the host came) and its own longest busy stretch,
and the page's longest silence (the same for a 4 ms timer in the page). A benchmark: it
prints figures and asserts no goal.

Usage (under an X server and a session bus, as the end-to-end cases run):
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 tests/e2e/bench_terminal.py run --exe build/vemo-desktop [--mib 100]
"""
import os
import subprocess
import sys
import time

from bench_file_browser import PROBE
from bench_local_tools import make_file, run_stream
from harness import main
from pages_e2e import PROMPT, click_into_terminal, go, signed_in, terminal_rows, wait_rows

# The page's gap probe of the file browser's bench, stopped.
PROBE_END = "clearInterval(window.__gapTimer); return window.__gap.worst"


def mib_arg():
    if "--mib" in sys.argv:
        i = sys.argv.index("--mib")
        mib = int(sys.argv[i + 1])
        del sys.argv[i:i + 2]
        return mib
    return 100


MIB = mib_arg()


def watched(ctl, action):
    """Runs `action` with the host's loop watch and the page's probe armed; returns
    (its result, the loop watch's figures, the page's longest silence in ms)."""
    ctl.eval(PROBE)
    ctl.request(op="loop_watch_start")
    result = action()
    loop = ctl.request(op="loop_watch_stop")["value"]
    return result, loop, ctl.eval(PROBE_END)


def case_run(h):
    home = h.env["HOME"]
    path = os.path.join(home, "big.txt")
    size = make_file(path, MIB)
    ctl = signed_in(h)
    ctl.sock.settimeout(300)  # a page that stalls is measured, not given up on
    figures = []

    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    line = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk"
    for round_ in (1, 2):
        subprocess.run(["xdotool", "type", "--delay", "20", f"cat ~/big.txt; echo end{round_}"],
                       check=True, timeout=30)

        def through_terminal():
            t0 = time.monotonic()
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
            deadline = t0 + 600
            while time.monotonic() < deadline:
                rows = [r for r in terminal_rows(ctl) if r]
                if len(rows) >= 3 and rows[-1] == PROMPT and rows[-2] == f"end{round_}":
                    return time.monotonic() - t0, rows[-3]
                time.sleep(0.05)
            raise SystemExit(f"the prompt did not come back within 600 s: {rows[-3:]}")

        (took, last), loop, silence = watched(ctl, through_terminal)
        if last != line:
            raise SystemExit(f"the last line of the output on the screen is {last!r}")
        figures.append((f"{MIB} MiB through the terminal (round {round_})", took, loop, silence))
        print(figures[-1], flush=True)

    def bare():
        t0 = time.monotonic()
        b = run_stream(ctl, path, poll=0.05)
        if b["bytes"] != size or b["code"] != 0:
            raise SystemExit(f"the page got {b['bytes']} of {size} bytes, exit {b['code']}")
        return time.monotonic() - t0

    # Last, once the terminal page has left and stopped listening.
    go(ctl, "/")
    took, loop, silence = watched(ctl, bare)
    figures.append((f"{MIB} MiB to the page, no emulator", took, loop, silence))
    print(figures[-1], flush=True)
    print(f"{'case':<44} {'until shown':>11} {'host wait':>10} {'host busy':>10} {'page silence':>13}")
    for label, took, loop, silence in figures:
        print(f"{label:<44} {took:>9.2f} s {loop['max_ms']:>7.1f} ms {loop['max_busy_ms']:>7.1f} ms"
              f" {silence:>10.0f} ms")
    print("the host's five latest ticks in each (s after the start: ms late / ms of its own work):")
    for label, _, loop, _ in figures:
        print(f"  {label}: " + ", ".join(f"{t['at_ms'] / 1000:.2f} s: {t['late_ms']:.1f} / {t['busy_ms']:.1f}"
                                         for t in loop.get("worst", [])))


if __name__ == "__main__":
    sys.exit(main({"run": case_run}))
