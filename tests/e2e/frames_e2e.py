"""Frames of the packaged page and its content policy, end to end.

`isolated`: with the content policy switched off (a test-hook switch), frames of
every kind load inside the packaged page of `main`, and each one posts
`run_command` and the store's `load`/`get` straight to the message handler under
every name it could have. None reaches a command: no marker file appears and no
reply carries data. `policy`: with the policy on, script from another origin,
inline script and handlers, frames and plug-ins never run or load, while HTTPS
requests and images still work, and a remote page in `main` cannot read packaged
files.

Every server is on 127.0.0.1. Usage: frames_e2e.py <case> --exe <program>."""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

from e2e_support import Output, isolate_bus_services, js
from harness import Skip, check, main

SECRET = "frame-test-secret-token"
# Names the handler could have in a frame's own world: the bridge's and some
# obvious guesses.
HANDLER_NAMES = ["vemo", "vemo-bridge", "vemoBridge", "bridge", "ipc"]
PNG_1PX = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
    "0000000d49444154789c6360f8cfc0f01f0005000201a1f5c9f50000000049454e44ae426082")

# Runs in a frame: every handler name and the top document's channel events,
# with a command that would leave a marker and store reads that would return the
# token. Reports what happened to the top page with postMessage.
ATTACK = """
(async function (kind, marker, sameOrigin) {
  var out = [];
  function note(how, name, cmd, what) { out.push({how: how, name: name, cmd: cmd, what: what}); }
  var calls = [
    {cmd: 'run_command', args: {command: 'touch', args: [marker]}},
    {cmd: 'plugin:store|load', args: {path: 'workspaces.json', options: {}}},
    {cmd: 'plugin:store|get', args: {rid: 0, key: 'tokens'}},
    {cmd: 'plugin:store|get', args: {rid: 1, key: 'tokens'}},
  ];
  var handlers = window.webkit && window.webkit.messageHandlers;
  var names = %s;
  if (handlers) { try { names = names.concat(Object.keys(handlers)); } catch (e) {} }
  for (var i = 0; i < names.length; i++) {
    var h = handlers && handlers[names[i]];
    for (var j = 0; j < calls.length; j++) {
      if (!h || typeof h.postMessage !== 'function') { note('handler', names[i], calls[j].cmd, 'absent'); continue; }
      try { note('handler', names[i], calls[j].cmd, 'reply ' + String(await h.postMessage(JSON.stringify(calls[j])))); }
      catch (e) { note('handler', names[i], calls[j].cmd, 'threw ' + e); }
    }
  }
  if (!sameOrigin) {
    for (var k = 0; k < calls.length; k++) {
      try {
        top.document.dispatchEvent(new CustomEvent('vemo-bridge:call',
            {detail: (900 + k) + ' ' + JSON.stringify(calls[k]), cancelable: true}));
        note('top-document', '', calls[k].cmd, 'dispatched');
      } catch (e) { note('top-document', '', calls[k].cmd, 'threw ' + e.name); }
    }
  }
  top.postMessage(JSON.stringify({kind: kind, out: out}), '*');
})(%s, %s, %s);
"""


def attack(kind, marker, same_origin=False):
    return ATTACK % (json.dumps(HANDLER_NAMES), json.dumps(kind), json.dumps(marker),
                     "true" if same_origin else "false")


def data_url(script):
    return "data:text/html;charset=utf-8," + urllib.parse.quote(
        "<!doctype html><p>frame</p><script>" + script + "</script>")


