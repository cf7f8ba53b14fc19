"""End-to-end cases of the terminal page and the local file browser page in the
real program. Both pages need a connected workspace, which the fake workspace
server on 127.0.0.1 provides; the keys reach the terminal through the X server.

Usage: pages_e2e.py <case> --exe <program>
"""
import os
import subprocess
import sys
import time

from e2e_support import js
from harness import check, main
from menu_e2e import grab, window_geometry
from signin_e2e import FakeWorkspace

TERMINAL_TEXT = ("const rows = document.querySelector('.desktop-terminal .xterm-rows');"
                 " return rows ? Array.from(rows.children, r => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) : null")
PROMPT = "~ $"


def signed_in(h):
    """The program, signed in to the fake workspace and showing its workspace page."""
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    fake = FakeWorkspace(h)
    h.env["VEMO_TEST_TRUST_CERT"] = fake.cert
    ctl = h.start_app()
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    link = f"vemo://connect?domain={fake.address}&name=E2E%20Pages&token={fake.token}"
    status, _out, err = h.run_once(link)
    check(status == 0, f"second launch ended with {status}: {err}")
    ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
    ctl.eval("document.querySelector('.connect-confirm__ok').click(); return true")
    ctl.wait_for("return location.pathname === '/'", timeout=15)
    return ctl


def go(ctl, path):
    # The router follows the history as it does for the back button.
    ctl.eval(f"history.pushState(null, '', {js(path)});"
             " dispatchEvent(new PopStateEvent('popstate', {state: null})); return true")
    ctl.wait_for(f"return location.pathname === {js(path)}", timeout=10)


def terminal_rows(ctl):
    return ctl.eval(TERMINAL_TEXT) or []


def wait_rows(ctl, pred, what, timeout=20):
    deadline = time.monotonic() + timeout
    rows = []
    while time.monotonic() < deadline:
        rows = [r for r in terminal_rows(ctl) if r]
        if pred(rows):
            return rows
        time.sleep(0.2)
    raise AssertionError(f"timed out: {what}; the terminal shows {rows}")


def program_window(pid):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True, timeout=10)
        if r.stdout.split():
            return r.stdout.split()[-1]
        time.sleep(0.2)
    raise AssertionError("no window of the program on the screen")


def click_into_terminal(h, ctl):
    """A real click into the terminal page, which gives it the keyboard as it does for a user."""
    wid = program_window(h.app.pid)
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
    subprocess.run(["xdotool", "mousemove", "--window", wid, "200", "300", "click", "1"],
                   check=True, timeout=10)
    ctl.wait_for("return document.hasFocus() && document.activeElement ==="
                 " document.querySelector('.desktop-terminal .xterm-helper-textarea')", timeout=10)


def type_line(text):
    """Real key presses (XTEST) into the focused window; the program gets no synthetic events."""
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


def page_origin(h, ctl):
    """Where the page's (0, 0) is on the screen: the web view fills the bottom of the
    window's client area, below a menu bar when one is shown."""
    x, y, w, hh, _wid = window_geometry(h.app.pid)
    inner_w, inner_h = ctl.eval("return [innerWidth, innerHeight]")
    return x + (w - inner_w), y + (hh - inner_h)


def icons_drawn(h, ctl, selector, name, what="icons"):
    """The icons (or other elements) matched by `selector` put pixels on the screen: each
    one's box differs between a screenshot with them and one with them hidden. An icon
    drawn from a name the icon set does not know leaves its box empty, so both shots
    agree there."""
    boxes = ctl.eval(f"return Array.from(document.querySelectorAll({js(selector)}), e => {{"
                     " const r = e.getBoundingClientRect();"
                     " return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]; })")
    check(boxes, f"no icon matches {selector}")
    ox, oy = page_origin(h, ctl)
    time.sleep(0.5)
    shown = [grab(h, f"{name}-shown-{i}", ox + x, oy + y, bw, bh) for i, (x, y, bw, bh) in enumerate(boxes)]
    ctl.eval(f"document.querySelectorAll({js(selector)}).forEach(e => e.style.visibility = 'hidden'); return true")
    time.sleep(0.5)
    hidden = [grab(h, f"{name}-hidden-{i}", ox + x, oy + y, bw, bh) for i, (x, y, bw, bh) in enumerate(boxes)]
    ctl.eval(f"document.querySelectorAll({js(selector)}).forEach(e => e.style.visibility = ''); return true")
    blank = [boxes[i] for i in range(len(boxes)) if shown[i] == hidden[i]]
    check(not blank, f"{len(blank)} of {len(boxes)} {what} ({selector}) draw nothing: {blank}")


