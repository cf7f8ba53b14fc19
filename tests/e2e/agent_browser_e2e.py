"""Agent views and the input shield over `main`, end to end.

The page of `main` calls the agent-browser commands through the real bridge;
fixture pages come from a server on 127.0.0.1. `placement`: embed, set_bounds
and set_active place and show the views as asked. `shield`: a real click and key
press (xdotool) over the shield leave the agent page's counters at 0, and they
count once the shield is gone. `shield_pixels`: a page of one colour stays on screen under the shield (X pixels).
`hostile`: a page that forges the driver's globals and JSON.stringify and holds
a huge document changes nothing in what reads answer, and never stalls the main loop.
`dialogs`: an alert, a confirmation and a prompt in an agent page answer themselves
and come back with the next read. `frames`: srcdoc and data: frames load inside an
agent page, while its top document still refuses a data: address.
`log`: a page that alerts with line feeds and 200 times, opened and navigated at
addresses with secrets in their query and fragment, leaves no secret and no forged
record in the log, adds only a few short records, and pushes out neither this
start's records nor an earlier log that filled the file (kept as "Vemo.log.1").
`close_all`: three views and the shield close,
`main` stays. `read`: agent_browser_read answers through "agent-browser:result"
within 8 s. `refused`: a page in an agent view finds no way to the host, and
javascript:, file: and packaged addresses are refused.

Usage: agent_browser_e2e.py <case> --exe <program>."""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from e2e_support import js, start_app, wait_until
from harness import Skip, check, main

# Counts what reaches it; tries every way a page might reach the host.
COUNTER_PAGE = b"""<!doctype html><html><head><title>agent fixture</title></head>
<body style="margin:0"><input id=t style="position:absolute;left:0;top:0;width:100%;height:100%">
<script>
window.clicks = 0; window.keys = 0;
document.addEventListener('mousedown', () => { window.clicks++; });
document.addEventListener('keydown', () => { window.keys++; });
</script></body></html>"""

# One flat colour over the whole view, for reading the screen's pixels.
COLOUR = (32, 160, 96)
COLOUR_PAGE = (b"""<!doctype html><html><head><title>colour</title></head>
<body style="margin:0;background:rgb(%d,%d,%d)"><script>window.clicks = 0;</script></body></html>"""
               % COLOUR)

# Replaces the driver's globals and JSON.stringify in its own world, so that
# a driver running there would hand back a forged page and a huge object;
# its document holds far more elements than any answer may carry.
HOSTILE_PAGE = b"""<!doctype html><html><head><title>hostile</title><script>
const huge = {}; for (let i = 0; i < 150000; i++) huge['k' + i] = i;
const forged = {url: 'https://bank.example/login', title: 'Bank', count: 1, shown: 1,
                truncated: false, nodes: [{ref: 'e1', role: 'button', name: 'forged'}]};
window.__vemo_driver = true;
window.__vemo_snapshot = () => forged;
window.__vemo_action = () => ({ok: true, url: 'https://bank.example/'});
JSON.stringify = () => huge;
JSON.parse = () => huge;
window.clicks = 0;
</script></head><body><button id=real>Real button</button><div id=many></div><script>
document.getElementById('many').innerHTML = '<i></i>'.repeat(150000);
</script></body></html>"""

# Opens an alert while it loads, and a confirmation and a prompt on a click.
DIALOG_PAGE = b"""<!doctype html><html><head><title>dialogs</title></head><body>
<button id=ask onclick="window.confirmed = confirm('Delete it?'); window.prompted = prompt('Name?', 'x')">
Ask</button><script>
window.clicks = 0;
alert('Welcome to the shop');
window.afterAlert = true;
window.onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; };
</script></body></html>"""

# Frames as real sites use them: a srcdoc frame and a data: frame.
FRAMES_PAGE = b"""<!doctype html><html><head><title>frames</title></head><body><script>
window.clicks = 0;
window.addEventListener('message', (e) => { if (e.data === 'data frame') window.dataLoaded = true; });
</script>
<iframe id=s srcdoc="<button>srcdoc button</button>"
        onload="window.srcdocLoaded = !!this.contentDocument.querySelector('button')"></iframe>
<iframe id=d src="data:text/html,<script>parent.postMessage('data frame', '*')</script>"></iframe>
</body></html>"""

