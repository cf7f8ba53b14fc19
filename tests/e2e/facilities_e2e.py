"""End-to-end cases of the host facilities in the real executable.

Usage: facilities_e2e.py <case> --exe <program>
"""
import json
import os
import re
import sys
import time

from e2e_support import (Output, granted_plugin_keys, js, reconnect, start_app, wait_until,
                         watch_loop)
from harness import Skip, check, main

# Keys that would end the program, open a modal dialog, open a browser or
# install something: the walk leaves them alone.
NOT_WALKED = {
    "plugin:process|exit", "plugin:process|restart",
    "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
    "plugin:dialog|ask", "plugin:dialog|confirm",
    "plugin:shell|open",
    "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
}

WALK_STORE = "e2e-walk.json"

# Arguments for keys that need more than {} to get past their argument check
# without acting on anything outside the test's own folders. "$rid" and
# "$listener" are replaced by the store handle and the listener id of the walk.
WALK_ARGS = {
    "plugin:event|listen": {"event": "menu:e2e-walk"},
    "plugin:event|unlisten": {"event": "menu:e2e-walk", "eventId": "$listener"},
    "plugin:event|emit": {"event": "e2e-walk", "payload": None},
    "plugin:event|emit_to": {"target": "main", "event": "e2e-walk", "payload": None},
    "plugin:window|set_size": {"label": "main", "value": {"width": 540, "height": 700}},
    "plugin:window|set_min_size": {"label": "main", "value": {"width": 400, "height": 500}},
    "plugin:store|load": {"path": WALK_STORE, "options": {}},
    "plugin:store|get_store": {"path": WALK_STORE},
    "plugin:store|set": {"rid": "$rid", "key": "walk", "value": {"n": 1}},
    "plugin:store|get": {"rid": "$rid", "key": "walk"},
    "plugin:store|has": {"rid": "$rid", "key": "walk"},
    "plugin:store|delete": {"rid": "$rid", "key": "walk"},
}
for _cmd in ("save", "reload", "keys", "values", "entries", "length", "clear", "reset"):
    WALK_ARGS[f"plugin:store|{_cmd}"] = {"rid": "$rid"}

# Keys that this system's pages call: each must be served by a facility, not
# only admitted. None means any reply; "ok" means the call must succeed.
PAGE_KEYS = {
    "plugin:store|load": "ok", "plugin:store|get": "ok", "plugin:store|set": "ok",
    "plugin:store|save": "ok", "plugin:store|has": "ok", "plugin:store|delete": "ok",
    "plugin:store|keys": "ok", "plugin:store|entries": "ok", "plugin:store|get_store": "ok",
    "plugin:window|set_size": "ok", "plugin:window|set_min_size": "ok",
    "plugin:window|center": "ok", "plugin:window|set_focus": "ok",
    "plugin:event|listen": "ok", "plugin:event|unlisten": "ok",
    "plugin:app|version": "ok", "plugin:app|name": "ok",
    "plugin:notification|is_permission_granted": "ok",
    "plugin:notification|request_permission": "ok",
    "plugin:deep-link|get_current": "ok",
    "plugin:updater|check": None,  # its endpoint is a closed local port: an error text is a real reply
}

# The walk calls the store and the listener first so the later keys have a handle.
FIRST = ["plugin:store|load", "plugin:store|set", "plugin:store|get", "plugin:store|has",
         "plugin:store|save", "plugin:store|get_store", "plugin:event|listen"]

CALL_ONE = """
const key = %s, args = %s, limit = %d;
let first = null;
const p = window.__VEMO_HOST__.core.invoke(key, args).then(
  v => { first = {ok: true, value: v === undefined ? null : v}; },
  e => { first = {ok: false, error: String(e)}; });
await Promise.race([p, new Promise(r => setTimeout(r, limit))]);
return {first};
"""

CALL_ALL = """
const keys = %s, args = %s, limit = %d, out = {};
await Promise.race([
  Promise.all(keys.map(k => window.__VEMO_HOST__.core.invoke(k, args).then(
    v => { out[k] = {ok: true}; }, e => { out[k] = {ok: false, error: String(e)}; }))),
  new Promise(r => setTimeout(r, limit))]);
for (const k of keys) if (!(k in out)) out[k] = null;
return out;
"""

