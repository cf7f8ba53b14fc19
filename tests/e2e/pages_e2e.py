"""End-to-end cases of the terminal page and the local file browser page in the
real program. Both pages need a connected workspace, which the fake workspace
server on 127.0.0.1 provides; the keys reach the terminal through the X server.

Usage: pages_e2e.py <case> --exe <program>
"""
import os
import subprocess
import threading
import sys
import time

from e2e_support import js, wait_until
from harness import check, main
from menu_e2e import grab, window_geometry
from signin_e2e import FakeWorkspace

TERMINAL_TEXT = ("const rows = document.querySelector('.desktop-terminal .xterm-rows');"
                 " return rows ? Array.from(rows.children, r => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) : null")
PROMPT = "~ $"


def signed_in(h):
    """The program, signed in to the fake workspace and showing its workspace page."""
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    # The update check stays on this machine, at an address that refuses at once.
    h.env.setdefault("VEMO_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:9/latest.json")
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
    # The error and the prompt after it may reach the screen in different frames.
    rows = wait_rows(ctl, lambda r: "cd: no such directory: -" in r[:-1], "cd - before any cd")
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
    rows = wait_rows(ctl, lambda r: "cd: no such directory: /missing" in r[:-1], "cd /missing")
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


# Counts the drawings of the terminal's rows: the animation frames in which the emulator
# changed them (one render may reach the observer in more than one callback).
RENDER_PROBE = """
const rows = document.querySelector('.desktop-terminal .xterm-rows');
window.__renders = [];
let counted = false;
window.__renderProbe = new MutationObserver(() => {
  if (counted) return;
  counted = true;
  window.__renders.push(performance.now());
  requestAnimationFrame(() => { counted = false; });
});
window.__renderProbe.observe(rows, {childList: true, subtree: true, characterData: true});
return true"""
RENDER_PROBE_END = """
window.__renderProbe.disconnect();
return window.__renders"""
# Program output that keeps coming is drawn at most once per this many ms on average: the
# page hands the emulator the next batch 50 ms after it parsed the last.
BULK_PACE_MS = 45


def case_terminal_scroll(h):
    """Output that keeps coming (`cat` of 20 MiB typed with real keys) scrolls through the
    terminal whole: the file's last line is on the screen above the line after it and the
    prompt, and the rows were drawn at most once per 45 ms on average while it came. Runs
    at the program's own window size and at 1280x800, where each drawing costs the host
    less and the page would otherwise draw at the frame rate. Prints how many times the
    rows were drawn and how long it took, the host loop's longest wait and its own longest
    busy stretch (each drawing is blended on the host's main thread where the web engine
    draws in software), and the latest ticks."""
    from bench_local_tools import make_file
    make_file(os.path.join(h.env["HOME"], "big.txt"), 20)
    ctl = signed_in(h)
    ctl.sock.settimeout(120)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    for round_, size in enumerate([None, (1280, 800)], 1):
        if size:
            set_window_size(ctl, *size)
        end = f"end{round_}"
        subprocess.run(["xdotool", "type", "--delay", "20", f"cat ~/big.txt; echo {end}"], check=True,
                       timeout=30)
        wait_rows(ctl, lambda r: r[-1] == f"{PROMPT} cat ~/big.txt; echo {end}", "the typed line")
        ctl.eval(RENDER_PROBE)
        ctl.request(op="loop_watch_start")
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        rows = wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT and r[-2] == end,
                         "the prompt after the output", timeout=90)
        loop = ctl.request(op="loop_watch_stop")["value"]
        drawn = ctl.eval(RENDER_PROBE_END)
        state = ctl.state()
        latest = ", ".join(f"{t['at_ms'] / 1000:.2f} s: {t['late_ms']:.1f} / {t['busy_ms']:.1f} ms"
                           for t in loop.get("worst", []))
        # The drawings while the output came: not the one of the Return's echo before it,
        # nor those of the exit line and the prompt after it.
        during = drawn[1:-2]
        pace = (during[-1] - during[0]) / (len(during) - 1) if len(during) > 1 else float("inf")
        print(f"20 MiB through the terminal of a {state['width']}x{state['height']} window:"
              f" {len(drawn)} drawings in {(drawn[-1] - drawn[0]) / 1000:.2f} s, one per {pace:.0f} ms"
              f" while the output came; the host loop's longest wait {loop['max_ms']:.1f} ms, its own"
              f" longest busy stretch {loop['max_busy_ms']:.1f} ms (the latest ticks, late / own work:"
              f" {latest}); load {os.getloadavg()[0]:.1f}", flush=True)
        check(rows[-3] == "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk",
              f"the output's last line is not on the screen: {rows[-4:]}")
        check(len(during) >= 3, f"the output was drawn only {len(drawn)} times")
        check(pace >= BULK_PACE_MS, f"the output was drawn once per {pace:.1f} ms, more often than"
              f" once per {BULK_PACE_MS} ms")


