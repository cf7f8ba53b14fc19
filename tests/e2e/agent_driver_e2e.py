"""The desktop driver loop, end to end: the real program signed in to the fake
workspace, and a fixture site on 127.0.0.1.

`task_done`: the user starts a task on the agent-browser tab; the scripted plan
navigates the agent view to the fixture, clicks its button by the reference that
the page driver gave it in the snapshot, and ends done. The click is read back
from the fixture page through agent_browser_read, and the plan requests show what
the loop sent (the snapshot holding the button, no error after the click).

`start_failed`: the workspace server stops between the plan and the start; the tab
says the start failed and keeps the task. `task_blocked`: the loop's last answer says
the task ended blocked, and the session dialog shows it so.

The cases start the run the way a user does, from the tab's task field and start
button, so it needs the agent-browser tab wired into the tenant application; until
the tenant application renders that tab it reports SKIPPED.

Usage: agent_driver_e2e.py <case> --exe <program>."""
import http.server
import json
import shutil
import subprocess
import sys
import threading
import time

from harness import Skip, check, main
from signin_e2e import PINIA, sign_in_by_link, start_with_fake

FIXTURE_PAGE = b"""<!doctype html><html><head><title>driver fixture</title></head>
<body><h1 id=state>waiting</h1>
<button id=press onclick="window.pressed = (window.pressed || 0) + 1;
  document.getElementById('state').textContent = 'pressed ' + window.pressed;">Press me</button>
</body></html>"""

TASK = "Press the button on the driver fixture page"


def serve_fixture():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(FIXTURE_PAGE)))
            self.end_headers()
            self.wfile.write(FIXTURE_PAGE)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/fixture"


def read_agent_page(ctl, expression, tab="0"):
    """Evaluates `expression` in an agent view through the host's page read."""
    return ctl.eval("""
const reqId = 'e2e-' + Date.now();
let stop = null;
const got = new Promise((resolve) => {
  window.__VEMO_HOST__.event.listen('agent-browser:result', (e) => {
    if (e.payload && e.payload.reqId === reqId) resolve(e.payload.result);
  }).then((un) => { stop = un; });
});
await window.__VEMO_HOST__.core.invoke('agent_browser_read',
    {reqId, js: 'JSON.stringify(' + %s + ')', tab: %s});
const r = await Promise.race([got, new Promise((r) => setTimeout(() => r(null), 8000))]);
if (stop) stop();
return r;
""" % (json.dumps(expression), json.dumps(tab)))


def open_browser_tab(ctl):
    ctl.eval(f"const p = {PINIA}; p._s.get('tabs').openTab({{type: 'native_browser_tab', resourceId: ''}});"
             " return true")
    ctl.wait_for("return !!document.querySelector('.tenant-app__view textarea')", timeout=20)
    placeholder = ctl.eval("return !!document.querySelector("
                           "'.tenant-app__placeholder[data-tab-type=native_browser_tab]')")
    check(not placeholder, "the tenant application shows a placeholder for the agent-browser tab")


def start_task(ctl, task):
    # The task field and its start button on the tab's start page.
    ctl.wait_for("return !!document.querySelector('.tenant-app__view textarea')", timeout=20)
    ctl.eval("""
const field = document.querySelector('.tenant-app__view textarea');
field.focus();
field.value = %s;
field.dispatchEvent(new Event('input', {bubbles: true}));
return true""" % json.dumps(task))
    start = ("[...document.querySelectorAll('.tenant-app__view button')]"
             ".find((b) => b.textContent.trim() === 'Start' && !b.disabled)")
    ctl.wait_for(f"return !!({start})", timeout=20)
    ctl.eval(f"({start}).click(); return true")


