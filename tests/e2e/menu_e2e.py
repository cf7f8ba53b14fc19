"""End-to-end cases of the application menu and the tray icon.

Usage: menu_e2e.py <case> --exe <program> [--watcher <StatusNotifierWatcher program>]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import wait_until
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
    ctl = h.start_app()
    line = read_line(watcher.stdout, 20, "the tray registration").split()
    check(len(line) == 3 and line[0] == "registered", f"no tray registration: {line}")
    name, path = line[1], line[2]
    # The watcher reads the item as a tray host does, right after it registered.
    read = read_line(watcher.stdout, 10, "the watcher's reading of the item").strip()
    check(read == "read id=vemo-tray tooltip=Vemo", f"the watcher read {read!r}")

    def prop(p):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                            "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", p],
                           capture_output=True, text=True, timeout=10, env=h.env)
        check(r.returncode == 0, f"reading {p}: {r.stderr}")
        return r.stdout.strip()

    check("'Vemo'" in prop("Title"), f"title {prop('Title')}")
    # The same id at every start, so the tray host can remember the icon's settings.
    check(prop("Id") == "(<'vemo-tray'>,)", f"id {prop('Id')}")
    check("'Active'" in prop("Status"), f"status {prop('Status')}")
    # The tooltip is the product name (icon name, pixels, title, description).
    check(prop("ToolTip") == "(<('', @a(iiay) [], 'Vemo', '')>,)", f"tooltip {prop('ToolTip')}")
    # The menu opens on the primary click.
    check(prop("ItemIsMenu") == "(<true>,)", f"item is menu {prop('ItemIsMenu')}")
    pixmap = prop("IconPixmap")
    check(pixmap.startswith("(<[(36, 28, [byte 0x"), f"pixmap {pixmap[:80]}")
    # What the tray host draws: ARGB pixels, alpha first, with a visible shape on a clear
    # ground (neither empty nor a filled block).
    argb = [int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", pixmap)]
    check(len(argb) == 36 * 28 * 4, f"pixmap of {len(argb)} bytes")
    seen = [argb[i:i + 4] for i in range(0, len(argb), 4) if argb[i] >= 128]
    check(36 * 28 // 10 < len(seen) < 36 * 28, f"{len(seen)} of {36 * 28} pixels visible")
    check(any(max(p[1:]) >= 128 for p in seen), "the visible pixels are all dark")
    check("vemo-tray" in prop("IconName"), f"icon {prop('IconName')}")
    check("objectpath" in prop("Menu"), f"menu {prop('Menu')}")
    # The items' accelerators are exported as key hints beside them.
    menu_path = re.search(r"objectpath '([^']+)'", prop("Menu")).group(1)
    r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path,
                        "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []"],
                       capture_output=True, text=True, timeout=10, env=h.env)
    hints = {}
    for props in re.findall(r"\(\d+, \{([^{}]*)\}", r.stdout):
        label = re.search(r"'label': <'([^']*)'>", props)
        shortcut = re.search(r"'shortcut': <\[\[([^\]]*)\]\]>", props)
        if label:
            hints[label.group(1).replace("_", "")] = (
                [k.strip().strip("'") for k in shortcut.group(1).split(",")] if shortcut else None)
    check(hints == {"Show Vemo": ["Control", "Shift", "s"], "New Chat": ["Control", "n"],
                    "Notifications": None, "Settings...": None, "Quit Vemo": ["Control", "q"]},
          f"key hints {hints}: {r.stdout}")

    # Clicks on the icon, as a tray host calls them: only Activate (the
    # primary click) shows and focuses the hidden window.
    def icon_call(method):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                            "--method", f"org.kde.StatusNotifierItem.{method}", "0", "0"],
                           capture_output=True, text=True, timeout=10, env=h.env)
        check(r.returncode == 0, f"{method}: {r.stderr}")

    ctl.request(op="hide", label="main")
    wait_until(lambda: not ctl.state()["visible"], 10, "the window to hide")
    for method in ("SecondaryActivate", "ContextMenu"):
        icon_call(method)
        time.sleep(0.5)
        check(not ctl.state()["visible"], f"{method} showed the window")
    icon_call("Activate")
    wait_until(lambda: ctl.state()["visible"] and ctl.state()["focused"], 10,
               "Activate to show and focus the window")

    # The desktop's tray restarts: the item registers with the new watcher.
    watcher.terminate()
    watcher.wait(timeout=10)
    again = subprocess.Popen([watcher_path], env=h.env, stdout=subprocess.PIPE, text=True)
    h.procs.append(again)
    check(read_line(again.stdout, 10, "the second watcher").startswith("watcher "),
          "the second watcher did not take its name")
    line = read_line(again.stdout, 20, "the registration with the second watcher").split()
    check(line == ["registered", name, path], f"registration with the second watcher: {line}")


# The application menu as the window shows it: (title, [items]) in order, each
# item the number of Down presses that selects it in its opened menu (the
# separators are skipped, and the items of another desktop's application menu
# are not shown).
MENUS = ["Vemo", "File", "Edit", "View", "Agent", "Window", "Help"]
ITEMS = {
    "Vemo": ["About Vemo", "Check for Updates", "Settings", "Quit"],
    "Settings": ["Open Settings", "General", "Security", "Agent", "Agent Governance", "Calendars",
                 "Inbox", "Team", "API Access", "Download Apps"],
    "File": ["Switch Workspace", "Sign Out", "Close Window"],
    "Edit": ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"],
    "View": ["Toggle Sidebar", "Reload", "Zoom In", "Zoom Out", "Actual Size", "Toggle Full Screen"],
    "Agent": ["New Chat", "Start Voice Session"],
    "Window": ["Minimize", "Maximize", "Close Window"],
    "Help": ["Documentation", "Keyboard Shortcuts", "Contact Support"],
}
SECTION_IDS = ["general", "security", "agent", "agentGovernance", "calendars", "inbox", "team",
               "apiAccess", "downloadApps"]


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def program_window(pid):
    return window_geometry(pid)[4]


class MenuWalker:
    """Opens the window's menu bar with F10 and picks an item with the arrow
    keys, as a keyboard user does."""

    def __init__(self, h, ctl):
        self.h, self.ctl = h, ctl

    def shown(self):
        st = self.ctl.state()
        inner = self.ctl.eval("return Math.round(innerHeight * devicePixelRatio)")
        return st["height"] - inner >= 10

    def pick(self, menu, item, submenu_item=None):
        wid = program_window(self.h.app.pid)
        xdo("windowactivate", "--sync", wid)
        time.sleep(0.3)
        xdo("key", "--clearmodifiers", "F10")
        time.sleep(0.4)
        for _ in range(MENUS.index(menu)):
            xdo("key", "Right")
            time.sleep(0.15)
        for _ in range(ITEMS[menu].index(item) + 1):
            xdo("key", "Down")
            time.sleep(0.1)
        if submenu_item is not None:
            xdo("key", "Right")
            time.sleep(0.3)
            for _ in range(ITEMS[item].index(submenu_item)):
                xdo("key", "Down")
                time.sleep(0.1)
        xdo("key", "Return")
        time.sleep(0.3)


def net_wm_state(wid):
    return subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True,
                          timeout=10).stdout


def opened_lines(h):
    try:
        with open(os.path.join(h.root, "opened.txt")) as f:
            return f.read().splitlines()
    except OSError:
        return []


CHAT = ("const p = document.querySelector('[data-test=chat-panel]');"
        " const i = document.querySelector('[data-test=chat-input]');"
        " return {open: !!p, focused: !!i && document.activeElement === i,"
        " value: i ? i.value : null, sel: i ? [i.selectionStart, i.selectionEnd] : null,"
        " error: (document.querySelector('.chat-panel__error') || {}).textContent || ''}")
SETTINGS = ("const b = document.querySelector('[data-current-section]');"
            " const t = document.querySelector('[role=tab][aria-selected=true]');"
            " return b && t ? {section: b.dataset.currentSection, tab: t.dataset.tabType} : null")


def case_walk(h):
    # Every item of the application menu, picked in the real window, with what it
    # visibly does; Quit last.
    from signin_e2e import sign_in_by_link, start_with_fake, stored_token
    from updater_e2e import RUNNING, Server
    for tool in ("node", "xprop", "openssl"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    # An update server that offers nothing newer than the running version.
    www = os.path.join(h.root, "www")
    os.makedirs(www, mode=0o700)
    with open(os.path.join(www, "latest.json"), "w") as f:
        json.dump({"version": RUNNING, "notes": "", "pub_date": "2026-12-01T10:00:00Z",
                   "platforms": {}}, f)
    server = Server(h.root, www)
    h.env.update({"VEMO_TEST_UPDATER_ENDPOINT": f"{server.base}/latest.json",
                  "VEMO_TEST_UPDATER_CA": server.cert})
    try:
        fake, ctl = start_with_fake(h)
        sign_in_by_link(h, ctl, fake, fake.token, name="E2E Walk")
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        walk = MenuWalker(h, ctl)
        wait_until(walk.shown, 15, "the menu bar after sign-in")
        wid = program_window(h.app.pid)

        # Vemo > About Vemo: the about box.
        walk.pick("Vemo", "About Vemo")
        about = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^About Vemo$"],
            capture_output=True, text=True).stdout.split(), 10, "the about box")
        xdo("windowactivate", "--sync", about[0])
        xdo("key", "Escape")
        wait_until(lambda: not subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^About Vemo$"],
            capture_output=True, text=True).stdout.split(), 10, "the about box to close")

        # Check for Updates: the server offers nothing newer, and the card says so.
        walk.pick("Vemo", "Check for Updates")
        note = ctl.wait_for("const n = document.querySelector('[data-test=update-note]');"
                            " return n && n.textContent.trim()", timeout=15)
        check(note == "You're up to date", f"the check answered {note!r}")

        # Settings: Open Settings, then each section, in the settings tab.
        check(ctl.eval(SETTINGS) is None, "a settings tab before any was asked for")
        walk.pick("Vemo", "Settings", "Open Settings")
        got = ctl.wait_for(SETTINGS, timeout=10)
        check(got == {"section": "general", "tab": "settings"}, f"Open Settings shows {got}")
        for label, section in zip(ITEMS["Settings"][1:], SECTION_IDS):
            if section == "general":
                ctl.eval("document.querySelector('[data-section=security]').click(); return true")
                ctl.wait_for("return document.querySelector('[data-current-section]')"
                             ".dataset.currentSection === 'security'")
            walk.pick("Vemo", "Settings", label)
            ctl.wait_for("return document.querySelector('[data-current-section]')"
                         f".dataset.currentSection === {json.dumps(section)}", timeout=10)
        check(ctl.eval("return document.querySelectorAll('[data-tab-type=settings][role=tab]').length") == 1,
              "the settings items opened more than one settings tab")

        # Agent > New Chat: the chat panel, with the focus in its message field.
        check(not ctl.eval(CHAT)["open"], "the chat panel is open before New Chat")
        walk.pick("Agent", "New Chat")
        ctl.wait_for("return document.activeElement === document.querySelector('[data-test=chat-input]')",
                     timeout=10)

        # View > Toggle Sidebar hides the chat panel and shows it again.
        for shown in (False, True):
            walk.pick("View", "Toggle Sidebar")
            ctl.wait_for(f"return !!document.querySelector('[data-test=chat-panel]') === {json.dumps(shown)}",
                         timeout=10)

        # Edit: the standard items act on the focused message field.
        ctl.eval("const i = document.querySelector('[data-test=chat-input]'); i.focus();"
                 " i.value = 'abc'; i.setSelectionRange(3, 3); return true")

        def chat_after(item, expect_value, expect_sel=None):
            walk.pick("Edit", item)
            got = wait_until(lambda: (lambda c: c if c["value"] == expect_value and
                                      (expect_sel is None or c["sel"] == expect_sel) else None)(
                ctl.eval(CHAT)), 10, f"Edit > {item} to leave {expect_value!r}")
            check(got["focused"], f"the message field lost the focus on Edit > {item}")

        chat_after("Select All", "abc", [0, 3])
        chat_after("Copy", "abc", [0, 3])
        ctl.eval("document.querySelector('[data-test=chat-input]').setSelectionRange(3, 3); return true")
        chat_after("Paste", "abcabc")
        chat_after("Select All", "abcabc", [0, 6])
        chat_after("Cut", "")
        chat_after("Paste", "abcabc")
        chat_after("Undo", "")
        chat_after("Redo", "abcabc")

        # Agent > Start Voice Session: the panel says why no session starts here.
        walk.pick("Agent", "Start Voice Session")
        ctl.wait_for("const e = document.querySelector('.chat-panel__error');"
                     " return !!e && e.textContent.trim().length > 0", timeout=15)

        # View > Reload: the page starts over (a mark left in it is gone) and the
        # session comes back.
        ctl.eval("window.__beforeReload = true; return true")
        walk.pick("View", "Reload")
        ctl.wait_for("return !window.__beforeReload && !!document.querySelector('.tenant-app')",
                     timeout=30)
        wait_until(walk.shown, 15, "the menu bar after the reload")

        # View > the zoom items.
        width = ctl.eval("return innerWidth")
        for item, factor in (("Zoom In", 1.1), ("Zoom Out", 1.0), ("Zoom Out", 0.9),
                             ("Actual Size", 1.0)):
            walk.pick("View", item)
            ctl.wait_for(f"return Math.abs(innerWidth - {width / factor}) <= 2", timeout=10)

        # View > Toggle Full Screen, in and out.
        for on in (True, False):
            walk.pick("View", "Toggle Full Screen")
            wait_until(lambda: ("_NET_WM_STATE_FULLSCREEN" in net_wm_state(wid)) == on, 10,
                       f"full screen {'on' if on else 'off'}")

        # Window > Maximize, twice, then Minimize (brought back by the window manager).
        for on in (True, False):
            walk.pick("Window", "Maximize")
            wait_until(lambda: ("_NET_WM_STATE_MAXIMIZED_VERT" in net_wm_state(wid)) == on, 10,
                       f"maximized {'on' if on else 'off'}")
        walk.pick("Window", "Minimize")
        wait_until(lambda: ctl.state()["minimized"], 10, "the window to be minimized")
        xdo("windowactivate", wid)
        wait_until(lambda: not ctl.state()["minimized"], 10, "the window to come back")

        # Help: each item opens its page in the system browser (the recorder).
        before = opened_lines(h)
        for item in ITEMS["Help"]:
            walk.pick("Help", item)
            wait_until(lambda: len(opened_lines(h)) > len(before), 10, f"Help > {item} to open a page")
            before = opened_lines(h)
        help_pages = before[-3:]
        check(help_pages == ["https://docs.vemo.app", "https://docs.vemo.app/shortcuts",
                             "https://docs.vemo.app/support"], f"Help opened {help_pages}")

        # File > Switch Workspace: the connect screen, the token kept, no menu.
        walk.pick("File", "Switch Workspace")
        ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('.connect-screen')",
                     timeout=15)
        wait_until(lambda: not walk.shown(), 10, "the menu bar to go on the connect screen")
        check(stored_token(ctl, fake.address) == fake.token, "Switch Workspace dropped the token")
        ctl.eval("document.querySelector('[data-test=chip]').click(); return true")
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        wait_until(walk.shown, 15, "the menu bar after connecting again")

        # File > Sign Out: the connect screen, and the token is gone.
        walk.pick("File", "Sign Out")
        ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('.connect-screen')",
                     timeout=20)
        wait_until(lambda: stored_token(ctl, fake.address) is None, 10, "the token to be removed")
        # The signed-out token is revoked; the expired one still refreshes.
        sign_in_by_link(h, ctl, fake, fake.expired, name="E2E Walk")
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        wait_until(walk.shown, 15, "the menu bar after signing in again")

        # Vemo > Quit: the program ends, with status 0.
        walk.pick("Vemo", "Quit")
        try:
            status = h.app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise AssertionError("Quit did not end the program within 15 s")
        check(status == 0, f"Quit ended the program with status {status}")
    finally:
        server.stop()


def tray_items(h, name, menu_path):
    """The tray menu's items as the indicator exports them: label -> item id."""
    r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path,
                        "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []"],
                       capture_output=True, text=True, timeout=10, env=h.env)
    check(r.returncode == 0, f"GetLayout: {r.stderr}")
    items = {}
    for item_id, props in re.findall(r"\((\d+), \{([^{}]*)\}", r.stdout):
        label = re.search(r"'label': <'([^']*)'>", props)
        if label:
            items[label.group(1).replace("_", "")] = int(item_id)
    return items