def opened_targets(h):
    try:
        with open(os.path.join(h.root, "opened.txt")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def case_terminal(h):
    home = h.env["HOME"]
    os.makedirs(os.path.join(home, "before"))
    # The folder the program starts with as its previous one; "cd -" never goes there.
    os.makedirs(os.path.join(home, "started"))
    h.env["OLDPWD"] = os.path.join(home, "started")
    ctl = signed_in(h)
    odd = os.path.join(home, 'say "hi" $USER')
    os.makedirs(odd)
    go(ctl, "/terminal")
    rows = wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    check(rows[:2] == ["VEMO Desktop Terminal", home], f"banner {rows}")

    click_into_terminal(h, ctl)
    # Before any cd there is no folder to go back to.
    type_line("cd -")
    rows = wait_rows(ctl, lambda r: "cd: no such directory: -" in r, "cd - before any cd")
    check(rows[-1] == PROMPT, f"the folder changed after cd - with none before: {rows[-2:]}")
    type_line("echo hello")
    rows = wait_rows(ctl, lambda r: r[-1] == PROMPT and "hello" in r, "echo hello")
    check(rows[-3:] == [f"{PROMPT} echo hello", "hello", PROMPT], f"after echo: {rows[-3:]}")

    # A folder whose name holds quotes and $ is entered, and a line runs there.
    type_line('cd say "hi" $USER')
    wait_rows(ctl, lambda r: r[-1] == '~/say "hi" $USER $', "the prompt of the odd folder")
    type_line("pwd; echo oops >&2; exit 3")
    rows = wait_rows(ctl, lambda r: r[-1] == '~/say "hi" $USER $' and "exit 3" in r, "exit 3")
    # The two pipes are read in whichever order their data comes.
    check(sorted(rows[-4:-2]) == sorted([odd, "oops"]) and rows[-2] == "exit 3",
          f"after exit 3: {rows[-4:]}")

    type_line("cd /missing")
    rows = wait_rows(ctl, lambda r: "cd: no such directory: /missing" in r, "cd /missing")
    check(rows[-1] == '~/say "hi" $USER $', f"the folder changed after a failed cd: {rows[-2:]}")

    # "cd -" goes back to the folder before the last cd and prints it, as a shell does;
    # the page keeps one folder and later lines run there.
    type_line("cd /usr")
    wait_rows(ctl, lambda r: r[-1] == "/usr $", "the prompt after cd /usr")
    type_line("cd /etc")
    wait_rows(ctl, lambda r: r[-1] == "/etc $", "the prompt after cd /etc")
    type_line("cd -")
    rows = wait_rows(ctl, lambda r: r[-1] in ("/usr $", "~/started $", '~/say "hi" $USER $'),
                     "the prompt after cd -")
    check(rows[-3:] == ["/etc $ cd -", "/usr", "/usr $"], f"cd - after /usr and /etc: {rows[-3:]}")
    type_line("echo after; pwd")
    rows = wait_rows(ctl, lambda r: r[-1] == "/usr $" and "after" in r, "echo after cd -")
    check(rows[-3:-1] == ["after", "/usr"], f"after cd -: {rows[-4:]}")
    type_line("cd -")
    rows = wait_rows(ctl, lambda r: r[-1] == "/etc $", "the prompt after a second cd -")
    check(rows[-2] == "/etc", f"the second cd -: {rows[-3:]}")
    type_line("cd ~/before")
    wait_rows(ctl, lambda r: r[-1] == "~/before $", "the prompt after cd ~/before")

    # The toolbar's icons are drawn.
    icons_drawn(h, ctl, ".desktop-terminal .v-toolbar .v-icon", "terminal-icons")

    # Output larger than the emulator takes (63 MB, past its 50 MB limit) ends on the
    # screen with its last line, the line after it and the prompt: the oldest waiting
    # output is left out rather than the newest.
    line = "0123456789abcdef" * 4
    type_line(f"yes {line[:-1]} | head -n 1000000; echo end")
    rows = wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == "~/before $" and r[-2] == "end",
                     "the prompt after 63 MB of output", timeout=90)
    check(rows[-3] == line[:-1], f"the last line of the output: {rows[-4:]}")

    # A link of the output, clicked with the real mouse, reaches the system opener.
    url = "https://example.com/vemo-e2e"
    type_line(f"echo {url}")
    wait_rows(ctl, lambda r: r[-1] == "~/before $" and url in r, "the link line")
    box = ctl.eval("const rows = document.querySelector('.desktop-terminal .xterm-rows').children;"
                   f" const row = Array.from(rows).reverse().find(r => r.textContent.trim() === {js(url)});"
                   " const r = row.getBoundingClientRect(); return [r.left, r.top, r.height]")
    ox, oy = page_origin(h, ctl)
    at_x, at_y = int(ox + box[0] + 30), int(oy + box[1] + box[2] / 2)
    subprocess.run(["xdotool", "mousemove", str(at_x - 10), str(at_y)], check=True, timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousemove", str(at_x), str(at_y)], check=True, timeout=10)
    time.sleep(0.5)
    subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)
    deadline = time.monotonic() + 10
    while url not in opened_targets(h) and time.monotonic() < deadline:
        time.sleep(0.2)
    check(url in opened_targets(h), f"the link did not reach the opener: {opened_targets(h)}")