BAD_REPLIES = ("not allowed by ACL", "the command ended without a reply")


def substitute(args, rid, listener):
    def sub(v):
        if v == "$rid":
            return rid
        if v == "$listener":
            return listener
        if isinstance(v, dict):
            return {k: sub(x) for k, x in v.items()}
        return v
    return sub(args)


def case_walk_granted(h):
    keys = granted_plugin_keys()
    facilities = {re.match(r"plugin:([^|]+)\|", k).group(1) for k in keys}
    # Guards the parse of the table: an empty or truncated list would walk nothing.
    check(len(keys) == 152 and len(facilities) == 19,
          f"granted table read as {len(keys)} keys of {len(facilities)} facilities")
    for k in PAGE_KEYS:
        check(k in keys, f"{k} is called by the pages but not granted")

    ctl, out = start_app(h)
    ctl.sock.settimeout(30)
    order = FIRST + [k for k in keys if k not in FIRST and k not in NOT_WALKED]
    order.remove("plugin:event|unlisten")
    order.append("plugin:event|unlisten")
    rid = listener = None
    results = {}
    for key in order:
        default = {"label": "main"} if key.startswith("plugin:window|") else {}
        args = substitute(WALK_ARGS.get(key, default), rid, listener)
        r = ctl.eval(CALL_ONE % (js(key), js(args), 5000))
        check(h.app.poll() is None, f"the host ended (status {h.app.returncode}) after {key}")
        results[key] = r
        if key == "plugin:store|load" and r["first"] and r["first"]["ok"]:
            rid = r["first"]["value"]
        if key == "plugin:event|listen" and r["first"] and r["first"]["ok"]:
            listener = r["first"]["value"]

    hung = [k for k, r in results.items() if r["first"] is None]
    bad = {k: r["first"]["error"] for k, r in results.items()
           if r["first"] and not r["first"]["ok"] and any(b in r["first"]["error"] for b in BAD_REPLIES)}
    unserved = {}
    for k, need in PAGE_KEYS.items():
        first = results[k]["first"]
        if first is None:
            continue
        if not first["ok"] and first["error"] == f"Command {k} not found":
            unserved[k] = first["error"]
        elif need == "ok" and not first["ok"]:
            unserved[k] = first["error"]
    check(not hung, f"no answer within 5 s: {hung}")
    check(not bad, f"granted keys refused or dropped: {bad}")
    check(not unserved, f"keys the pages call got no real reply: {unserved}")

    # The values the pages rely on.
    check(results["plugin:app|version"]["first"]["value"] == "0.5.417",
          f"app version {results['plugin:app|version']['first']}")
    name = results["plugin:app|name"]["first"]["value"]
    check(isinstance(name, str) and name, f"app name {name!r}")
    check(results["plugin:store|get"]["first"]["value"] == [{"n": 1}, True],
          f"store get after set: {results['plugin:store|get']['first']}")
    check(results["plugin:store|has"]["first"]["value"] is True, "store has after set")
    check(isinstance(rid, int), f"store load gave no handle: {results['plugin:store|load']}")
    check(results["plugin:store|get_store"]["first"]["value"] == rid,
          f"get_store of the loaded file: {results['plugin:store|get_store']['first']}")
    check(results["plugin:updater|check"]["first"]["ok"] is False or
          results["plugin:updater|check"]["first"]["value"] is None,
          f"an offer from a closed port: {results['plugin:updater|check']['first']}")
    saved = os.path.join(h.env["XDG_DATA_HOME"], "app.vemo.desktop", WALK_STORE)
    check(os.path.isfile(saved), f"store save wrote no {saved}")

    # The same keys with arguments of the wrong shape, all at once: each still
    # answers once, and none takes the host down.
    for variant in (None, [1, 2], "text", {"label": 42, "rid": "nope", "path": ["x"], "key": None,
                                           "value": {"width": "a"}, "event": 5, "options": 3,
                                           "eventId": -1, "notifications": {}}):
        r = ctl.eval(CALL_ALL % (js([k for k in order if k != "plugin:event|unlisten"]), js(variant), 8000))
        check(h.app.poll() is None, f"the host ended on arguments {variant!r}")
        hung = [k for k, v in r.items() if v is None]
        check(not hung, f"no answer within 8 s to arguments {variant!r}: {hung}")
        bad = {k: v["error"] for k, v in r.items() if not v["ok"] and
               any(b in v["error"] for b in BAD_REPLIES)}
        check(not bad, f"arguments {variant!r}: refused or dropped: {bad}")

    # The host is still whole: the page answers, the window is there, nothing navigated away.
    check(ctl.eval("return location.origin") == "vemo-app://localhost", "the page navigated away")
    info = ctl.eval("return await window.__VEMO_HOST__.core.invoke('get_system_info')")
    check(isinstance(info, dict) and "os" in info, f"get_system_info after the walk: {info}")
    st = ctl.state()
    check(st["visible"], f"main is no longer shown: {st}")
    time.sleep(1.0)
    check(h.app.poll() is None, f"the host ended after the walk ({h.app.returncode})")
    log = out.text()
    check("called more than once" not in log and "CRITICAL" not in log,
          f"the host complained during the walk: {log[-2000:]}")
    summary = {}
    for k, r in results.items():
        f = r["first"]
        tag = "ok" if f["ok"] else ("not found" if f["error"].endswith("not found") else "error")
        summary[tag] = summary.get(tag, 0) + 1
    print(f"walked {len(results)} keys: {summary}")
    for k, r in results.items():
        f = r["first"]
        if not f["ok"] and not f["error"].endswith("not found"):
            print(f"  {k}: {f['error']}")


