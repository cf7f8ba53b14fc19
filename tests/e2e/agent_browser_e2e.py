"""Agent views and the input shield over `main`, end to end.

The page of `main` calls the agent-browser commands through the real bridge;
fixture pages come from a server on 127.0.0.1. `placement`: embed, set_bounds
and set_active place and show the views as asked. `shield`: a real click and key
press (xdotool) over the shield leave the agent page's counters at 0, and they
count once the shield is gone. `close_all`: three views and the shield close,
`main` stays. `read`: agent_browser_read answers through "agent-browser:result"
within 8 s. `refused`: a page in an agent view finds no way to the host, and
javascript:, file: and packaged addresses are refused.

Usage: agent_browser_e2e.py <case> --exe <program>."""
import http.server
import json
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


def serve():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = COUNTER_PAGE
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
    check(ctl.eval("return typeof window.__vemo_snapshot", label="agent-browser-0") == "function",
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
                   "close_all": case_close_all, "read": case_read, "refused": case_refused}))
