"""Overlays by keyboard alone in the real program: real key presses (xdotool, XTEST) under
a window manager, and what the user then has: the focused element and what is on screen.

`palette_terminal`: on the terminal page, Ctrl+K and Escape leave the keyboard with the
terminal, so that the next line typed runs there. `palette_files`: on the file browser, a
focused row keeps the keyboard through Ctrl+K and Escape, and Down moves on from it.
`agent_dialogs`: on the agent-browser tab, Enter on Start opens the session dialog with
the keyboard in it; Tab stays among its controls; Escape minimises it and the keyboard
lands on its dock chip; the active sessions show the finished task as Done; the history
opened by Enter keeps Tab off the rows behind it and Escape gives the keyboard back to
"View all".

Usage: overlays_e2e.py <case> --exe <program>
"""
import os
import subprocess
import sys
import time

from e2e_support import js
from harness import check, main
from menu_e2e import grab
from pages_e2e import (PROMPT, activate, click_into_terminal, go, keys, open_files_page, page_origin,
                       signed_in, tab_to_row, type_line, wait_focus, wait_rows)
from signin_e2e import PINIA, sign_in_by_link, start_with_fake

# The focused element, described: its test name, class or tag.
FOCUSED = ("const a = document.activeElement; if (!a || a === document.body) return 'nothing';"
           " return a.dataset.test || a.dataset.dock && 'dock:' + a.dataset.dock"
           " || a.className && String(a.className).split(' ')[0] || a.tagName")


def wait_for_focus(ctl, test, what, timeout=10):
    """Waits until the focused element satisfies the script `test` (a boolean expression of `a`)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ctl.eval(f"const a = document.activeElement; return !!a && a !== document.body && ({test})"):
            return
        time.sleep(0.1)
    raise AssertionError(f"{what}: the focus is on {ctl.eval(FOCUSED)}")


def palette_round(ctl):
    """Ctrl+K opens the palette with its field focused; Escape closes it."""
    keys("ctrl+k")
    wait_for_focus(ctl, "a.classList.contains('palette__field')", "Ctrl+K")
    keys("Escape")
    ctl.wait_for("return !document.querySelector('.palette__field')", timeout=10)


def case_palette_terminal(h):
    ctl = signed_in(h)
    go(ctl, "/terminal")
    wait_rows(ctl, lambda r: len(r) >= 3 and r[-1] == PROMPT, "the banner and prompt")
    click_into_terminal(h, ctl)
    palette_round(ctl)
    wait_for_focus(ctl, "a === document.querySelector('.desktop-terminal .xterm-helper-textarea')",
                   "after the palette closed")
    type_line("echo back-in-the-terminal")
    wait_rows(ctl, lambda r: r[-2:] == ["back-in-the-terminal", PROMPT], "the line typed after Escape")


def case_palette_files(h):
    ctl = signed_in(h)
    home = h.env["HOME"]
    fixture = os.path.join(home, "fixture")
    os.makedirs(fixture)
    for i in range(5):
        with open(os.path.join(fixture, f"file-{i}.txt"), "w") as f:
            f.write(f"{i}\n")
    open_files_page(h, ctl, fixture)
    tab_to_row(ctl, fixture)
    keys("Return")
    first = [os.path.join(fixture, "file-0.txt"), 0]
    wait_focus(ctl, first, "Enter on the fixture folder")
    keys("Down")
    wait_focus(ctl, [os.path.join(fixture, "file-1.txt"), 1], "Down")
    palette_round(ctl)
    wait_focus(ctl, [os.path.join(fixture, "file-1.txt"), 1], "after the palette closed")
    keys("Down")
    wait_focus(ctl, [os.path.join(fixture, "file-2.txt"), 2], "Down after the palette closed")


TASK = "Press the button on the fixture page"
START = ("[...document.querySelectorAll('.tenant-app__view button')]"
         ".find((b) => b.textContent.trim() === 'Start' && !b.disabled)")
IN_DIALOG = "!!a.closest('[data-test=session-dialog]')"
IN_HISTORY = "!!a.closest('[data-test=history] .bt-modal-card')"


def visible_text(ctl, selector):
    """The text of the element that is on top at the centre of `selector`'s box (what the
    user sees there), or None when nothing of it is in view."""
    return ctl.eval(f"const e = document.querySelector({js(selector)}); if (!e) return null;"
                    " const r = e.getBoundingClientRect(); if (!r.width || !r.height) return null;"
                    " const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                    " return top && (top === e || e.contains(top)) ? e.textContent.trim() : null")


def drawn(h, ctl, selector, name):
    """The element's box changes on screen when its text is hidden: its text is drawn."""
    x, y, w, hh = ctl.eval(f"const r = document.querySelector({js(selector)}).getBoundingClientRect();"
                           " return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]")
    ox, oy = page_origin(h, ctl)
    time.sleep(0.5)
    shown = grab(h, f"{name}-shown", ox + x, oy + y, w, hh)
    ctl.eval(f"document.querySelector({js(selector)}).style.color = 'transparent'; return true")
    time.sleep(0.5)
    hidden = grab(h, f"{name}-hidden", ox + x, oy + y, w, hh)
    ctl.eval(f"document.querySelector({js(selector)}).style.color = ''; return true")
    check(shown != hidden, f"{selector} shows no text on screen")