def tray_click(h, name, menu_path, item_id):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path,
                        "--method", "com.canonical.dbusmenu.Event", str(item_id), "clicked",
                        "<0>", "0"], capture_output=True, text=True, timeout=10, env=h.env)
    check(r.returncode == 0, f"Event {item_id}: {r.stderr}")


def case_tray_walk(h):
    # Every item of the tray menu, clicked over the session bus as a tray host
    # would, with what it visibly does; Quit Vemo last.
    from pages_e2e import go
    from signin_e2e import FakeWorkspace, sign_in_by_link
    watcher_path = sys.argv[sys.argv.index("--watcher") + 1] if "--watcher" in sys.argv else None
    if not watcher_path or not os.path.exists(watcher_path):
        raise Skip("no StatusNotifierWatcher program given")
    for tool in ("gdbus", "node", "dbus-daemon"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    # A bus of the test's own that starts no services, so that no keyring is
    # started on it and the token goes to the key file.
    conf = os.path.join(h.root, "bus.conf")
    with open(conf, "w") as f:
        f.write("<busconfig><type>session</type>"
                f"<listen>unix:dir={h.root}</listen>"
                "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>")
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    h.procs.append(bus)
    h.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 10, "the test's bus").strip()
    check(h.env["DBUS_SESSION_BUS_ADDRESS"], "the test's bus printed no address")

    watcher = subprocess.Popen([watcher_path], env=h.env, stdout=subprocess.PIPE, text=True)
    h.procs.append(watcher)
    check(read_line(watcher.stdout, 10, "the watcher").startswith("watcher "),
          "the watcher did not take its name")
    fake = FakeWorkspace(h)
    h.env["VEMO_TEST_TRUST_CERT"] = fake.cert
    ctl = h.start_app()
    line = read_line(watcher.stdout, 20, "the tray registration").split()
    check(len(line) == 3 and line[0] == "registered", f"no tray registration: {line}")
    name, path = line[1], line[2]
    r = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                        "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierItem", "Menu"],
                       capture_output=True, text=True, timeout=10, env=h.env)
    menu_path = re.search(r"objectpath '([^']+)'", r.stdout)
    check(menu_path, f"the tray names no menu: {r.stdout} {r.stderr}")
    menu_path = menu_path.group(1)
    items = tray_items(h, name, menu_path)
    check(list(items) == ["Show Vemo", "New Chat", "Notifications", "Settings...", "Quit Vemo"],
          f"the tray menu holds {list(items)}")

    def click(label):
        tray_click(h, name, menu_path, items[label])

    def visible():
        return ctl.state()["visible"]

    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    sign_in_by_link(h, ctl, fake, fake.token, name="E2E Tray")
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)

    # Show Vemo hides the shown window and shows the hidden one.
    click("Show Vemo")
    wait_until(lambda: not visible(), 10, "Show Vemo to hide the window")
    click("Show Vemo")
    wait_until(visible, 10, "Show Vemo to show the window again")

    # Each of the other items shows the hidden window, then the page acts.
    click("Show Vemo")
    wait_until(lambda: not visible(), 10, "Show Vemo to hide the window")
    check(ctl.eval(SETTINGS) is None, "a settings tab before any was asked for")
    click("Settings...")
    wait_until(visible, 10, "Settings... to show the window")
    got = ctl.wait_for(SETTINGS, timeout=10)
    check(got == {"section": "general", "tab": "settings"}, f"Settings... shows {got}")

    for label in ("New Chat", "Notifications"):
        go(ctl, "/terminal")
        # The address changes before the router has loaded the page: wait for
        # the page itself, so the tray's navigation does not race the router's.
        ctl.wait_for("return !!document.querySelector('[data-page=DesktopTerminal]')", timeout=15)
        click("Show Vemo")
        wait_until(lambda: not visible(), 10, "Show Vemo to hide the window")
        click(label)
        wait_until(visible, 10, f"{label} to show the window")
        ctl.wait_for("return location.pathname === '/' && !!document.querySelector('.tenant-app')",
                     timeout=15)
        if label == "New Chat":
            ctl.wait_for("return !!document.querySelector('[data-test=chat-panel]')", timeout=10)

    # A minimised window counts as not shown: one click brings it back.
    ctl.request(op="minimize", label="main")
    wait_until(lambda: ctl.state()["minimized"], 10, "the window to be minimized")
    click("Show Vemo")
    wait_until(lambda: visible() and not ctl.state()["minimized"], 10,
               "one Show Vemo to bring the minimised window back")

    click("Quit Vemo")
    try:
        status = h.app.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise AssertionError("Quit Vemo did not end the program within 15 s")
    check(status == 0, f"Quit Vemo ended the program with status {status}")