# Where the emulator's screen, its last row and the row of the last prompt lie in the page,
# against its box and the page's own height.
FIT_GEOMETRY = """
const box = document.querySelector('.desktop-terminal .terminal-container').getBoundingClientRect();
const screen = document.querySelector('.desktop-terminal .xterm-screen').getBoundingClientRect();
const rows = Array.from(document.querySelector('.desktop-terminal .xterm-rows').children);
const prompt = rows.filter((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd() === '~ $').at(-1);
const rect = (r) => r ? {top: r.top, bottom: r.bottom, left: r.left, right: r.right} : null;
return {inner: [innerWidth, innerHeight], box: rect(box), screen: rect(screen),
        last: rect(rows.at(-1).getBoundingClientRect()), rows: rows.length,
        prompt: rect(prompt && prompt.getBoundingClientRect())}"""


def fits(g):
    """The emulator's rows and columns lie inside its box and the page."""
    box, screen, inner = g["box"], g["screen"], g["inner"]
    return (screen["bottom"] <= box["bottom"] + 0.5 and screen["right"] <= box["right"] + 0.5 and
            g["last"]["bottom"] <= inner[1] and box["bottom"] <= inner[1] and
            screen["bottom"] >= box["bottom"] - 2 * (g["last"]["bottom"] - g["last"]["top"]))


def set_window_size(ctl, width, height):
    ctl.eval(f"""const w = window.__VEMO_HOST__.window.getCurrentWindow();
await w.setSize(new window.__VEMO_HOST__.window.LogicalSize({width}, {height})); return true""")
    def sized():
        st = ctl.state()
        return (st["width"], st["height"]) == (width, height)

    wait_until(sized, 10, f"the window at {width}x{height}")


def case_terminal_fit(h):
    """The emulator's rows fill its box and no more, from the moment the page opens (the
    menu bar comes above the page right after a sign-in) and after each change of the
    window's size; after a long output the prompt's row is drawn whole at the bottom of
    the window, seen in an X screenshot."""
    ctl = signed_in(h)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    own = ctl.state()
    for size in [None, (1280, 800), (1024, 700), (own["width"], own["height"])]:
        if size:
            set_window_size(ctl, *size)
        def fitted():
            g = ctl.eval(FIT_GEOMETRY)
            return fits(g) and g

        try:
            g = wait_until(fitted, 5, "the rows fitted to the box")
        except AssertionError:
            g = ctl.eval(FIT_GEOMETRY)
            raise AssertionError(f"the emulator does not fit its box at {size or 'the first size'}: {g}")
        print(f"{size or (own['width'], own['height'])}: {g['rows']} rows, the screen's bottom at"
              f" {g['screen']['bottom']:.0f} in a box ending at {g['box']['bottom']:.0f}, a page"
              f" of {g['inner'][1]}", flush=True)

        type_line(f"seq 3000; echo end{g['rows']}")
        rows = wait_rows(ctl, lambda r: r[-2:] == [f"end{g['rows']}", PROMPT], "the prompt after seq")
        check(rows[-3] == "3000", f"the last line of seq is not above the prompt: {rows[-4:]}")
        g = ctl.eval(FIT_GEOMETRY)
        prompt = g["prompt"]
        check(prompt and prompt["bottom"] <= g["inner"][1] and prompt["bottom"] <= g["box"]["bottom"] + 0.5,
              f"the prompt's row ends below the page or its box: {g}")
        # The prompt's glyphs ("~ $", cyan and green on the dark background) in the lower
        # half of its row on the screen: a row cut by the window's edge shows at most its top.
        ox, oy = page_origin(h, ctl)
        top = int(oy + (prompt["top"] + prompt["bottom"]) / 2)
        height = int(oy + prompt["bottom"]) - top
        width = 40
        shot = grab(h, f"fit-{g['rows']}", int(ox + prompt["left"]), top, width, height)
        bright = sum(1 for line in shot for v in line if v > 100)
        check(bright >= 8, f"the prompt's row shows {bright} bright pixels in its lower half on the screen")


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