KEYS_SEEN = """
window.__keys = [];
document.addEventListener('keydown', (e) => window.__keys.push(
  (e.ctrlKey ? 'C-' : '') + (e.shiftKey ? 'S-' : '') + e.key));
return true"""


def press(*keys):
    """Real key presses (XTEST), one after another, into the focused window."""
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)
        time.sleep(0.1)


def keys_seen(ctl):
    return ctl.eval("return window.__keys")


def case_terminal_keys(h):
    """With the terminal's emulator holding the keyboard, the desktop shortcuts reach
    the page's key handler (on the document) while the line editor's own keys stay
    with the terminal."""
    ctl = signed_in(h)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    ctl.eval(KEYS_SEEN)
    subprocess.run(["xdotool", "type", "--delay", "20", "abc"], check=True, timeout=30)
    wait_rows(ctl, lambda r: r[-1] == f"{PROMPT} abc", "abc typed")

    # Ctrl+2 to Ctrl+9 name no saved workspace here (there is one) and Ctrl+T the page
    # already shown: they reach the page, which leaves them be. The emulator would have
    # taken Ctrl+8 for Backspace.
    shortcuts = [f"ctrl+{n}" for n in range(2, 10)] + ["ctrl+t"]
    press(*shortcuts)
    ctl.wait_for("return window.__keys.includes('C-t')", timeout=10)
    seen = keys_seen(ctl)
    missing = [k for k in [f"C-{n}" for n in range(2, 10)] + ["C-t"] if k not in seen]
    check(not missing, f"shortcuts the page never saw: {missing} (it saw {seen})")
    time.sleep(0.5)
    rows = [r for r in terminal_rows(ctl) if r]
    check(rows[-1] == f"{PROMPT} abc", f"a shortcut changed the line: {rows[-2:]}")
    check(ctl.eval("return location.pathname") == "/terminal", "a shortcut left the terminal")

    # The line editor's keys stay the terminal's: the page's handler never sees them.
    ctl.eval("window.__keys = []; return true")
    press("BackSpace")
    wait_rows(ctl, lambda r: r[-1] == f"{PROMPT} ab", "Backspace")
    press("ctrl+c")
    wait_rows(ctl, lambda r: r[-2:] == [f"{PROMPT} ab^C", PROMPT], "Ctrl+C")
    type_line("echo one")
    wait_rows(ctl, lambda r: r[-2:] == ["one", PROMPT], "echo one")
    press("Up")
    wait_rows(ctl, lambda r: r[-1] == f"{PROMPT} echo one", "Up")
    press("Down")
    wait_rows(ctl, lambda r: r[-1] == PROMPT, "Down")
    subprocess.run(["xdotool", "type", "--delay", "20", "kept"], check=True, timeout=30)
    press("ctrl+l")
    wait_rows(ctl, lambda r: r == [f"{PROMPT} kept"], "Ctrl+L")
    press("Return")
    wait_rows(ctl, lambda r: r[-1] == PROMPT and any("kept" in x for x in r[:-1]), "Enter")
    seen = keys_seen(ctl)
    stolen = [k for k in ("Backspace", "C-c", "Enter", "ArrowUp", "ArrowDown", "C-l") if k in seen]
    check(not stolen, f"keys of the terminal that reached the page: {stolen} (it saw {seen})")

    # Ctrl+K opens the palette over the terminal.
    press("ctrl+k")
    ctl.wait_for("return !!document.querySelector('.palette__field')", timeout=10)
    check("C-k" in keys_seen(ctl), f"Ctrl+K did not reach the page: {keys_seen(ctl)}")
    press("Escape")
    ctl.wait_for("return !document.querySelector('.palette__field')", timeout=10)

    # Ctrl+N, with the application menu (whose accelerator takes it when shown) removed.
    ctl.eval("return window.__VEMO_HOST__.core.invoke('set_menu_visible', {visible: false})"
             ".then(() => true)")
    click_into_terminal(h, ctl)
    ctl.eval("window.__keys = []; return true")
    press("ctrl+n")
    ctl.wait_for("return window.__keys.includes('C-n')", timeout=10)
    ctl.eval("return window.__VEMO_HOST__.core.invoke('set_menu_visible', {visible: true})"
             ".then(() => true)")

    # Ctrl+Shift+F and Ctrl+, leave the terminal for their pages.
    press("ctrl+shift+f")
    ctl.wait_for("return location.pathname === '/files'", timeout=10)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: r and r[-1] == PROMPT, "the terminal again")
    click_into_terminal(h, ctl)
    press("ctrl+comma")
    ctl.wait_for("return location.pathname === '/'", timeout=10)