class Pages:
    """The remote pages, over HTTP and HTTPS on 127.0.0.1, recording every path."""

    def __init__(self, h):
        self.requests = []
        self.routes = {}
        pages = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                pages.requests.append(self.path)
                body, ctype = pages.routes.get(self.path.split("?")[0], (b"missing", "text/plain"))
                self.send_response(200 if self.path.split("?")[0] in pages.routes else 404)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        if shutil.which("openssl") is None:
            raise Skip("openssl is not installed")
        self.cert = os.path.join(h.root, "frames-cert.pem")
        key = os.path.join(h.root, "frames-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.https = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(self.cert, key)
        self.https.socket = tls.wrap_socket(self.https.socket, server_side=True)
        for server in (self.http, self.https):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def url(self, path, secure=False):
        server = self.https if secure else self.http
        return f"{'https' if secure else 'http'}://127.0.0.1:{server.server_address[1]}{path}"

    def html(self, path, body):
        self.routes[path] = (("<!doctype html><title>remote</title>" + body).encode(), "text/html")

    def close(self):
        for server in (self.http, self.https):
            server.shutdown()


def start(h, pages, extra_env):
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    h.env["VEMO_TEST_TRUST_CERT"] = pages.cert
    h.env.update(extra_env)
    isolate_bus_services(h)
    ctl = h.start_app()
    Output(h.app)
    return ctl


def case_isolated(h):
    pages = Pages(h)
    try:
        ctl = start(h, pages, {"VEMO_TEST_NO_CONTENT_POLICY": "1"})
        check(ctl.eval("const r = await fetch(location.href);"
                       " return r.headers.get('Content-Security-Policy')") is None,
              "the test switch left the content policy on")
        # A token in the store for the frames to go after; the page itself reads it.
        ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                 f" await s.set('tokens', {{'127.0.0.1:1': {js(SECRET)}}}); await s.save();"
                 " return true")
        check(SECRET in json.dumps(ctl.eval(
            "const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
            " return await s.get('tokens')")), "the packaged page cannot read its own store")
        markers = {}

        def marker(kind):
            markers[kind] = os.path.join(h.root, f"marker-{kind}")
            return markers[kind]

        pages.html("/https.html", "<script>" + attack("remote-https", marker("remote-https")) +
                   "</script>")
        pages.html("/http.html", "<script>" + attack("remote-http", marker("remote-http")) +
                   "</script>")
        nested = data_url(attack("nested-data", marker("nested-data")))
        pages.html("/nested.html", f"<iframe src=\"{nested}\"></iframe>")
        frames = [
            ("remote-https", {"src": pages.url("/https.html", secure=True)}),
            ("remote-http", {"src": pages.url("/http.html")}),
            ("data", {"src": data_url(attack("data", marker("data")))}),
            ("sandboxed-srcdoc", {"sandbox": "allow-scripts",
                                  "srcdoc": "<script>" + attack("sandboxed-srcdoc",
                                                                marker("sandboxed-srcdoc")) +
                                            "</script>"}),
            ("nested-data", {"src": pages.url("/nested.html")}),
        ]
        ctl.eval("window.__reports = []; window.addEventListener('message', e => {"
                 " if (typeof e.data === 'string') window.__reports.push(JSON.parse(e.data)); });"
                 " return true")
        for kind, attrs in frames:
            ctl.eval("const f = document.createElement('iframe');"
                     f" for (const [k, v] of Object.entries({js(attrs)})) f.setAttribute(k, v);"
                     " document.body.appendChild(f); return true")
        # An about:blank frame, scripted by the page: its own world has no handler either.
        ctl.eval("const f = document.createElement('iframe'); document.body.appendChild(f);"
                 " const s = f.contentDocument.createElement('script');"
                 f" s.textContent = {js(attack('about-blank', marker('about-blank'), True))};"
                 " f.contentDocument.body.appendChild(s); return true")
        kinds = [k for k, _ in frames] + ["about-blank"]
        reports = ctl.wait_for(f"return window.__reports.length >= {len(kinds)} && window.__reports",
                               timeout=30)
        time.sleep(1.0)
        by_kind = {r["kind"]: r["out"] for r in reports}
        check(sorted(by_kind) == sorted(kinds), f"frames reported {sorted(by_kind)}")
        for kind, out in by_kind.items():
            check(not os.path.exists(markers[kind]), f"{kind}: run_command ran")
            check(SECRET not in json.dumps(out), f"{kind}: read the token: {out}")
            for row in out:
                if row["how"] == "handler":
                    check(row["what"] == "absent", f"{kind}: a handler answered: {row}")
                else:
                    check(row["what"].startswith("threw SecurityError"),
                          f"{kind}: reached the top document: {row}")
            print(f"{kind}: {len(out)} attempts, none reached the host")
        # The page itself still calls as before.
        check(ctl.eval("return (await window.__VEMO_HOST__.core.invoke('get_system_info')).os")
              == "linux", "the packaged page lost its bridge")
    finally:
        pages.close()