def case_terminal_typeahead(h):
    """Keys typed while a command runs, with real key presses: the prompt after the
    command's end shows the line they made, which Enter then runs, as a shell's line
    editor shows it; and Backspace after a Tab takes back the cells the tab moved over."""
    ctl = signed_in(h)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    type_line("sleep 3; echo LATE")
    subprocess.run(["xdotool", "type", "--delay", "20", "echo typed"], check=True, timeout=30)
    rows = wait_rows(ctl, lambda r: "echo typedLATE" in r and r[-1].startswith(PROMPT),
                     "the prompt after LATE")
    check(rows[-2:] == ["echo typedLATE", f"{PROMPT} echo typed"],
          f"the line typed while the command ran is not after its prompt: {rows[-3:]}")
    press("Return")
    rows = wait_rows(ctl, lambda r: r[-1] == PROMPT and r[-2] == "typed", "echo typed")
    check(rows[-3] == f"{PROMPT} echo typed", f"after echo typed: {rows[-3:]}")

    subprocess.run(["xdotool", "type", "--delay", "20", "echo"], check=True, timeout=30)
    press("Tab")
    press("BackSpace")
    subprocess.run(["xdotool", "type", "--delay", "20", " ok"], check=True, timeout=30)
    wait_rows(ctl, lambda r: r[-1].startswith(f"{PROMPT} echo") and r[-1].endswith("ok"), "echo ok typed")
    time.sleep(0.5)
    rows = [r for r in terminal_rows(ctl) if r]
    check(rows[-1] == f"{PROMPT} echo ok", f"Backspace after a Tab left a gap: {rows[-1]!r}")
    press("Return")
    wait_rows(ctl, lambda r: r[-2:] == ["ok", PROMPT], "echo ok")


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


# The focused element as [path, row index] for a row of the file list, else a short description.
FOCUSED_ROW = ("const a = document.activeElement; if (!a) return null;"
               " if (a.classList.contains('file-row')) return [a.dataset.path, Number(a.dataset.index)];"
               " return a.tagName + '.' + String(a.className).split(' ').slice(0, 2).join('.')")
# Whether the focused row lies wholly inside the list's visible area.
FOCUSED_IN_VIEW = ("const a = document.activeElement, s = document.querySelector('.file-list-scroll');"
                   " if (!a || !a.classList.contains('file-row')) return false;"
                   " const r = a.getBoundingClientRect(), v = s.getBoundingClientRect();"
                   " return r.height > 0 && r.top >= v.top - 1 && r.bottom <= v.bottom + 1")


def keys(*names, delay=60):
    """Real key presses (XTEST) into the focused window."""
    subprocess.run(["xdotool", "key", "--delay", str(delay), *names], check=True, timeout=60)


def activate(h):
    wid = program_window(h.app.pid)
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
    subprocess.run(["xdotool", "mousemove", "--window", wid, "5", "5"], timeout=10)


def wait_focus(ctl, expected, what, timeout=10):
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        got = ctl.eval(FOCUSED_ROW)
        if got == expected:
            check(ctl.eval(FOCUSED_IN_VIEW), f"{what}: the focused row {got} is not in view")
            return
        time.sleep(0.1)
    raise AssertionError(f"{what}: the focus is on {got}, not {expected}")


def tab_to_row(ctl, path):
    """Tab from wherever the focus is until it reaches the row of `path` (at most 12 presses)."""
    for _ in range(12):
        if ctl.eval(FOCUSED_ROW) and ctl.eval(FOCUSED_ROW)[0] == path:
            return
        keys("Tab")
        time.sleep(0.2)
    check(ctl.eval(FOCUSED_ROW) and ctl.eval(FOCUSED_ROW)[0] == path,
          f"12 Tabs never reached the row {path}: the focus is on {ctl.eval(FOCUSED_ROW)}")


def open_files_page(h, ctl, first_row):
    home = h.env["HOME"]
    go(ctl, "/files")
    ctl.wait_for(f"return document.querySelector('[data-test=files-path]')?.textContent.trim()"
                 f" === {js(home)}", timeout=15)
    ctl.wait_for(f"return !!document.querySelector('.file-row[data-path={js(first_row)}]')", timeout=15)
    activate(h)
    ctl.wait_for("return document.hasFocus()", timeout=10)