def case_task_done(h):
    fixture, fixture_url = serve_fixture()
    try:
        fake, ctl = start_with_fake(h)
        sign_in_by_link(h, ctl, fake, fake.token)
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        check(fake._ask("plans * " + json.dumps([
            {"success": True, "action": {"tool": "browserNavigate", "args": {"url": fixture_url}}},
            {"success": True, "action": {"tool": "browserInteract",
                                         "args": {"action": "click", "ref_by_name": "Press me"}}},
            {"success": True, "done": True},
        ])) is True, "the plans were scripted")
        open_browser_tab(ctl)
        start_task(ctl, TASK)

        def step_bodies():
            sessions = [r["path"] for r in fake.requests()
                        if r["path"].startswith("/api/agent-browser/sessions/")
                        and r["path"].endswith("/next-step")]
            return fake._ask("bodies " + sessions[0]) if sessions else []

        deadline = time.monotonic() + 90
        while len(step_bodies()) < 3:
            check(time.monotonic() < deadline, f"the loop did not reach its done step: {step_bodies()}")
            time.sleep(0.5)
        bodies = step_bodies()
        second = bodies[1]
        check(second["snapshot"].get("url") == fixture_url,
              f"the second step reads the fixture: {second['snapshot'].get('url')}")
        names = [n.get("name") for n in second["snapshot"].get("nodes", [])]
        check("Press me" in names, f"the snapshot lists the button: {names}")
        check(bodies[2]["last_error"] is None, f"the click went well: {bodies[2]['last_error']}")
        state = read_agent_page(ctl, "document.getElementById('state').textContent")
        check(json.loads(state) == "pressed 1", f"the fixture page saw one click: {state}")
    finally:
        fixture.shutdown()


START_BUTTON = ("[...document.querySelectorAll('.tenant-app__view button')]"
                ".find((b) => b.textContent.trim() === 'Start')")


def case_start_failed(h):
    # The workspace server goes away between the plan and the start: the page says the
    # start failed, the task stays in its field and the keyboard is back on Start.
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    open_browser_tab(ctl)
    ctl.eval("""
const field = document.querySelector('.tenant-app__view textarea');
field.focus();
field.value = %s;
field.dispatchEvent(new Event('input', {bubbles: true}));
return true""" % json.dumps(TASK))
    ctl.wait_for(f"const b = {START_BUTTON}; return !!b && !b.disabled", timeout=20)
    h.kill(fake.proc)
    ctl.eval(f"const b = {START_BUTTON}; b.focus(); b.click(); return true")
    ctl.wait_for("return !!document.querySelector('[data-test=start-error]')", timeout=30)
    shown = ctl.eval("return document.querySelector('[data-test=start-error]').textContent.trim()")
    check(shown == "The session could not be started. Check your connection and try again.",
          f"the start failure reads {shown!r}")
    kept = ctl.eval("return document.querySelector('.tenant-app__view textarea').value")
    check(kept == TASK, f"the task field holds {kept!r}")
    ctl.wait_for(f"const b = {START_BUTTON}; return !b.disabled && document.activeElement === b", timeout=10)
    check(not ctl.eval("return !!document.querySelector('[data-test=session-dialog]')"), "a session opened")