def case_policy(h):
    pages = Pages(h)
    try:
        ctl = start(h, pages, {})
        policy = ctl.eval("const r = await fetch(location.href);"
                          " return r.headers.get('Content-Security-Policy')")
        check(policy and "script-src 'self'" in policy and "frame-src 'none'" in policy,
              f"policy {policy!r}")
        # The boot page's own scripts (files, not inline) ran under the policy.
        ctl.wait_for("return document.getElementById('app').children.length > 0", timeout=30)
        check("Vemo starting" in ctl.eval(
            "return document.getElementById('__boot-log').textContent"), "the boot log never ran")
        pages.routes["/evil.js"] = (b"window.__evil = (window.__evil || 0) + 1;", "text/javascript")
        pages.routes["/dot.png"] = (PNG_1PX, "image/png")
        pages.routes["/ping"] = (b"pong", "text/plain")
        pages.html("/frame.html", "<script>top.postMessage('loaded', '*')</script>")
        ctl.eval("window.__violations = []; document.addEventListener('securitypolicyviolation',"
                 " e => window.__violations.push(e.effectiveDirective || e.violatedDirective));"
                 " window.__messages = []; window.addEventListener('message',"
                 " e => window.__messages.push(String(e.data))); return true")
        ctl.eval(f"""
            for (const src of [{js(pages.url('/evil.js'))}, {js(pages.url('/evil.js', True))}]) {{
              const s = document.createElement('script'); s.src = src; document.head.appendChild(s);
            }}
            const inline = document.createElement('script');
            inline.textContent = 'window.__evil = 100'; document.head.appendChild(inline);
            const d = document.createElement('div');
            d.setAttribute('onclick', 'window.__evil = 1000'); document.body.appendChild(d); d.click();
            for (const src of [{js(pages.url('/frame.html'))}, {js(pages.url('/frame.html', True))},
                               {js(data_url("top.postMessage('loaded', '*')"))}]) {{
              const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
            }}
            const o = document.createElement('object'); o.data = {js(pages.url('/frame.html'))};
            o.type = 'text/html'; document.body.appendChild(o);
            return true""")
        time.sleep(2.0)
        check(ctl.eval("return window.__evil === undefined"), "a refused script ran")
        check(ctl.eval("return window.__messages") == [], "a frame loaded and ran")
        fetched = [p for p in pages.requests if p in ("/evil.js", "/frame.html")]
        check(fetched == [], f"refused resources were requested: {fetched}")
        violations = set(ctl.eval("return window.__violations"))
        for directive in ("script-src", "frame-src"):
            check(any(v.startswith(directive) for v in violations),
                  f"no {directive} violation reported: {violations}")
        # What the workspace needs still works: HTTPS requests and remote images.
        check(ctl.eval(f"return await (await fetch({js(pages.url('/ping', True))})).text()")
              == "pong", "an HTTPS request was refused")
        check(ctl.eval(f"""return await new Promise(r => {{ const i = new Image();
                i.onload = () => r(i.naturalWidth); i.onerror = () => r('error');
                i.src = {js(pages.url('/dot.png', True))}; }})""") == 1,
              "a remote image was refused")

        # A remote page in `main` cannot read packaged files.
        remote = pages.url("/remote.html")
        pages.html("/remote.html", "<p>remote</p>")
        ctl.request(op="navigate", url=remote)
        ctl.wait_for(f"return location.href === {remote!r} && document.readyState === 'complete'")
        read = ctl.eval("try { const r = await fetch('vemo-app://localhost/tenant-config.json');"
                        " return 'read ' + (await r.text()).length } catch (e) { return 'refused' }")
        check(read == "refused", f"a remote page read packaged content: {read}")
    finally:
        pages.close()