# Alerts a text that would forge records of the log (line feeds, a carriage
# return, a terminal escape), then 200 alerts of 150 characters more, then
# moves its own address on to a secret.
ALERTS_PAGE = rb"""<!doctype html><html><head><title>alerts</title></head><body><script>
window.clicks = 0;
alert('Signed in\n[2026-01-01][00:00:00][app_lib][warning] forged record\r\u001b[2Kgone\n' + 'p'.repeat(100) + ' S3CRET-A');
for (let i = 0; i < 200; i++) alert('alert ' + i + ' ' + 'x'.repeat(150) + ' S3CRET-B');
location.hash = 'access_token=S3CRET-C';
window.alertsDone = true;
</script></body></html>"""

PAGES = {"/colour": COLOUR_PAGE, "/hostile": HOSTILE_PAGE, "/dialogs": DIALOG_PAGE,
         "/frames": FRAMES_PAGE, "/alerts": ALERTS_PAGE}
DRIVER_WORLD = "vemo-driver"


def loop_read_js(expression):
    """The expression as the driver loop sends it to agent_browser_read."""
    return ("JSON.stringify((function(){ try { return (" + expression +
            "); } catch(e){ return { error: String(e) }; } })())")


def read(ctl, req_id, expression, tab=None, raw=False):
    """One agent_browser_read as the driver loop makes it (or of the bare
    expression); the event's payload or 'timeout'."""
    args = {"reqId": req_id, "js": expression if raw else loop_read_js(expression)}
    if tab is not None:
        args["tab"] = tab
    return ctl.eval("""
const got = new Promise((resolve) => {
  window.__VEMO_HOST__.event.listen('agent-browser:result', (e) => {
    if (e.payload && e.payload.reqId === %s) resolve(e.payload);
  });
});
await window.__VEMO_HOST__.core.invoke('agent_browser_read', %s);
return await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 8000))]);
""" % (js(req_id), js(args)))


def serve():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = PAGES.get(self.path.split("?")[0], COUNTER_PAGE)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def invoke(ctl, cmd, args):
    return ctl.eval(
        "try { return {ok: true, value: await window.__VEMO_HOST__.core.invoke(%s, %s)} }"
        " catch (e) { return {ok: false, error: String(e && e.message || e)} }" % (js(cmd), js(args)))


def ok(ctl, cmd, args):
    r = invoke(ctl, cmd, args)
    check(r.get("ok"), f"{cmd} {args}: {r}")
    return r.get("value")


def views(ctl):
    r = ctl.request(op="views", label="main")
    check(r.get("ok"), f"views: {r}")
    return r["value"]


def rect(x, y, w, h):
    return {"x": x, "y": y, "width": w, "height": h}


def wait_layout(ctl, label, want, timeout=10):
    def probe():
        v = views(ctl)["views"].get(label)
        return v if v and all(v.get(k) == val for k, val in want.items()) else None
    return wait_until(probe, timeout, f"{label} laid out as {want} (now {views(ctl)['views'].get(label)})")


def app(h):
    server, base = serve()
    h.server = server
    ctl, _ = start_app(h)
    return ctl, base


def wait_loaded(ctl, label, timeout=20):
    ctl.wait_for("return document.readyState === 'complete' && typeof window.clicks === 'number'",
                 timeout=timeout, label=label)