def case_plan_toggles(h):
    """The planner's tool toggles as the user sees them: an unchecked box is an outline
    over the dark card (not a filled light square), and Space on it, a real key press,
    fills it so that it looks plainly different."""
    from menu_e2e import grab
    from pages_e2e import page_origin, program_window
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    open_browser_tab(ctl)
    ctl.eval("""
const field = document.querySelector('.tenant-app__view textarea');
field.focus();
field.value = %s;
field.dispatchEvent(new Event('input', {bubbles: true}));
return true""" % json.dumps(TASK))
    box_js = "document.querySelector('[data-test=plan] .bt-tool input[type=checkbox]')"
    ctl.wait_for(f"return !!{box_js}", timeout=30)

    def look(name):
        x, y, w, hh, checked = ctl.eval(f"const b = {box_js}; const r = b.getBoundingClientRect();"
                                        " return [Math.round(r.left), Math.round(r.top),"
                                        " Math.round(r.width), Math.round(r.height), b.checked]")
        ox, oy = page_origin(h, ctl)
        # The box with a margin of 3 pixels of the card around it.
        rows = grab(h, name, ox + x - 3, oy + y - 3, w + 6, hh + 6)
        inner = [v for r in rows[3 + hh // 3:3 + hh - hh // 3] for v in r[3 + w // 3:3 + w - w // 3]]
        card = list(rows[0]) + list(rows[-1])
        return checked, sum(inner) / len(inner), sum(card) / len(card), max(max(r) for r in rows)

    time.sleep(0.5)
    first = look("toggle-first")
    ctl.eval(f"{box_js}.focus(); return true")
    subprocess.run(["xdotool", "windowactivate", "--sync", program_window(h.app.pid)], timeout=10)
    subprocess.run(["xdotool", "key", "space"], check=True, timeout=10)
    ctl.wait_for(f"return {box_js}.checked === {json.dumps(not first[0])}", timeout=10)
    ctl.eval(f"{box_js}.blur(); return true")
    time.sleep(0.5)
    second = look("toggle-second")
    unchecked, checked = (second, first) if first[0] else (first, second)
    check(abs(unchecked[1] - unchecked[2]) < 30,
          f"the unchecked box is filled (inside {unchecked[1]:.0f}, the card {unchecked[2]:.0f})")
    check(unchecked[3] - unchecked[2] > 40, f"the unchecked box has no outline to see: {unchecked}")
    check(abs(checked[1] - unchecked[1]) > 40,
          f"checked and unchecked look alike inside: {checked[1]:.0f} against {unchecked[1]:.0f}")


def case_task_blocked(h):
    # The loop's last answer says the task ended blocked: the session dialog shows the
    # server's words and the blocked hint, not a plain success.
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    summary = "Stopped at the sign-in page: it asks for a code sent by text message"
    check(fake._ask("plans * " + json.dumps([
        {"success": True, "done": True, "blocked": True, "summary": summary},
    ])) is True, "the plans were scripted")
    open_browser_tab(ctl)
    start_task(ctl, TASK)
    ctl.wait_for("const v = document.querySelector('[data-test=session-dialog] [data-view]');"
                 " return !!v && !['working', 'queued'].includes(v.dataset.view)", timeout=60)
    view = ctl.eval("return document.querySelector('[data-test=session-dialog] [data-view]').dataset.view")
    texts = ctl.eval("return [...document.querySelectorAll('[data-test=session-dialog] [data-view] p')]"
                     ".map((p) => p.textContent.trim())")
    check(view == "blocked", f"the dialog shows the view {view!r} with {texts}")
    check(texts and texts[0] == summary and "could not complete" in texts[-1], f"the dialog says {texts}")


def case_open_from_navigation(h):
    if shutil.which("xdotool") is None:
        raise Skip("xdotool is not installed")
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    # The workspace page before any tab: it names the workspace, and the navigation is there.
    ctl.wait_for("return !!document.querySelector('[data-test=workspace-empty]')", timeout=20)
    box = ctl.eval("const r = document.querySelector('[data-nav=agent-browser]')"
                   ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]")
    origin = ctl.request(op="views", label="main")["value"]["origin"]
    x, y = origin["x"] + round(box[0]), origin["y"] + round(box[1])
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=h.env, check=True,
                   timeout=10)
    # The agent-browser tab's start page, as a user reaches it.
    ctl.wait_for("return !!document.querySelector('.tenant-app__view textarea')", timeout=20)
    tab = ctl.eval("const t = document.querySelector('[role=tab][aria-selected=true]');"
                   " return t && [t.dataset.tabType, t.textContent.trim()]")
    check(tab and tab[0] == "native_browser_tab" and tab[1].startswith("Agent Browser"),
          f"the navigation opened the agent-browser tab: {tab}")


if __name__ == "__main__":
    sys.exit(main({"task_done": case_task_done, "start_failed": case_start_failed,
                   "task_blocked": case_task_blocked, "open_from_navigation": case_open_from_navigation,
                   "plan_toggles": case_plan_toggles}))
