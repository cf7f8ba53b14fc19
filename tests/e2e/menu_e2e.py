"""End-to-end cases of the application menu and the tray icon.

Usage: menu_e2e.py <case> --exe <program> [--watcher <StatusNotifierWatcher program>]
"""
import os
import shutil
import subprocess
import sys
import time

from harness import Skip, check, main, read_line

INVOKE = "return await window.__VEMO_HOST__.core.invoke('set_menu_visible', {visible: %s})"


def window_geometry(pid):
    """The client area of the program's window on the screen: (x, y, w, h)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
        for wid in r.stdout.split():
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            vals = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                vals[key] = value.strip()
            width = int(vals.get("Width", "0"))
            if width >= 300:
                return (int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"]),
                        width, int(vals["Height"]), wid)
        time.sleep(0.2)
    raise AssertionError("no window of the program on the screen")


def grab(h, name, x, y, w, h_):
    """An X screenshot of the whole screen; returns the grey pixels of one area."""
    shot = os.path.join(h.root, name + ".png")
    subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h_}+{x}+{y}", "+repage",
                          "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True, timeout=30).stdout
    check(len(raw) == w * h_, f"screenshot area {w}x{h_} came out {len(raw)} bytes")
    return [raw[r * w:(r + 1) * w] for r in range(h_)]


def runs(flags, gap):
    """(start, end) of the runs of true values, joining runs closer than `gap`."""
    out = []
    for i, f in enumerate(flags):
        if not f:
            continue
        if out and i - out[-1][1] <= gap:
            out[-1][1] = i
        else:
            out.append([i, i])
    return [tuple(r) for r in out]


def dark(v):
    return v < 110


def case_menu_bar(h):
    ctl = h.start_app()
    # The connect screen removes the menu when it shows; ask after it did.
    ctl.wait_for("return location.pathname === '/connect'", timeout=30)
    time.sleep(1.0)
    before = ctl.eval("return [innerWidth, innerHeight]")
    check(ctl.eval(INVOKE % "true") is None, "set_menu_visible(true) did not reply null")
    ctl.wait_for(f"return innerHeight < {before[1]}", timeout=10)
    after = ctl.eval("return [innerWidth, innerHeight]")
    bar = before[1] - after[1]
    check(10 <= bar <= 60, f"the menu bar is {bar} px high")

    x, y, w, _, wid = window_geometry(h.app.pid)
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
    time.sleep(0.5)
    rows = grab(h, "menu-bar", x, y, w, bar)
    cols = [any(dark(rows[r][c]) for r in range(bar)) for c in range(w)]
    labels = runs(cols, gap=6)
    # Vemo, File, Edit, View, Agent, Window, Help.
    check(len(labels) == 7, f"expected seven menu titles in the bar, found {labels}")

    # View > Zoom In, by mouse.
    vx = (labels[3][0] + labels[3][1]) // 2
    subprocess.run(["xdotool", "mousemove", str(x + vx), str(y + bar // 2), "click", "1"],
                   check=True, timeout=10)
    time.sleep(0.8)
    left = x + labels[3][0] - 4
    rows = grab(h, "view-menu", left, y + bar, 160, 200)
    lines = runs([any(dark(v) for v in row) for row in rows], gap=3)
    # Toggle Sidebar, Reload, Zoom In, Zoom Out, Actual Size, Toggle Full Screen.
    check(len(lines) >= 5, f"the View menu did not open as expected: text rows {lines}")
    zy = y + bar + (lines[2][0] + lines[2][1]) // 2
    subprocess.run(["xdotool", "mousemove", str(left + 40), str(zy), "click", "1"],
                   check=True, timeout=10)
    expected = before[0] / 1.1
    ctl.wait_for(f"return Math.abs(innerWidth - {expected}) <= 2", timeout=10)

    # The accelerators act while the page has the keyboard: Control+0 is
    # Actual Size, Control with the + key Zoom In again (1.1 after 1.0).
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+0"], check=True, timeout=10)
    ctl.wait_for(f"return innerWidth === {before[0]}", timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+plus"], check=True, timeout=10)
    ctl.wait_for(f"return Math.abs(innerWidth - {expected}) <= 2", timeout=10)
    # The other keys of the zoom items: Control with "=" (the + key without
    # Shift) and the keypad's + and -, each one step from where it stands.
    for key, width in (("ctrl+0", before[0]), ("ctrl+equal", expected),
                       ("ctrl+KP_Subtract", before[0]), ("ctrl+KP_Add", expected)):
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)
        ctl.wait_for(f"return Math.abs(innerWidth - {width}) <= 2", timeout=10)

    # A standard item is carried out by the platform: Vemo > About Vemo opens
    # the about box.
    subprocess.run(["xdotool", "mousemove", str(x + (labels[0][0] + labels[0][1]) // 2),
                    str(y + bar // 2), "click", "1"], check=True, timeout=10)
    time.sleep(0.8)
    left = x + labels[0][0] - 4
    rows = grab(h, "vemo-menu", left, y + bar, 160, 120)
    lines = runs([any(dark(v) for v in row) for row in rows], gap=3)
    check(len(lines) >= 2, f"the Vemo menu did not open as expected: text rows {lines}")
    subprocess.run(["xdotool", "mousemove", str(left + 40),
                    str(y + bar + (lines[0][0] + lines[0][1]) // 2), "click", "1"],
                   check=True, timeout=10)
    deadline = time.monotonic() + 10
    about = ""
    while not about and time.monotonic() < deadline:
        time.sleep(0.2)
        about = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^About Vemo$"],
                               capture_output=True, text=True).stdout.strip()
    check(about, "About Vemo opened no about box")
    # It carries the program's icon.
    icon = subprocess.run(["xprop", "-id", about.split()[0], "-notype", "32c", "_NET_WM_ICON"],
                          capture_output=True, text=True, timeout=10).stdout
    check(icon.partition("=")[2].replace(",", " ").split()[:2] == ["32", "32"],
          f"the about box has no window icon: {icon[:80]!r}")
    subprocess.run(["xdotool", "key", "--window", about.split()[0], "Escape"], timeout=10)

    # Removed again: the page gets its height back (in zoomed pixels).
    check(ctl.eval(INVOKE % "false") is None, "set_menu_visible(false) did not reply null")
    ctl.wait_for(f"return Math.abs(innerHeight - {before[1] / 1.1}) <= 2", timeout=10)


def case_tray(h):
    watcher_path = sys.argv[sys.argv.index("--watcher") + 1] if "--watcher" in sys.argv else None
    if not watcher_path or not os.path.exists(watcher_path):
        raise Skip("no StatusNotifierWatcher program given")
    if shutil.which("gdbus") is None:
        raise Skip("gdbus is not installed")
    watcher = subprocess.Popen([watcher_path], env=h.env, stdout=subprocess.PIPE, text=True)
    h.procs.append(watcher)
    check(read_line(watcher.stdout, 10, "the watcher").startswith("watcher "),
          "the watcher did not take its name")
    h.start_app()
    line = read_line(watcher.stdout, 20, "the tray registration").split()
    check(len(line) == 3 and line[0] == "registered", f"no tray registration: {line}")
    name, path = line[1], line[2]

    def prop(p):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                            "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", p],
                           capture_output=True, text=True, timeout=10, env=h.env)
        check(r.returncode == 0, f"reading {p}: {r.stderr}")
        return r.stdout.strip()

    check("'Vemo'" in prop("Title"), f"title {prop('Title')}")
    check("'Active'" in prop("Status"), f"status {prop('Status')}")
    check("vemo-tray" in prop("IconName"), f"icon {prop('IconName')}")
    check("objectpath" in prop("Menu"), f"menu {prop('Menu')}")


if __name__ == "__main__":
    sys.exit(main({"menu_bar": case_menu_bar, "tray": case_tray}))