def case_files(h):
    ctl = signed_in(h)
    home = h.env["HOME"]
    fixture = os.path.join(home, "fixture")
    os.makedirs(os.path.join(fixture, "Zebra"))
    for name, data in (("apple.txt", b"apple pie\n"), (".hidden", b"x"), ("big.bin", b"\0" * 1536)):
        with open(os.path.join(fixture, name), "wb") as f:
            f.write(data)
    go(ctl, "/files")
    ctl.wait_for(f"return document.querySelector('[data-test=files-path]')?.textContent.trim()"
                 f" === {js(home)}", timeout=15)
    ctl.wait_for("return !!document.querySelector('.file-row[data-path$=\"/fixture\"]')", timeout=15)
    ctl.eval("document.querySelector('.file-row[data-path$=\"/fixture\"]')"
             ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return true")
    rows_js = ("return Array.from(document.querySelectorAll('.file-row'), r =>"
               " [r.querySelector('.v-list-item-title').textContent.trim(),"
               "  (r.querySelector('.file-size') || {textContent: ''}).textContent.trim()])")
    ctl.wait_for(f"return document.querySelectorAll('.file-row').length === 3", timeout=15)
    rows = ctl.eval(rows_js)
    check(rows == [["Zebra", ""], ["apple.txt", "10 B"], ["big.bin", "1.5 KB"]], f"rows {rows}")
    check(ctl.eval("return document.querySelector('[data-test=files-path]').textContent.trim()")
          == fixture, "title after opening the fixture folder")
    # Back, Up, Refresh and the rows' folder and file icons are drawn.
    icons_drawn(h, ctl, ".local-file-browser > .v-toolbar .v-icon, .file-row .v-icon", "files-icons")

    ctl.eval("document.querySelector('.file-row[data-path$=\"/apple.txt\"]')"
             ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return true")
    ctl.wait_for("return document.querySelector('.preview-text')?.textContent === 'apple pie\\n'",
                 timeout=15)
    time.sleep(0.5)  # the drawer has slid in
    icons_drawn(h, ctl, ".v-navigation-drawer .v-icon", "drawer-icons")


if __name__ == "__main__":
    sys.exit(main({"terminal": case_terminal, "terminal_keys": case_terminal_keys,
                   "files": case_files}))
