"""Does the web process give back what a stream took? Five streams of N MiB in one
run of the program, each `cat` of a file of 64-byte lines, into the terminal page as
a user runs it (signed in to the fake workspace on 127.0.0.1, the line typed with
real key presses, the output written into the terminal and its scrollback); the
web process's proportional set size (PSS) is printed before the first stream and
2 s after each one ends (its prompt is back), and once more after the line "clear",
which drops the scrollback.

Runs inside an X server and a session bus:
  bench_stream_memory.py --exe <vemo-desktop> [--mib 100] [--streams 5]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from bench_local_tools import make_file  # noqa: E402
from harness import Harness  # noqa: E402
from pages_e2e import PROMPT, click_into_terminal, go, signed_in, terminal_rows, type_line  # noqa: E402
from run_bench import comm, descendants, pss_kib  # noqa: E402

WEB = "WebKitWebProces"


def web_pss_mib(pid):
    return sum(pss_kib(p) for p in descendants(pid) if comm(p) == WEB) / 1024.0


def wait_prompt(ctl, timeout):
    """Waits until the terminal's last row is its prompt."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = [r for r in terminal_rows(ctl) if r]
        if rows and rows[-1] == PROMPT:
            return rows
        time.sleep(0.25)
    raise AssertionError(f"the stream did not end within {timeout} s")


def terminal_streams(h, path, streams, settle):
    ctl = signed_in(h)
    ctl.sock.settimeout(120)
    go(ctl, "/terminal")
    wait_prompt(ctl, 30)
    click_into_terminal(h, ctl)
    time.sleep(settle)
    out = [web_pss_mib(h.app.pid)]
    secs = []
    for i in range(streams):
        # A line of its own, so that the prompt that follows the stream is the last row.
        t0 = time.monotonic()
        type_line(f"cat {path}; echo done{i}")
        deadline = time.monotonic() + 900
        while time.monotonic() < deadline:
            rows = [r for r in terminal_rows(ctl) if r]
            if len(rows) >= 2 and rows[-1] == PROMPT and rows[-2] == f"done{i}":
                break
            time.sleep(0.25)
        else:
            raise AssertionError(f"stream {i + 1} did not end within 900 s")
        secs.append(time.monotonic() - t0)
        time.sleep(settle)
        out.append(web_pss_mib(h.app.pid))
    # What the terminal's full scrollback itself holds: "clear" drops it.
    type_line("clear")
    time.sleep(settle)
    cleared = web_pss_mib(h.app.pid)
    ctl.close()
    return out, secs, cleared


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--streams", type=int, default=5)
    ap.add_argument("--settle", type=float, default=2.0)
    a = ap.parse_args()
    with Harness(a.exe) as h:
        path = os.path.join(h.root, "stream.txt")
        make_file(path, a.mib)
        pss, secs, cleared = terminal_streams(h, path, a.streams, a.settle)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"web process PSS over {a.streams} streams of {a.mib} MiB into the terminal page "
          f"({a.settle:.0f} s after each; load average {load}): before {pss[0]:.0f} MiB, after "
          + " → ".join(f"{x:.0f}" for x in pss[1:]) + f" MiB; after \"clear\" {cleared:.0f} MiB")
    print("seconds per stream (typed line to prompt): " + ", ".join(f"{s:.1f}" for s in secs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