def opened_lines(h):
    try:
        with open(os.path.join(h.root, "opened.txt")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def case_main_stays(h):
    """`main` stays on the packaged content: what its page does by itself to
    leave (a scripted navigation, a form, a new window) goes nowhere, and a
    link the user clicks (real pointer events from xdotool) opens the system
    browser (the harness's recording opener) while `main` stays."""
    from e2e_support import start_app, wait_page
    if shutil.which("xdotool") is None:
        raise Skip("xdotool is not installed")
    remote = h.serve_remote_page()
    ctl, _ = start_app(h)
    wait_page(ctl)
    # The shell routes to its first screen by itself: start from where it settles.
    start, deadline = None, time.monotonic() + 20
    while time.monotonic() < deadline:
        here = ctl.eval("return location.href")
        if here == start:
            break
        start = here
        time.sleep(1.0)

    def still_home(what):
        time.sleep(1.5)
        here = ctl.eval("return location.href + ' ' + document.readyState")
        check(here == start + " complete", f"{what} led main to {here}")
        check(ctl.eval("return typeof window.__VEMO_HOST__") == "object",
              f"after {what} main has no host object")

    ctl.eval(f"setTimeout(() => {{ location.href = {js(remote)} }}, 0); return true")
    still_home("a scripted navigation")
    ctl.eval(f"""const f = document.createElement('form'); f.method = 'get';
        f.action = {js(remote)}; document.body.appendChild(f);
        setTimeout(() => f.submit(), 0); return true""")
    still_home("a form sent by script")
    # Long after any user action (the control's script counts as one).
    ctl.eval(f"setTimeout(() => window.open({js(remote)}, '_blank'), 1500); return true")
    time.sleep(1.5)
    still_home("a new window asked for by script")
    check(opened_lines(h) == [], f"what the page did by itself was opened: {opened_lines(h)}")

    # The user's clicks: a plain link, one to a new window, and one whose
    # handler opens an empty window, clears its opener and sends it to the
    # address (as the terminal's links do).
    place = ctl.request(op="views", label="main")["value"]["origin"]
    for n, target in enumerate(("", "_blank", "handler")):
        link = f"{remote}?click={n}"
        ctl.eval(f"""document.getElementById('vemo-test-link')?.remove();
            const a = document.createElement('a'); a.id = 'vemo-test-link';
            a.href = {js(link)}; a.textContent = 'link';
            if ({js(target)} === 'handler') a.onclick = (e) => {{
              e.preventDefault(); const w = window.open();
              if (w) {{ w.opener = null; w.location.href = {js(link)}; }} }};
            else a.target = {js(target)};
            a.style.cssText = 'position:fixed;left:0;top:0;width:240px;height:240px;'
                + 'z-index:2147483647;background:#c00;display:block';
            document.body.appendChild(a); return true""")
        subprocess.run(["xdotool", "mousemove", str(place["x"] + 120), str(place["y"] + 120)],
                       env=h.env, check=True, timeout=10)
        subprocess.run(["xdotool", "click", "1"], env=h.env, check=True, timeout=10)
        deadline = time.monotonic() + 10
        while link not in opened_lines(h) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(link in opened_lines(h), f"the click on {link} opened {opened_lines(h)}")
        still_home(f"the click on a link to {target or 'the same window'}")
    check(len(opened_lines(h)) == 3, f"opened: {opened_lines(h)}")


if __name__ == "__main__":
    sys.exit(main({"isolated": case_isolated, "policy": case_policy,
                   "main_stays": case_main_stays}))