def case_files_keys(h):
    """The file browser by keyboard alone: Tab reaches the rows, Enter opens a folder and
    previews a file, the arrows, Home, End, Page Up and Page Down move through rows in
    view and beyond (the list renders only those in view), Escape closes the preview and
    the keyboard is back on the row it came from."""
    ctl = signed_in(h)
    home = h.env["HOME"]
    fixture = os.path.join(home, "fixture")
    zebra = os.path.join(fixture, "Zebra")
    os.makedirs(zebra)
    with open(os.path.join(zebra, "inner.txt"), "w") as f:
        f.write("inner\n")
    for i in range(300):
        with open(os.path.join(fixture, f"file-{i:03d}.txt"), "w") as f:
            f.write(f"the text of file {i}\n")
    file_row = lambda i: [os.path.join(fixture, f"file-{i:03d}.txt"), i + 1]  # noqa: E731
    last = 300

    open_files_page(h, ctl, fixture)
    tab_to_row(ctl, fixture)
    keys("Return")
    ctl.wait_for(f"return document.querySelector('[data-test=files-path]').textContent.trim()"
                 f" === {js(fixture)}", timeout=15)
    wait_focus(ctl, [zebra, 0], "Enter on a folder")
    # The rows keep their place in the Tab order.
    keys("shift+Tab")
    time.sleep(0.3)
    check(ctl.eval(FOCUSED_ROW) != [zebra, 0] and not isinstance(ctl.eval(FOCUSED_ROW), list),
          f"Shift+Tab stayed in the list: {ctl.eval(FOCUSED_ROW)}")
    keys("Tab")
    wait_focus(ctl, [zebra, 0], "Tab back into the list")

    keys("Down", "Down")
    wait_focus(ctl, file_row(1), "Down twice")
    keys("End")
    wait_focus(ctl, file_row(last - 1), "End")
    keys("Up")
    wait_focus(ctl, file_row(last - 2), "Up from the last row")
    keys("Home")
    wait_focus(ctl, [zebra, 0], "Home")
    page = ctl.eval("return Math.max(1, Math.floor(document.querySelector('.file-list-scroll')"
                    ".clientHeight / 40))")
    check(page < 60, f"the list shows {page} rows: the fixture does not reach past the view")
    keys("Page_Down")
    wait_focus(ctl, file_row(page - 1), "Page Down")
    keys("Page_Down")
    wait_focus(ctl, file_row(2 * page - 1), "Page Down twice")
    keys("Page_Up")
    wait_focus(ctl, file_row(page - 1), "Page Up")
    # Keys one after another, past the rows rendered: the focus ends on the right row.
    keys(*["Down"] * 40, delay=60)
    pos = page - 1 + 40
    wait_focus(ctl, file_row(pos), "40 Downs")

    # Enter previews the file; Escape closes the preview and the row has the keyboard again.
    keys("Return")
    ctl.wait_for("return document.querySelector('.v-navigation-drawer--active .preview-text')"
                 f"?.textContent === {js(f'the text of file {pos}' + chr(10))}", timeout=15)
    ctl.wait_for("return !!document.activeElement?.closest('.v-navigation-drawer')", timeout=10)
    keys("Escape")
    ctl.wait_for("return !document.querySelector('.v-navigation-drawer--active')", timeout=10)
    wait_focus(ctl, file_row(pos), "Escape from the preview")
    keys("Down")
    wait_focus(ctl, file_row(pos + 1), "Down after the preview closed")

    # Enter on a folder row opens it; the first row of the new folder has the keyboard.
    keys("Home", "Return")
    ctl.wait_for(f"return document.querySelector('[data-test=files-path]').textContent.trim()"
                 f" === {js(zebra)}", timeout=15)
    wait_focus(ctl, [os.path.join(zebra, "inner.txt"), 0], "Enter on the Zebra folder")


# A timer in the page every 10 ms: each gap of more than 50 ms between its ticks is a stretch
# in which the page did not answer, kept as [start, length] in ms since the epoch.
SILENCE_PROBE = """
window.__gap = {last: performance.now(), long: []};
clearInterval(window.__gapTimer);
window.__gapTimer = setInterval(() => {
  const now = performance.now(), gap = now - window.__gap.last;
  if (gap > 50) window.__gap.long.push([performance.timeOrigin + now - gap, gap]);
  window.__gap.last = now;
}, 10);
return true"""