def case_update_check_failed(h):
    # Check for Updates, picked with the keyboard, against an update server whose
    # manifest answers 404: the note says the check failed in words a user can act on,
    # never that the program is up to date, and the transfer's own text is in the log.
    # Once the manifest is there, the same item says so.
    from signin_e2e import sign_in_by_link, start_with_fake, wait_log
    from updater_e2e import RUNNING, Server
    for tool in ("node", "openssl"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    www = os.path.join(h.root, "www")
    os.makedirs(www, mode=0o700)
    server = Server(h.root, www)
    h.env.update({"VEMO_TEST_UPDATER_ENDPOINT": f"{server.base}/latest.json",
                  "VEMO_TEST_UPDATER_CA": server.cert})
    note_js = ("const n = document.querySelector('[data-test=update-note]');"
               " return n && n.textContent.trim()")
    try:
        fake, ctl = start_with_fake(h)
        sign_in_by_link(h, ctl, fake, fake.token, name="E2E Updates")
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        walk = MenuWalker(h, ctl)
        wait_until(walk.shown, 15, "the menu bar after sign-in")
        walk.pick("Vemo", "Check for Updates")
        note = ctl.wait_for(note_js, timeout=15)
        check(note == "Couldn't check for updates: the update server didn't give a usable answer."
              " Try again later.", f"a failed check answered {note!r}")
        wait_log(h, ["update check failed: cannot fetch", "404"])
        check(ctl.eval("return !!document.querySelector('[data-test=update-card]')") is False,
              "a failed check showed the update card")
        ctl.wait_for("return !document.querySelector('[data-test=update-note]')", timeout=15)

        with open(os.path.join(www, "latest.json"), "w") as f:
            json.dump({"version": RUNNING, "notes": "", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {}}, f)
        walk.pick("Vemo", "Check for Updates")
        note = ctl.wait_for(note_js, timeout=15)
        check(note == "You're up to date", f"a check with nothing newer answered {note!r}")
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main({"menu_bar": case_menu_bar, "tray": case_tray, "walk": case_walk,
                   "tray_walk": case_tray_walk, "update_check_failed": case_update_check_failed}))