def start_keyring(h):
    """An unlocked login keyring of the test's own HOME on the private session bus."""
    import shutil
    import subprocess
    if shutil.which("gnome-keyring-daemon") is None:
        raise Skip("gnome-keyring-daemon is not installed")
    p = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                         env=h.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    h.procs.append(p)
    p.stdin.write(b"e2e-keyring-password")
    p.stdin.close()
    time.sleep(1.0)
    check(p.poll() is None, "the keyring daemon ended at once")


def restart_host(h):
    h.kill(h.app)
    h.procs.remove(h.app)
    h.app = h.launch()
    ctl = reconnect(h)
    return ctl, Output(h.app)


def store_tokens(h, key_origin):
    token = "e2e-bearer-7f3a9c1d5b2e48a6"
    other = "e2e-second-token-90bd"
    legacy = "legacy-plain-token-55"
    if key_origin == "secret-service":
        start_keyring(h)
        extra = None
    else:
        # No session bus answers: the key lives in the key file.
        extra = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(h.root, "no-bus")}
    ctl, out = start_app(h, extra)
    outputs = [out]
    ctl.sock.settimeout(30)
    rid = ctl.eval(f"""
const s = await window.__VEMO_HOST__.store.load('workspaces.json');
await s.set('workspaces', [{{id: 'acme.example', domain: 'acme.example', name: 'Acme',
                            protocol: 'https', addedAt: 1700000000000}}]);
await s.set('tokens', {{'acme.example': {js(token)}, 'beta.example': {js(other)}}});
await s.set('lastActiveWorkspace', 'acme.example');
await s.save();
return s.rid""")
    check(rid is not None, "no store handle")
    path = os.path.join(h.env["XDG_DATA_HOME"], "app.vemo.desktop", "workspaces.json")
    check(os.path.isfile(path), f"no store file at {path}")
    with open(path, "rb") as f:
        raw = f.read()
    doc = json.loads(raw)
    check(token.encode() not in raw and other.encode() not in raw,
          f"a token stands in clear in {path}")
    sealed = doc.get("tokens", {})
    check(set(sealed) == {"acme.example", "beta.example"}, f"tokens keys {sorted(sealed)}")
    for k, v in sealed.items():
        check(isinstance(v, str) and v.startswith("vemo-sealed:"), f"token of {k} not sealed: {v!r}")
    check(sealed["acme.example"] != sealed["beta.example"], "two tokens sealed alike")
    check(doc.get("lastActiveWorkspace") == "acme.example", f"lastActiveWorkspace {doc}")
    check(doc.get("workspaces", [{}])[0].get("domain") == "acme.example", f"workspaces {doc}")
    check(os.stat(path).st_mode & 0o077 == 0, "the store file is open to other users")
    key_file = os.path.join(h.env["XDG_CONFIG_HOME"], "app.vemo.desktop", "token.key")
    if key_origin == "key-file":
        check(os.path.isfile(key_file) and os.stat(key_file).st_mode & 0o077 == 0,
              f"no private key file at {key_file}")
    else:
        check(not os.path.exists(key_file), "a key file was written although the keyring answers")
    back = ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    " return await s.get('tokens')")
    check(back == {"acme.example": token, "beta.example": other}, f"page reads {back}")

    # A restart reads the file anew: the page gets the plain tokens back.
    ctl, out = restart_host(h)
    outputs.append(out)
    ctl.sock.settimeout(30)
    back = ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    " return [await s.get('tokens'), await s.get('lastActiveWorkspace')]")
    check(back == [{"acme.example": token, "beta.example": other}, "acme.example"],
          f"after a restart the page reads {back}")

    # A token in clear from an older file is accepted and sealed at the next save.
    h.kill(h.app)
    doc["tokens"]["legacy.example"] = legacy
    with open(path, "w") as f:
        json.dump(doc, f)
    ctl, out = restart_host(h)
    outputs.append(out)
    ctl.sock.settimeout(30)
    back = ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    " const t = await s.get('tokens'); await s.set('lastActiveWorkspace', 'beta.example');"
                    " await s.save(); return t")
    check(back == {"acme.example": token, "beta.example": other, "legacy.example": legacy},
          f"tokens with one in clear: {back}")
    with open(path, "rb") as f:
        raw = f.read()
    check(legacy.encode() not in raw, "a token in clear stayed in clear after a save")
    check(json.loads(raw)["tokens"]["legacy.example"].startswith("vemo-sealed:"), "legacy token unsealed")

    # A sealed value that does not open counts as missing; the others stay.
    h.kill(h.app)
    doc = json.loads(raw)
    v = doc["tokens"]["beta.example"]
    doc["tokens"]["beta.example"] = v[:-6] + ("AAAAAA" if not v.endswith("AAAAAA") else "BBBBBB")
    with open(path, "w") as f:
        json.dump(doc, f)
    ctl, out = restart_host(h)
    outputs.append(out)
    ctl.sock.settimeout(30)
    back = ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    " return await s.get('tokens')")
    check(isinstance(back, dict) and back.get("acme.example") == token and
          back.get("legacy.example") == legacy and "beta.example" not in back,
          f"tokens with a damaged seal: {back}")
    check(h.app.poll() is None, "the host ended on a damaged seal")

    # No token anywhere under the test's folders (logs, key files, caches) or in the output.
    leaks = []
    for top, _dirs, files in os.walk(h.root):
        for name in files:
            p = os.path.join(top, name)
            try:
                with open(p, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for t in (token, other, legacy):
                if t.encode() in data:
                    leaks.append((p, t))
    check(not leaks, f"a token stands in clear in {leaks}")
    logs = [os.path.join(t, f) for t, _d, fs in os.walk(h.env["XDG_STATE_HOME"]) for f in fs]
    check(logs, "no log file was written at all")
    for o in outputs:
        text = o.text()
        for t in (token, other, legacy):
            check(t not in text, "the host printed a token")


def case_store_tokens(h):
    store_tokens(h, "secret-service")


def case_store_tokens_keyfile(h):
    store_tokens(h, "key-file")


def case_restart(h):
    ctl, out = start_app(h)
    pid = h.app.pid
    ctl.eval("window.__before_restart = true; return true")
    # The reply never comes: the program is replaced by a new start of itself.
    ctl.eval("setTimeout(() => window.__VEMO_HOST__.process.restart(), 200); return true")
    # The old program's control connection ends with it.
    old = ctl
    old.sock.settimeout(5)

    def old_closed():
        try:
            old.request(op="state", label="main")
            return False
        except TimeoutError:
            raise AssertionError("the old control connection stays open but silent after the restart")
        except (ConnectionError, OSError):
            return True
    wait_until(old_closed, 20, "the control connection of the old program to close")
    old.close()
    check(h.app.poll() is None, f"the program ended on restart ({h.app.returncode}): {out.text()[-1500:]}")
    ctl = reconnect(h, timeout=40)
    check(h.app.poll() is None and h.app.pid == pid, "the restarted program is not the one started")
    # A fresh page: nothing of the old page's script state survived.
    check(ctl.eval("return typeof window.__before_restart") == "undefined",
          "the old page survived the restart")
    ctl.eval("window.__got = []; await window.__VEMO_HOST__.event.listen('deep-link://new-url',"
             " e => window.__got.push(e.payload)); return true")

    # A second launch hands over to the restarted program and ends at once.
    link = "vemo://connect?domain=acme.example&name=Acme&token=restart"
    status, sout, serr = h.run_once(link, timeout=30)
    check(status == 0, f"second launch after the restart ended with {status}: {serr[-1500:]}")
    got = ctl.wait_for("return window.__got.length === 1 && window.__got", timeout=15)
    check(got == [[link]], f"the restarted program got {got}")
    check(h.app.poll() is None, "the restarted program ended")
    # And once more: the restarted program still holds the single-instance lock.
    status, sout, serr = h.run_once(timeout=30)
    check(status == 0, f"third launch ended with {status}")
    wait_until(lambda: ctl.state()["visible"], 10, "main shown after the third launch")


def case_window_sizes(h):
    """The desktop store's wide and compact window steps through the page's
    window member: minimum size, size, centre, each visible on screen."""
    link = "vemo://workspace/acme.example"
    h.env.setdefault("VEMO_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:9/latest.json")
    h.start_wm()
    h.app = h.launch(link)
    Output(h.app)
    ctl = reconnect(h)
    got = ctl.eval("return await window.__VEMO_HOST__.deepLink.getCurrent()")
    check(got == [link], f"the start-up link: {got!r}")

    def apply(min_size, size):
        ctl.eval(f"""const w = window.__VEMO_HOST__.window.getCurrentWindow();
await w.setMinSize(new window.__VEMO_HOST__.window.LogicalSize({min_size[0]}, {min_size[1]}));
await w.setSize(new window.__VEMO_HOST__.window.LogicalSize({size[0]}, {size[1]}));
await w.center(); return true""")

        def settled():
            st = ctl.state()
            cx, cy = st["x"] + st["width"] / 2, st["y"] + st["height"] / 2
            return ((st["width"], st["height"]) == size and abs(cx - 960) <= 40 and
                    abs(cy - 540) <= 60) and st
        try:
            return wait_until(settled, 10, f"window at {size} centred")
        except AssertionError:
            raise AssertionError(f"window not {size} and centred: {ctl.state()}")

    # Back and forth: the minimum size grows the window before the size
    # request comes, and a size cut by the frame taken at that moment (the
    # frame already wide, the window not yet) fell short of 1440 in most runs.
    for _ in range(15):
        apply((1024, 680), (1440, 900))
        apply((400, 500), (540, 700))
    apply((1024, 680), (1440, 900))
    # The minimum holds: a smaller size request is raised to it.
    ctl.eval("const w = window.__VEMO_HOST__.window.getCurrentWindow();"
             " await w.setSize(new window.__VEMO_HOST__.window.LogicalSize(500, 400)); return true")
    time.sleep(0.5)
    st = ctl.state()
    check(st["width"] >= 1024 and st["height"] >= 680, f"the minimum size was not kept: {st}")
    # Back to compact from the minimum-sized wide window: centring must use the
    # new size, not the size the window had before the request.
    apply((400, 500), (540, 700))
    inner = ctl.eval("return await window.__VEMO_HOST__.window.getCurrentWindow().innerSize()")
    check(isinstance(inner, dict) and inner.get("width") == 540 and inner.get("height") == 700,
          f"inner size {inner}")
    e = ctl.eval("try { await window.__VEMO_HOST__.core.invoke('plugin:window|set_size',"
                 " {label: 'main', value: {width: 'wide', height: 2}}); return 'applied' }"
                 " catch (e) { return String(e) }")
    check(e != "applied", "a size of text was applied")
    check(ctl.state()["width"] == 540, "a refused size changed the window")

    # Larger than the screen (1920 × 1080 here): the window keeps to the work
    # area, its top left corner on the screen, so no part of the page is lost.
    ctl.eval("""const w = window.__VEMO_HOST__.window.getCurrentWindow();
await w.setSize(new window.__VEMO_HOST__.window.LogicalSize(4000, 3000));
await w.center(); return true""")

    def on_screen():
        st = ctl.state()
        return (st["width"] <= 1920 and st["height"] <= 1080 and st["width"] > 540 and
                st["x"] >= 0 and st["y"] >= 0) and st
    try:
        wait_until(on_screen, 10, "an oversized window kept on the screen")
    except AssertionError:
        raise AssertionError(f"an oversized window left the screen: {ctl.state()}")
    # The page itself, below the window manager's title bar, ends on the screen.
    from menu_e2e import window_geometry
    x, y, w, hh, _wid = window_geometry(h.app.pid)
    check(x >= 0 and y >= 0 and x + w <= 1920 and y + hh <= 1080,
          f"the page reaches past the screen: {(x, y, w, hh)}")


HUNG_NOTIFICATIONS = """
const count = %d, home = %s, limit = %d, host = window.__VEMO_HOST__.core;
const since = t0 => performance.now() - t0;
const settle = (p, t0) => p.then(v => ({ok: true, ms: since(t0)}),
                                 e => ({ok: false, error: String(e), ms: since(t0)}));
const within = p => Promise.race([p, new Promise(r => setTimeout(() => r(null), limit))]);
const sent = performance.now();
const notes = [];
for (let i = 0; i < count; i++) {
  notes.push(settle(host.invoke('plugin:notification|notify',
                                {options: {title: 'Hung ' + i, body: i %% 2 ? 'body' : ''}}), sent));
}
const asked = performance.now();
const files = await Promise.all([
  ['file_exists', {path: home}], ['list_directory', {path: home}],
  ['file_exists', {path: home + '/none'}], ['list_directory', {path: home}],
  ['list_directory', {path: home}], ['file_exists', {path: home}],
  ['list_directory', {path: home}], ['file_exists', {path: home}],
  ['list_directory', {path: home}], ['file_exists', {path: home}],
].map(([name, args]) => within(settle(host.invoke(name, args), asked))));
return {files, notes: await within(Promise.all(notes))};
"""


def case_notify_hung(h):
    """A notification service that takes every call and answers none: the
    file and folder commands still answer at once, the notifications past
    the notifier's queue are refused at once and the others fail after their
    time limit."""
    path = sys.argv[sys.argv.index("--service") + 1] if "--service" in sys.argv else None
    if not path or not os.path.exists(path):
        raise Skip("no hung notification service program given")
    import subprocess
    from harness import read_line
    service = subprocess.Popen([path], env=h.env, stdout=subprocess.PIPE, text=True)
    h.procs.append(service)
    check(read_line(service.stdout, 10, "the hung service").strip() == "owned",
          "the hung service did not take its name")
    ctl, out = start_app(h)
    ctl.sock.settimeout(60)
    count, bound, limit_s = 24, 16, 5
    r = ctl.eval(HUNG_NOTIFICATIONS % (count, js(h.env["HOME"]), 20000))
    files = r["files"]
    check(all(f is not None for f in files),
          f"file and folder commands unanswered after 20 s behind {count} notifications: {files}")
    check(all(f["ok"] for f in files), f"file and folder commands failed: {files}")
    slowest = max(f["ms"] for f in files)
    notes = r["notes"]
    check(notes is not None, f"notifications still unanswered after 20 s: {notes}")
    refused = [n for n in notes if "not keeping up" in n.get("error", "")]
    timed_out = [n for n in notes
                 if n.get("error") == "the desktop notification service did not answer within "
                 f"{limit_s} s"]
    check(len(refused) == count - bound and len(timed_out) == bound,
          f"of {count} notifications {len(refused)} refused and {len(timed_out)} timed out: {notes}")
    first_timeout = min(n["ms"] for n in timed_out)
    check(first_timeout >= limit_s * 1000 - 100,
          f"a notification failed before its time limit: {timed_out}")
    # Neither waited for a notification's time limit (a held worker would make
    # them wait for many of them).
    check(slowest < first_timeout,
          f"file and folder commands took up to {slowest:.0f} ms, past the notifications' "
          f"{first_timeout:.0f} ms: {files}")
    check(max(n["ms"] for n in refused) < first_timeout, f"the refusals came late: {refused}")
    check(h.app.poll() is None, f"the host ended ({h.app.returncode})")
    print(f"file and folder commands answered in at most {slowest:.0f} ms; {len(refused)} "
          f"notifications refused in at most {max(n['ms'] for n in refused):.0f} ms, "
          f"{len(timed_out)} failed after {min(n['ms'] for n in timed_out):.0f} to "
          f"{max(n['ms'] for n in timed_out):.0f} ms")


# Times one call from the page, its answer or error beside it; the page builds
# the arguments.
TIMED_NOTIFY = """
const host = window.__VEMO_HOST__.core, s = performance.now();
const args = %s;
try { await host.invoke(%s, args); return {ok: true, ms: performance.now() - s}; }
catch (e) { return {ok: false, ms: performance.now() - s, error: String(e)}; }"""


def case_notify_bounds(h):
    """Notification texts past their bounds are refused with their size and
    the bound, and the main loop's own work stays under 16 ms at a stretch
    while they are checked; a notification within the bounds is handed on
    (there is no notification service on the test's bus, so it fails)."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    mib = 1 << 20
    # Each message is long enough that copying it on the main loop held it
    # far past 16 ms (a title of 64 MiB: 1,269 ms), and short enough that the
    # way of its parts to the host, timed too, stays well inside the figure.
    rows = [
        ("a title of 16 MiB", "plugin:notification|notify",
         "{options: {title: 't'.repeat(%d)}}" % (16 * mib), "title", 16 * mib, 4096),
        ("a body of 16 MiB", "plugin:notification|notify",
         "{options: {title: 't', body: 'b'.repeat(%d)}}" % (16 * mib), "body", 16 * mib, 65536),
        ("an icon of 4 MiB", "plugin:notification|show",
         "{title: 't', icon: 'i'.repeat(%d)}" % (4 * mib), "icon", 4 * mib, 4096),
        ("a batch of 16 bodies of 1 MiB", "plugin:notification|batch",
         "{notifications: Array.from({length: 16}, () => ({title: 't', body: 'b'.repeat(%d)}))}"
         % mib, "body", mib, 65536),
    ]
    for what, command, args, key, size, bound in rows:
        r = watch_loop(ctl, what, TIMED_NOTIFY % (args, js(command)))
        command_name = command.split("|")[1]
        wanted = (f"invalid args `{key}` for command `{command_name}`: text of {size} bytes is"
                  f" longer than the {bound} bytes allowed")
        check(not r["ok"] and r["error"].endswith(wanted), f"{what}: {r}")
    r = ctl.eval(TIMED_NOTIFY % ("{options: {title: 'Hello', body: 'b'.repeat(65536)}}",
                                 js("plugin:notification|notify")))
    check("invalid args" not in r.get("error", ""), f"a notification within the bounds: {r}")
    check(h.app.poll() is None, f"the host ended ({h.app.returncode})")


# Sends `count` notifications at once; answers how many failed.
MANY_NOTIFICATIONS = """
const host = window.__VEMO_HOST__.core, count = %d;
const all = [];
for (let i = 0; i < count; i++) {
  all.push(host.invoke('plugin:notification|notify', {options: {title: 'Refused ' + i}})
    .then(() => true, () => false));
}
const shown = await Promise.all(all);
return shown.filter(s => !s).length;"""


def case_notify_refusals(h):
    """400 notifications that the desktop does not take (the test's bus has
    no notification service) write one warning for the run: the start-up
    records stay in the log."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(120)
    folder = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs")

    def log():
        text = ""
        for name in ("Vemo.log.1", "Vemo.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    wait_until(lambda: "start-up: first paint" in log(), 20, "the start-up records in the log")
    failed = ctl.eval(MANY_NOTIFICATIONS % 400)
    check(failed == 400, f"{failed} of 400 notifications failed")
    time.sleep(0.5)
    text = log()
    warnings = [line for line in text.splitlines() if "notification not shown" in line]
    print(f"400 refused notifications: {len(warnings)} warnings; the log holds"
          f" {len(text)} bytes; {warnings[:1]}")
    check(len(warnings) == 1, f"{len(warnings)} warnings for one run of refusals")
    for record in ("start-up: context built", "start-up: first paint"):
        check(record in text, f"the start-up record {record!r} left the log")


CASES = {"walk_granted": case_walk_granted, "notify_hung": case_notify_hung,
         "notify_bounds": case_notify_bounds, "notify_refusals": case_notify_refusals,
         "store_tokens": case_store_tokens, "store_tokens_keyfile": case_store_tokens_keyfile,
         "restart": case_restart,
         "window_sizes": case_window_sizes}

if __name__ == "__main__":
    sys.exit(main(CASES))