class PageThreadClock:
    """Samples the CPU time of the main threads of the program's web processes (where the
    page's script and layout run), so that a silence of the page can be told apart from a
    loaded machine's wait for a CPU: what counts is the thread's own work within the gap."""

    def __init__(self, app_pid):
        self.files = []
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmd = f.read()
            except (OSError, ValueError, IndexError):
                continue
            if parent == app_pid and b"WebProcess" in cmd:
                self.files.append(f"/proc/{pid}/task/{pid}/schedstat")
        check(self.files, "no web process of the program")
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        for path in self.files:
            try:
                with open(path) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total / 1e6

    def _run(self):
        while self.running:
            self.samples.append((time.time() * 1000, self._read()))
            time.sleep(0.005)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)

    def busy_in(self, start, length):
        """The thread's CPU time (ms) between the samples around [start, start + length]."""
        before = [c for t, c in self.samples if t <= start]
        after = [c for t, c in self.samples if t >= start + length]
        if not before or not after:
            return length
        return after[0] - before[-1]


# Where the text `%s` is drawn in the preview, when it lies wholly inside the preview's visible
# area and nothing covers it there: [left, top, width, height], else null.
TEXT_IN_VIEW = """
const want = %s;
const view = document.querySelector('.v-navigation-drawer--active .preview-text');
if (!view) return null;
const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const at = node.data.indexOf(want);
  if (at < 0) continue;
  const range = document.createRange();
  range.setStart(node, at);
  range.setEnd(node, at + want.length);
  const r = range.getBoundingClientRect(), v = view.getBoundingClientRect();
  if (!(r.width > 0 && r.top >= v.top && r.bottom <= v.bottom && r.left >= v.left && r.right <= v.right)) return null;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!hit || !view.contains(hit)) return null;
  return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];
}
return null"""


def case_files_long_preview(h):
    """A text file of 5 MiB previews whole: after scrolling to its end by keyboard the last
    line is on the screen, and the page never stays silent more than 100 ms meanwhile."""
    ctl = signed_in(h)
    home = h.env["HOME"]
    filler = "abcdefghijklmnopqrstuvwxyz" * 3
    last_line = "the last line of the long file, 065536"
    path = os.path.join(home, "long.txt")
    with open(path, "w") as f:
        for i in range(1, 65536):
            f.write(f"line {i:06d} {filler}"[:79] + "\n")
        f.write(last_line + "\n")
    check(os.path.getsize(path) > 5 * 1000 * 1000, "the fixture is 5 MB")

    open_files_page(h, ctl, path)
    ox, oy = page_origin(h, ctl)
    rx, ry = ctl.eval(f"const r = document.querySelector('.file-row[data-path={js(path)}]')"
                      ".getBoundingClientRect(); return [r.left + 40, r.top + r.height / 2]")
    clock = PageThreadClock(h.app.pid)
    ctl.eval(SILENCE_PROBE)
    phases = [("double-click", time.time() * 1000)]
    subprocess.run(["xdotool", "mousemove", str(int(ox + rx)), str(int(oy + ry)),
                    "click", "--repeat", "2", "--delay", "80", "1"], check=True, timeout=10)
    ctl.wait_for("return document.querySelector('.v-navigation-drawer--active .preview-text')"
                 "?.textContent.includes('line 000001 abc')", timeout=30)
    phases.append(("shown", time.time() * 1000))
    time.sleep(0.5)  # the drawer has slid in
    # A click into the text gives it the keyboard. From here on the page's own work is
    # bounded; before, the host's reply of the whole file arrives (printed, not bounded here).
    scroll_from = time.time() * 1000
    phases.append(("scrolling", scroll_from))
    px, py = ctl.eval("const r = document.querySelector('.preview-text').getBoundingClientRect();"
                      " return [r.left + r.width / 2, r.top + 100]")
    subprocess.run(["xdotool", "mousemove", str(int(ox + px)), str(int(oy + py)), "click", "1"],
                   check=True, timeout=10)
    time.sleep(0.3)
    check(ctl.eval(TEXT_IN_VIEW % js(last_line)) is None, "the last line shows before scrolling")
    phases.append(("End", time.time() * 1000))
    keys("End")
    box = None
    deadline = time.monotonic() + 20
    while box is None and time.monotonic() < deadline:
        time.sleep(0.2)
        box = ctl.eval(TEXT_IN_VIEW % js(last_line))
    if box is None:
        tail = ctl.eval("return document.querySelector('.preview-text').textContent.slice(-200)")
        raise AssertionError(f"the last line never came into view after End; the preview ends {tail!r}")
    # It is drawn: its place on the screen changes when its text is hidden.
    time.sleep(0.5)
    x, y, w, hh = box
    shown = grab(h, "last-line-shown", ox + x, oy + y, w, hh)
    ctl.eval("document.querySelector('.preview-text').style.color = 'transparent'; return true")
    time.sleep(0.5)
    hidden = grab(h, "last-line-hidden", ox + x, oy + y, w, hh)
    ctl.eval("document.querySelector('.preview-text').style.color = ''; return true")
    check(shown != hidden, f"the last line's place {box} shows no text")
    # It scrolls freely: up by pages, to the top and to the end again.
    phases.append(("Page Up", time.time() * 1000))
    keys(*["Page_Up"] * 10, "Home", delay=100)
    ctl.wait_for("return (() => {" + TEXT_IN_VIEW % js("line 000001 abc") + "})()", timeout=10)
    keys("End")
    ctl.wait_for("return (() => {" + TEXT_IN_VIEW % js(last_line) + "})()", timeout=20)
    time.sleep(1.0)
    gaps = ctl.eval("clearInterval(window.__gapTimer); return window.__gap.long")
    clock.stop()
    # The page's own work in each gap; the rest of a gap is the machine's wait for a CPU.
    phase = lambda at: [name for name, t in phases if t <= at + 20][-1:] or ["before"]  # noqa: E731
    busy = [(phase(start)[0], round(length), round(clock.busy_in(start, length))) for start, length in gaps]
    print(f"the page's gaps past 50 ms [after, length, its own work] in ms: {busy}")
    scrolling = [b for b, (start, _length) in zip(busy, gaps) if start >= scroll_from - 20]
    worst = max((work for _phase, _length, work in scrolling), default=0)
    check(worst <= 100, f"while scrolling the page's own work held it {worst} ms at a stretch (gaps"
          f" past 50 ms [after, length, own work]: {busy})")