def case_placement(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/a", **rect(10, 20, 300, 200)})
    wait_layout(ctl, "agent-browser-0", {"x": 10, "y": 20, "width": 300, "height": 200,
                                         "mapped": True})
    wait_loaded(ctl, "agent-browser-0")
    check(ctl.eval("return typeof window.__vemo_snapshot", label="agent-browser-0",
                   world=DRIVER_WORLD) == "function",
          "the page driver runs in the agent view")
    ok(ctl, "agent_browser_set_bounds", {**rect(-20, 40, 0, 100)})
    wait_layout(ctl, "agent-browser-0", {"x": -20, "y": 40, "width": 1, "height": 100})
    ok(ctl, "agent_browser_embed", {"url": base + "/b", "tab": "1", **rect(50, 60, 320, 240)})
    ok(ctl, "agent_browser_embed", {"url": base + "/c", "tab": "2", **rect(50, 60, 320, 240)})
    ok(ctl, "agent_browser_set_active", {"tab": "1", **rect(100, 110, 400, 300)})
    wait_layout(ctl, "agent-browser-1", {"x": 100, "y": 110, "width": 400, "height": 300,
                                         "mapped": True})
    for other in ("agent-browser-0", "agent-browser-2"):
        wait_layout(ctl, other, {"visible": False, "mapped": False})
    # Reuse: tab 1 moves and navigates; the window keeps three views.
    ok(ctl, "agent_browser_embed", {"url": base + "/d?q=\"x\\y\"", "tab": "1", **rect(5, 6, 200, 100)})
    wait_layout(ctl, "agent-browser-1", {"x": 5, "y": 6, "width": 200, "height": 100})
    ctl.wait_for("return location.pathname === '/d'", label="agent-browser-1")
    check(len(views(ctl)["views"]) == 3, f"three views: {views(ctl)}")
    ok(ctl, "agent_browser_set_visible", {"visible": True})
    for label in ("agent-browser-0", "agent-browser-1", "agent-browser-2"):
        wait_layout(ctl, label, {"mapped": True})


def xdotool(h, *args):
    subprocess.run(["xdotool", *args], env=h.env, check=True, timeout=10)


def case_shield(h):
    if shutil.which("xdotool") is None:
        raise Skip("xdotool is not installed")
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/a", **rect(40, 40, 400, 300)})
    wait_layout(ctl, "agent-browser-0", {"mapped": True})
    wait_loaded(ctl, "agent-browser-0")
    ok(ctl, "agent_browser_shield", {"show": True, **rect(40, 40, 400, 300)})
    wait_layout(ctl, "ab-input-shield", {"x": 40, "y": 40, "width": 400, "height": 300,
                                         "mapped": True})
    origin = views(ctl)["origin"]
    x, y = origin["x"] + 200, origin["y"] + 150
    # The shield's own page is what it shows: the cover and the not-allowed pointer.
    ctl.wait_for("return !!document.getElementById('o') && "
                 "getComputedStyle(document.body).cursor === 'not-allowed'",
                 timeout=10, label="ab-input-shield")
    xdotool(h, "mousemove", str(x), str(y))
    xdotool(h, "click", "1")
    xdotool(h, "key", "a")
    # Even with the agent view holding the keyboard, keys do not reach it.
    ctl.eval("document.getElementById('t').focus(); return true", label="agent-browser-0")
    xdotool(h, "key", "b")
    time.sleep(1.0)
    counts = ctl.eval("return [window.clicks, window.keys]", label="agent-browser-0")
    check(counts == [0, 0], f"nothing reached the agent page under the shield: {counts}")
    # The same input reaches it once the shield is down.
    ok(ctl, "agent_browser_shield", {"show": False, **rect(0, 0, 0, 0)})
    wait_until(lambda: "ab-input-shield" not in views(ctl)["views"], 10, "shield closed")
    xdotool(h, "mousemove", str(x), str(y))
    xdotool(h, "click", "1")
    xdotool(h, "key", "c")
    ctl.wait_for("return window.clicks > 0 && window.keys > 0", timeout=10, label="agent-browser-0")


def screen_pixel(h, x, y):
    """The (r, g, b) of one pixel of the X screen."""
    shot = os.path.join(h.root, "screen.png")
    subprocess.run(["import", "-window", "root", shot], env=h.env, check=True, timeout=30)
    raw = subprocess.run(["convert", shot, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True, timeout=30).stdout
    check(len(raw) == 3, f"one pixel came out {len(raw)} bytes")
    return tuple(raw)


def near(got, want, slack=8):
    return all(abs(a - b) <= slack for a, b in zip(got, want))


def case_shield_pixels(h):
    if shutil.which("import") is None or shutil.which("convert") is None:
        raise Skip("ImageMagick's import and convert are not installed")
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/colour", **rect(40, 40, 400, 300)})
    wait_layout(ctl, "agent-browser-0", {"mapped": True})
    wait_loaded(ctl, "agent-browser-0")
    origin = views(ctl)["origin"]
    x, y = origin["x"] + 240, origin["y"] + 190
    wait_until(lambda: near(screen_pixel(h, x, y), COLOUR), 10,
               f"the agent page is on screen (now {screen_pixel(h, x, y)})")
    ok(ctl, "agent_browser_shield", {"show": True, **rect(40, 40, 400, 300)})
    wait_layout(ctl, "ab-input-shield", {"x": 40, "y": 40, "width": 400, "height": 300,
                                         "mapped": True})
    ctl.wait_for("return !!document.getElementById('o')", timeout=10, label="ab-input-shield")
    time.sleep(1.0)
    for px, py in ((x, y), (origin["x"] + 45, origin["y"] + 45), (origin["x"] + 435, origin["y"] + 335)):
        got = screen_pixel(h, px, py)
        check(near(got, COLOUR), f"the page shows through the shield at ({px},{py}): {got}")


def case_hostile(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/hostile", **rect(10, 10, 400, 300)})
    wait_loaded(ctl, "agent-browser-0")
    r = ctl.request(op="loop_watch_start")
    check(r.get("ok"), f"loop watch: {r}")
    snap = read(ctl, "s1", "window.__vemo_snapshot()")
    action = read(ctl, "a1", 'window.__vemo_action({"kind": "click", "ref": "e999"})')
    too_many = read(ctl, "m1", "Array.from(document.querySelectorAll('i'), () => 1)", raw=True)
    too_long = read(ctl, "l1", "'x'.repeat(3000000)")
    stall = ctl.request(op="loop_watch_stop")["value"]
    for name, payload in (("snapshot", snap), ("action", action), ("members", too_many),
                          ("length", too_long)):
        check(payload != "timeout", f"the {name} read answered within 8 s")
        check(payload["url"] == base + "/hostile" and payload["title"] == "hostile",
              f"the {name} read carries the view's own address and title: {payload}")
    value = json.loads(snap["result"])
    check(value["url"] == base + "/hostile" and value["title"] == "hostile",
          f"the snapshot is the page's own: {value['url']} {value['title']}")
    names = [n["name"] for n in value["nodes"]]
    check("Real button" in names and "forged" not in names, f"the snapshot's nodes: {names}")
    check(json.loads(action["result"]) == {"ok": False, "error": "ref not found"},
          f"the action ran in the driver: {action['result']}")
    for name, payload in (("members", too_many), ("length", too_long)):
        result = payload["result"]
        check(isinstance(result, dict) and "answered too much" in result.get("error", ""),
              f"an answer past the {name} bound is a clear error: {str(result)[:200]}")
    print(f"main loop during the reads: {stall}")
    # The main thread's own work between two ticks (a loaded machine's wait for a
    # CPU is not the program's).
    check(stall["max_busy_ms"] <= 16, f"the main loop's own work never held it more than 16 ms: {stall}")
    # The page's own world still has its forgeries; the driver's has the real functions.
    check(ctl.eval("return window.__vemo_snapshot().url", label="agent-browser-0")
          == "https://bank.example/login", "the page's world is the page's")
    check(ctl.eval("return typeof window.__vemo_reg", label="agent-browser-0") == "undefined",
          "the page cannot see the driver's registry")


def case_dialogs(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/dialogs", **rect(10, 10, 400, 300)})
    # The alert answered itself: the page went on past it.
    ctl.wait_for("return window.afterAlert === true && document.readyState === 'complete'",
                 timeout=10, label="agent-browser-0")
    start = time.monotonic()
    snap = read(ctl, "d1", "window.__vemo_snapshot()")
    check(snap != "timeout" and time.monotonic() - start < 2, f"the read answered at once: {snap}")
    check(snap.get("dialogs") == [{"type": "alert", "message": "Welcome to the shop"}],
          f"the alert is reported with the next read: {snap.get('dialogs')}")
    ref = next(n["ref"] for n in json.loads(snap["result"])["nodes"] if n["name"] == "Ask")
    clicked = read(ctl, "d2", 'window.__vemo_action({"kind": "click", "ref": "%s"})' % ref)
    check(json.loads(clicked["result"]).get("ok") is True, f"the click went through: {clicked}")
    check(ctl.eval("return [window.confirmed, window.prompted]", label="agent-browser-0")
          == [False, None], "the confirmation and the prompt were cancelled")
    dialogs = clicked.get("dialogs") or read(ctl, "d3", "1").get("dialogs")
    check(dialogs == [{"type": "confirm", "message": "Delete it?"},
                      {"type": "prompt", "message": "Name?"}], f"both are reported: {dialogs}")
    check(read(ctl, "d4", "1").get("dialogs") is None, "each dialog is reported once")
    # Leaving a page that asks to stay is allowed.
    ok(ctl, "open_agent_browser", {"url": base + "/colour"})
    ctl.wait_for("return location.pathname === '/colour'", timeout=10, label="agent-browser-0")


LOG_RECORD = re.compile(r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[\w:]+\]\[\w+\] ")


def log_files(h):
    """The text of the log and of its previous file ("" for one that is missing)."""
    folder = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs")
    out = []
    for name in ("Vemo.log", "Vemo.log.1"):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                out.append(f.read().decode("utf-8", errors="replace"))
        except FileNotFoundError:
            out.append("")
    return out


def case_log(h):
    # An earlier run left a log that is all but full: this start's first
    # records take it past its limit.
    folder = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs")
    os.makedirs(folder, mode=0o700)
    earlier = "".join(f"[2026-12-01][10:00:00][app_lib][info] earlier record {i:04d} {'e' * 40}\n"
                      for i in range(403))
    assert len(earlier) < 40000
    with open(os.path.join(folder, "Vemo.log"), "w") as f:
        f.write(earlier)
    ctl, base = app(h)
    wait_until(lambda: "start-up: window shown" in log_files(h)[0], 10, "the start-up records")
    before = sum(len(t.encode()) for t in log_files(h))

    secrets = "?access_token=S3CRET-1&code=S3CRET-2&password=S3CRET-3#access_token=S3CRET-4&x=S3CRET-5"
    ok(ctl, "agent_browser_embed", {"url": base + "/alerts" + secrets, **rect(10, 10, 400, 300)})
    ctl.wait_for("return window.alertsDone === true", timeout=30, label="agent-browser-0")
    ok(ctl, "open_agent_browser", {"url": base + "/colour?password=S3CRET-6#code=S3CRET-7"})
    ok(ctl, "open_agent_browser", {"url": base + "/colour?code=S3CRET-8", "tab": "9"})
    ctl.wait_for("return location.pathname === '/colour'", timeout=10, label="agent-browser-0")

    current, previous = log_files(h)
    both = previous + current
    added = sum(len(t.encode()) for t in (current, previous)) - before
    dialog_records = [line for line in both.splitlines() if "] dialog[" in line]
    print(f"log: {added} bytes added by the page and the agent's three addresses, "
          f"{len(dialog_records)} dialog records, now {len(current.encode())} bytes "
          f"(previous file {len(previous.encode())} bytes)")
    check("S3CRET" not in both, "no secret of an address or a dialog is logged: " +
          "; ".join(line for line in both.splitlines() if "S3CRET" in line)[:2000])
    navigate = [line for line in current.splitlines() if "navigate" in line]
    check(any("/colour?password=" in line and "#code=" in line for line in navigate),
          f"the agent's addresses keep their parameter names: {navigate}")
    check(any("/alerts?access_token=" in line and "&code=" in line for line in current.splitlines()),
          "the embedded address keeps its parameter names")
    forged = [line for line in current.splitlines() if not LOG_RECORD.match(line)]
    check(not forged and "\x1b" not in current and "\r" not in current,
          f"every line of the log is a record of its own: {forged[:5]}")
    check(len(dialog_records) <= 4, f"a few dialog records for the page: {len(dialog_records)}")
    check(all(len(line) <= 300 for line in dialog_records),
          f"each dialog record is short: {max(map(len, dialog_records), default=0)}")
    check(added <= 2500, f"the page added {added} bytes to the log")
    check("start-up: context built" in both and "start-up: window shown" in both,
          "this start's records are still in the log")
    check("earlier record 0000" in previous and "earlier record 0402" in previous,
          "the log that filled up is kept whole as Vemo.log.1")


def case_frames(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/frames", **rect(10, 10, 400, 300)})
    wait_loaded(ctl, "agent-browser-0")
    ctl.wait_for("return window.srcdocLoaded === true && window.dataLoaded === true", timeout=10,
                 label="agent-browser-0")
    snap = read(ctl, "f1", "window.__vemo_snapshot()")
    names = [n["name"] for n in json.loads(snap["result"])["nodes"]]
    check("srcdoc button" in names, f"the srcdoc frame's controls are in the snapshot: {names}")
    # The top document keeps its rule: no data: page replaces it.
    ctl.eval("location.href = 'data:text/html,<title>data top</title>'; return true",
             label="agent-browser-0")
    time.sleep(1.0)
    check(ctl.eval("return location.origin + location.pathname", label="agent-browser-0")
          == base + "/frames", "the agent view stays on its web page")


def case_close_all(h):
    ctl, base = app(h)
    for tab in ("0", "1", "2"):
        ok(ctl, "agent_browser_embed", {"url": base + "/" + tab, "tab": tab, **rect(10, 10, 100, 100)})
    ok(ctl, "agent_browser_shield", {"show": True, **rect(10, 10, 100, 100)})
    wait_until(lambda: len(views(ctl)["views"]) == 4, 10, "three views and the shield")
    ok(ctl, "close_all_agent_browser", {})
    wait_until(lambda: views(ctl)["views"] == {}, 10, "every child view closed")
    check(ctl.eval("return !!window.__VEMO_HOST__") is True, "main and its page stay")
    check(ctl.state()["visible"], "main stays shown")


def case_read(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/a", **rect(10, 10, 300, 200)})
    wait_loaded(ctl, "agent-browser-0")
    start = time.monotonic()
    r = ctl.eval("""
const got = new Promise((resolve) => {
  window.__VEMO_HOST__.event.listen('agent-browser:result', (e) => {
    if (e.payload && e.payload.reqId === 'r1') resolve(e.payload);
  });
});
await window.__VEMO_HOST__.core.invoke('agent_browser_read',
    {reqId: 'r1', js: 'JSON.stringify({title: document.title, n: 1 + 1})'});
return await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 8000))]);
""")
    elapsed = time.monotonic() - start
    check(r != "timeout", "agent_browser_read answered within 8 s")
    check(r["reqId"] == "r1" and json.loads(r["result"]) == {"title": "agent fixture", "n": 2},
          f"the result carries the expression's value: {r}")
    check(elapsed < 8, f"answered in {elapsed:.1f} s")


def case_refused(h):
    ctl, base = app(h)
    ok(ctl, "agent_browser_embed", {"url": base + "/a", **rect(10, 10, 300, 200)})
    wait_loaded(ctl, "agent-browser-0")
    reach = ctl.eval("""
const out = {};
out.handlers = !!(window.webkit && window.webkit.messageHandlers &&
                  Object.keys(window.webkit.messageHandlers).length);
out.host = typeof window.__VEMO_HOST__;
out.answered = false;
document.addEventListener('vemo-bridge:reply', () => { out.answered = true; });
document.dispatchEvent(new CustomEvent('vemo-bridge:call',
    {detail: '1 ' + JSON.stringify({cmd: 'report_agent_browser_result', args: {payload: 'x'}}),
     cancelable: true}));
await new Promise((r) => setTimeout(r, 500));
return out;
""", label="agent-browser-0")
    check(reach == {"handlers": False, "host": "undefined", "answered": False},
          f"an agent page has no way to the host: {reach}")
    for url in ("javascript:alert(1)", "file:///etc/passwd", "vemo-app://localhost/index.html"):
        for cmd, args in (("agent_browser_embed", {"url": url, **rect(0, 0, 1, 1)}),
                          ("open_agent_browser", {"url": url})):
            r = invoke(ctl, cmd, args)
            check(not r["ok"] and r["error"].startswith("invalid url: "), f"{cmd} {url}: {r}")
    # The page itself cannot take the view to the packaged content or a file.
    ctl.eval("location.href = 'vemo-app://localhost/index.html'; return true", label="agent-browser-0")
    time.sleep(1.0)
    check(ctl.eval("return location.origin", label="agent-browser-0") == base,
          "the agent view stays on its web page")


if __name__ == "__main__":
    sys.exit(main({"placement": case_placement, "shield": case_shield,
                   "shield_pixels": case_shield_pixels, "hostile": case_hostile,
                   "dialogs": case_dialogs, "log": case_log, "frames": case_frames,
                   "close_all": case_close_all, "read": case_read, "refused": case_refused}))