def tab_around(ctl, inside, what, presses=14):
    """Real Tabs one after another; after each the focus is still inside. Answers the stops."""
    stops = []
    for i in range(presses):
        keys("Tab")
        time.sleep(0.15)
        where = ctl.eval(FOCUSED)
        ok = ctl.eval(f"const a = document.activeElement; return !!a && ({inside})")
        check(ok, f"{what}: Tab {i + 1} left for {where} (stops so far {stops})")
        stops.append(where)
    return stops


def case_agent_dialogs(h):
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    ctl.eval(f"const p = {PINIA}; p._s.get('tabs').openTab({{type: 'native_browser_tab', resourceId: ''}});"
             " return true")
    ctl.wait_for("return !!document.querySelector('.tenant-app__view textarea')", timeout=20)
    activate(h)
    ctl.wait_for("return document.hasFocus()", timeout=10)
    # The task typed by keyboard, then the keyboard on Start and a real Enter.
    ctl.eval("document.querySelector('.tenant-app__view textarea').focus(); return true")
    subprocess.run(["xdotool", "type", "--delay", "20", TASK], check=True, timeout=30)
    ctl.wait_for(f"return !!({START})", timeout=20)
    ctl.eval(f"({START}).focus(); return true")
    keys("Return")
    ctl.wait_for("return !!document.querySelector('[data-test=session-dialog]')", timeout=20)
    wait_for_focus(ctl, IN_DIALOG, "the session dialog opened")
    # The run ends (the fake server's plan says done at once); the dialog shows it.
    ctl.wait_for("const s = document.querySelector('[data-test=session-dialog] [data-status]');"
                 " return !!s && s.dataset.status === 'done'", timeout=60)
    stops = tab_around(ctl, IN_DIALOG, "the session dialog")
    check(len(set(stops)) >= 2, f"Tab walked no controls of the dialog: {stops}")
    subprocess.run(["import", "-window", "root", os.path.join(h.root, "session-dialog.png")], timeout=30)

    keys("Escape")
    ctl.wait_for("return !document.querySelector('[data-test=session-dialog]')", timeout=10)
    chip = ctl.eval("const c = document.querySelector('[data-dock]'); return c && c.dataset.dock")
    check(chip is not None, "Escape left no chip in the dock")
    wait_for_focus(ctl, f"a.dataset.dock === {js(chip)}", "after Escape")

    # The active sessions show the session as the dialog did: Done, on screen.
    badge = f"[data-session={js(chip)}] [data-status]"
    ctl.wait_for(f"return !!document.querySelector({js(badge)})", timeout=10)
    deadline = time.monotonic() + 10
    while visible_text(ctl, badge) != "Done" and time.monotonic() < deadline:
        time.sleep(0.2)
    check(visible_text(ctl, badge) == "Done",
          f"the active sessions show {visible_text(ctl, badge)!r} for the finished session")
    drawn(h, ctl, badge, "row-badge")
    subprocess.run(["import", "-window", "root", os.path.join(h.root, "sessions-list.png")], timeout=30)

    # The history by keyboard: Enter on "View all", Tab stays in it, Escape gives the keyboard back.
    ctl.eval("document.querySelector('[data-test=view-all]').focus(); return true")
    keys("Return")
    ctl.wait_for("return !!document.querySelector('[data-test=history] [data-history]')", timeout=15)
    wait_for_focus(ctl, IN_HISTORY, "the history opened")
    tab_around(ctl, IN_HISTORY, "the history", presses=6)
    keys("Escape")
    ctl.wait_for("return !document.querySelector('[data-test=history]')", timeout=10)
    wait_for_focus(ctl, "a.dataset.test === 'view-all'", "after the history closed")


if __name__ == "__main__":
    sys.exit(main({"palette_terminal": case_palette_terminal, "palette_files": case_palette_files,
                   "agent_dialogs": case_agent_dialogs}))