# The preview's texts in the order drawn (one per block of lines), as `texts`, and the preview
# as `view`.
PREVIEW_TEXTS = """
const view = document.querySelector('.v-navigation-drawer--active .preview-text');
const texts = [];
const walk = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) if (n.data) texts.push(n);
"""
# The numbers of the lines whose "line NNNNNN" mark is drawn wholly inside the preview's view
# and not covered there, top to bottom.
LINES_IN_VIEW = """
const view = document.querySelector('.v-navigation-drawer--active .preview-text');
if (!view) return [];
const v = view.getBoundingClientRect(), seen = [];
const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  for (const m of node.data.matchAll(/line (\\d{6})/g)) {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    const r = range.getBoundingClientRect();
    if (!(r.width > 0 && r.top >= v.top && r.bottom <= v.bottom)) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (hit && view.contains(hit)) seen.push(Number(m[1]));
  }
}
return seen"""


def open_preview_by_keys(h, ctl, path, first_text):
    """Tab to the row of `path`, Enter: the preview shows `first_text` and has the keyboard."""
    open_files_page(h, ctl, path)
    tab_to_row(ctl, path)
    keys("Return")
    ctl.wait_for("return document.querySelector('.v-navigation-drawer--active .preview-text')"
                 f"?.textContent.includes({js(first_text)})", timeout=30)
    ctl.wait_for("return !!document.activeElement?.closest('.v-navigation-drawer')", timeout=10)
    time.sleep(0.5)  # the drawer has slid in


def case_files_preview_keys(h):
    """A file of 100,000 lines that each wrap in the drawer: End shows the last line in one
    press and stays there; Page Up and Page Down move by a view with its edge line kept in
    sight, Home shows the first line."""
    ctl = signed_in(h)
    home = h.env["HOME"]
    path = os.path.join(home, "wrapped.txt")
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor"
    with open(path, "w") as f:
        for i in range(1, 100001):
            f.write(f"line {i:06d} {words} {words[:30]}\n")
    open_preview_by_keys(h, ctl, path, "line 000001 lorem")
    rows = ctl.eval(PREVIEW_TEXTS + "const t = texts[0], r = document.createRange(); r.selectNodeContents(t);"
                    " return [r.getClientRects().length, t.data.split('\\n').length - 1]")
    check(rows[0] >= 2 * rows[1], f"the fixture's lines do not wrap: {rows[1]} lines in {rows[0]} rows")

    def lines(what):
        seen = ctl.eval(LINES_IN_VIEW)
        check(seen, f"{what}: no line is in view")
        return seen

    def settled(what, want, timeout=10):
        """The lines in view once they have stayed the same for half a second, which `want` accepts."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            seen = ctl.eval(LINES_IN_VIEW)
            if seen != last:
                last, since = seen, time.monotonic()
            elif seen and time.monotonic() - since >= 0.5 and want(seen):
                return seen
            time.sleep(0.1)
        raise AssertionError(f"{what}: the view shows lines {last and [last[0], last[-1]]}")

    top = lines("the preview's top")
    check(top[0] == 1, f"the preview opens on lines {top[0]}-{top[-1]}")
    keys("End")
    end = settled("one End", lambda seen: seen[-1] == 100000)
    # It stays there.
    time.sleep(1.0)
    check(lines("after End")[-1] == 100000, f"after End the view moved to {lines('after End')}")
    keys("Page_Up")
    up = settled("Page Up from the end", lambda seen: seen[-1] < end[-1])
    check(end[0] - 2 <= up[-1] <= end[0] + 1 and up[0] < end[0] - len(end) // 2,
          f"Page Up from lines {end[0]}-{end[-1]} shows {up[0]}-{up[-1]}")
    keys("Page_Down")
    down = settled("Page Down back", lambda seen: seen[-1] > up[-1])
    check(down[-1] == 100000 and abs(down[0] - end[0]) <= 1,
          f"Page Down after Page Up shows {down[0]}-{down[-1]}, End showed {end[0]}-{end[-1]}")
    keys("Home")
    settled("Home", lambda seen: seen[0] == 1)
    keys("Page_Down")
    page = settled("Page Down from the top", lambda seen: seen[0] > 1)
    check(top[-1] - 1 <= page[0] <= top[-1] + 2, f"Page Down from lines 1-{top[-1]} shows {page[0]}-{page[-1]}")
    keys("ctrl+End")
    settled("Ctrl+End", lambda seen: seen[-1] == 100000)
    # The last line is drawn: its place on the screen changes when its text is hidden.
    box = ctl.eval(TEXT_IN_VIEW % js("line 100000"))
    check(box is not None, "the last line's mark is not in view")
    ox, oy = page_origin(h, ctl)
    x, y, w, hh = box
    shown = grab(h, "wrapped-last-shown", ox + x, oy + y, w, hh)
    ctl.eval("document.querySelector('.preview-text').style.color = 'transparent'; return true")
    time.sleep(0.5)
    hidden = grab(h, "wrapped-last-hidden", ox + x, oy + y, w, hh)
    ctl.eval("document.querySelector('.preview-text').style.color = ''; return true")
    check(shown != hidden, f"the last line's place {box} shows no text")


# The drawn rows of the preview in view that end before the drawer's edge although what follows
# them on the same line would have fitted there: [offset of the next row in its block, room left
# px, room needed px, the row's last characters]. A row that ends a line of the file is not counted.
SHORT_ROWS = PREVIEW_TEXTS + """
const v = view.getBoundingClientRect();
const right = v.left + view.clientWidth - parseFloat(getComputedStyle(view).paddingRight);
const widthOf = (text) => {
  const probe = document.createElement('span');
  probe.style.whiteSpace = 'pre';
  probe.textContent = text;
  view.append(probe);
  const w = probe.getBoundingClientRect().width;
  probe.remove();
  return w;
};
const charRect = (node, i) => {
  const range = document.createRange();
  range.setStart(node, i);
  range.setEnd(node, i + 1);
  return range.getBoundingClientRect();
};
const blocks = texts;
const short = [];
for (const [k, node] of blocks.entries()) {
  const text = node.data;
  const range = document.createRange();
  range.selectNodeContents(node);
  for (const r of range.getClientRects()) {
    if (r.width === 0 || r.top < v.top || r.bottom > v.bottom) continue;
    const caret = document.caretRangeFromPoint(r.right - 1, r.top + r.height / 2);
    if (!caret || caret.startContainer !== node) continue;
    // By the bottom: the box of a row's first character takes in the end of the row before.
    const onRow = (i) => Math.abs(charRect(node, i).bottom - r.bottom) < r.height / 2;
    // `at`: where the next row begins (hanging blanks belong to this one).
    let at = caret.startOffset;
    while (at < text.length && onRow(at)) at++;
    while (at > 0 && !onRow(at - 1)) at--;
    if (at === 0 || text[at] === '\\n' || text[at - 1] === '\\n') continue;
    let last = at - 1;
    while (last > 0 && text[last] === ' ') last--;
    const follows = at < text.length ? text.slice(at) : blocks[k + 1]?.data;
    if (!follows || follows[0] === '\\n') continue;
    const word = follows.match(/^\\S*/)[0];
    // After a blank the next word moves on whole; a word longer than a row breaks anywhere.
    const need = last < at - 1 && widthOf(word) <= right - v.left ? widthOf(' ' + word) : widthOf(follows[0]);
    const room = right - charRect(node, last).right;
    if (room > need + 1) short.push([at, Math.round(room), Math.round(need), text.slice(Math.max(0, at - 12), at)]);
  }
}
return short"""


# Where, in view, the text 30 characters before an edge between two blocks of the line of words
# begins and 30 after it ends: [x0, y0, x1, y1], else null.
EDGE_IN_VIEW = PREVIEW_TEXTS + """
const v = view.getBoundingClientRect();
for (const [k, b] of texts.entries()) {
  const t = b.data, n = texts[k + 1];
  if (!t.includes('word') || t.endsWith('\\n') || !n) continue;
  const at = (node, i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1);
    return r.getBoundingClientRect(); };
  const a = at(b, Math.max(0, t.length - 30)), z = at(n, 30);
  if (a.top < v.top || z.bottom > v.bottom) continue;
  return [a.left + 1, a.top + a.height / 2, z.right - 1, z.top + z.height / 2];
}
return null"""


def case_files_preview_wrap(h):
    """A long line of words and one without blanks wrap only at the drawer's edge, with no
    short row where the preview's blocks meet, and a selection across such a place copies the
    file's text as it is."""
    ctl = signed_in(h)
    home = h.env["HOME"]
    path = os.path.join(home, "long-lines.txt")
    # Each is longer than the preview's pieces of a long line (16,384 characters).
    words = " ".join(f"word{i:04d}" for i in range(2000))
    solid = "abcdefghij" * 1800
    text = f"the first line\n{words}\n{solid}\nthe end\n"
    with open(path, "w") as f:
        f.write(text)
    open_preview_by_keys(h, ctl, path, "the first line")
    # Through the whole text a view at a time, the rows in view at each step.
    short, edges = [], 0
    for step in range(60):
        short += [(step, *row) for row in ctl.eval(SHORT_ROWS)]
        edges += ctl.eval(PREVIEW_TEXTS + "return texts.filter(t => !t.data.endsWith('\\n')).length")
        if ctl.eval("return (() => {" + TEXT_IN_VIEW % js("the end") + "})()"):
            break
        keys("Page_Down")
        time.sleep(0.3)
    check(edges > 0, "the long lines were drawn in one block each: the case shows nothing")
    check(not short, f"rows end early (step, next row's offset, room left px, room needed px, row's end): {short[:12]}")

    # A selection by mouse across the place where two blocks of the line of words meet.
    keys("Home")
    time.sleep(0.5)
    ends = None
    for _ in range(40):
        ends = ctl.eval(EDGE_IN_VIEW)
        if ends:
            break
        keys("Page_Down")
        time.sleep(0.3)
    check(ends is not None, "no place in view where two blocks of the line of words meet")
    ox, oy = page_origin(h, ctl)
    x0, y0, x1, y1 = (int(ox + ends[0]), int(oy + ends[1]), int(ox + ends[2]), int(oy + ends[3]))
    subprocess.run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1",
                    "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "sleep", "0.1",
                    "mousemove", str(x1), str(y1), "sleep", "0.1", "mouseup", "1"], check=True, timeout=10)
    selected = ctl.eval("return getSelection().toString().length")
    check(selected >= 40, f"the drag selected {selected} characters")
    keys("ctrl+c")
    time.sleep(0.3)
    copied = ctl.eval("return await window.__VEMO_HOST__.clipboardManager.readText()")
    check(isinstance(copied, str) and len(copied) >= 40 and copied in words,
          f"the copy across the blocks' edge is not the file's text: {copied!r}")


if __name__ == "__main__":
    sys.exit(main({"terminal": case_terminal, "terminal_keys": case_terminal_keys,
                   "terminal_scroll": case_terminal_scroll,
                   "terminal_fit": case_terminal_fit,
                   "terminal_typeahead": case_terminal_typeahead,
                   "files": case_files, "files_keys": case_files_keys,
                   "files_long_preview": case_files_long_preview,
                   "files_preview_keys": case_files_preview_keys,
                   "files_preview_wrap": case_files_preview_wrap}))
