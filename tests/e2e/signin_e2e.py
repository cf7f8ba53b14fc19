"""End-to-end sign-in of the real program: a second launch hands over a `connect`
link, the page asks for confirmation, and only a confirmed link stores the
workspace with its token sealed on disk; the session then comes up against the fake
workspace server, survives an expired token, leaves a refused one for the connect
screen, and never waits without end on a server that does not answer. Every
address is on 127.0.0.1, so nothing outside this machine is contacted.

Usage: signin_e2e.py <case> --exe <program>."""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from control import Control
from e2e_support import isolate_bus_services
from harness import Skip, check, main, read_line

TOKEN = "e2e-signin-token-5f3a9c"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def log_text(h):
    path = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs", "Vemo.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_log(h, wanted, timeout=10):
    """Waits until the program's log holds every text of `wanted`; answers the log."""
    deadline = time.monotonic() + timeout
    while True:
        text = log_text(h)
        missing = [w for w in wanted if w not in text]
        if not missing:
            return text
        check(time.monotonic() < deadline, f"the log lacks {missing}:\n{text[-3000:]}")
        time.sleep(0.2)


def store_file(h):
    path = os.path.join(h.root, "data", "app.vemo.desktop", "workspaces.json")
    if not os.path.exists(path):
        return None, ""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return json.loads(text), text


def case_connect_link(h):
    # No session bus answers, so the token key lives in the key file and no keyring
    # prompt can stall the save.
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    ctl = h.start_app()
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    address = f"127.0.0.1:{closed_port()}"
    link = f"vemo://connect?domain={address}&name=E2E%20Workspace&token={TOKEN}"

    def hand_over():
        status, _out, err = h.run_once(link)
        check(status == 0, f"second launch ended with {status}: {err}")
        ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
        text = ctl.eval("return document.querySelector('.connect-confirm').textContent")
        check("E2E Workspace" in text and address in text, f"confirmation text {text!r}")

    # The dialog opens with the focus on Cancel: Enter, meant for the address field,
    # declines. Nothing is stored.
    hand_over()
    focused = ctl.eval("return document.activeElement && document.activeElement.className")
    check(focused == "connect-confirm__cancel", f"focus on {focused!r}")
    ctl.eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));"
             " document.activeElement.click(); return true")
    ctl.wait_for("return !document.querySelector('.connect-confirm')")
    time.sleep(0.5)
    data, _ = store_file(h)
    check(not data or not data.get("workspaces"), f"a declined link stored {data}")

    # A long name is cut, Connect stays inside the window; a second link replaces the
    # dialog, and the first counts as declined.
    long_name = "Very%20Long%20Workspace%20Name%20" * 12
    status, _out, err = h.run_once(f"vemo://connect?domain=long.{address}&name={long_name}&token=x")
    check(status == 0, f"second launch ended with {status}: {err}")
    ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
    box = ctl.eval("const t = document.querySelector('.connect-confirm__title');"
                   " const ok = document.querySelector('.connect-confirm__ok').getBoundingClientRect();"
                   " return {cut: t.scrollWidth > t.clientWidth, overflow: getComputedStyle(t).textOverflow,"
                   " okBottom: ok.bottom, okRight: ok.right, h: innerHeight, w: innerWidth}")
    check(box["cut"] and box["overflow"] == "ellipsis", f"long title not ellipsised: {box}")
    check(box["okBottom"] <= box["h"] and box["okRight"] <= box["w"], f"Connect outside the window: {box}")
    hand_over()
    check(ctl.eval("return document.querySelectorAll('.connect-confirm').length") == 1, "two dialogs at once")
    ctl.eval("document.querySelector('.connect-confirm__cancel').click(); return true")
    ctl.wait_for("return !document.querySelector('.connect-confirm')")
    time.sleep(0.5)
    data, _ = store_file(h)
    check(not data or not data.get("workspaces"), f"a declined link stored {data}")

    # Confirmed: record, sealed token, last workspace, wide window, workspace page.
    hand_over()
    ctl.eval("document.querySelector('.connect-confirm__ok').click(); return true")
    ctl.wait_for("return location.pathname === '/'", timeout=15)
    deadline = time.monotonic() + 10
    while True:
        data, raw = store_file(h)
        if data and data.get("lastActiveWorkspace") == address:
            break
        check(time.monotonic() < deadline, f"store file never got the workspace: {data}")
        time.sleep(0.2)
    check([w["id"] for w in data["workspaces"]] == [address], f"workspaces {data['workspaces']}")
    check(data["workspaces"][0]["protocol"] == "https", "protocol")
    check(address in data.get("tokens", {}), f"tokens {data.get('tokens')}")
    check(TOKEN not in raw, "the token was written to disk in clear")
    back = ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    f" return (await s.get('tokens'))[{json.dumps(address)}]")
    check(back == TOKEN, f"the page read back {back!r}")
    deadline = time.monotonic() + 10
    while True:
        st = ctl.state()
        if (st["width"], st["height"]) == (1440, 900):
            break
        check(time.monotonic() < deadline, f"window not widened: {st}")
        time.sleep(0.2)
    # The workspace cannot be reached: the page says so instead of hanging, and offers
    # the way back to the connect screen beside Retry.
    ctl.wait_for("return !!document.querySelector('[data-test=boot-failed]')", timeout=20)
    check(ctl.eval("return !!document.querySelector('[data-test=retry]')"), "no Retry")
    ctl.eval("document.querySelector('[data-test=back-to-connect]').click(); return true")
    ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('[data-test=chip]')",
                 timeout=15)


class FakeWorkspace:
    """The fake workspace server on 127.0.0.1, HTTPS with a certificate of its own
    that only this test's program trusts (VEMO_TEST_TRUST_CERT). `options` are the
    server's scripted behaviours (userStatus, hang, bootstrap)."""

    def __init__(self, h, options=None):
        if shutil.which("node") is None:
            raise AssertionError("node is needed for the fake workspace server")
        self.cert = os.path.join(h.root, "fake-workspace.pem")
        runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_workspace_runner.mjs")
        self.proc = subprocess.Popen(["node", runner, self.cert, json.dumps(options or {})],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        h.procs.append(self.proc)
        hello = json.loads(read_line(self.proc.stdout, 20, "the fake workspace server"))
        self.address = f"127.0.0.1:{hello['port']}"
        self.token = hello["token"]
        self.expired = hello["expired"]
        self.revoked = hello["revoked"]

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(read_line(self.proc.stdout, 20, "the fake workspace server"))

    def requests(self):
        return self._ask("requests")

    def token_state(self, token):
        return self._ask(f"state {token}")


def start_with_fake(h, options=None):
    """The program trusting a fake workspace server started with `options`."""
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    # The update check stays on this machine too, at an address that refuses at once,
    # unless the case serves updates of its own.
    h.env.setdefault("VEMO_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:9/latest.json")
    fake = FakeWorkspace(h, options)
    h.env["VEMO_TEST_TRUST_CERT"] = fake.cert
    ctl = h.start_app()
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    return fake, ctl


def sign_in_by_link(h, ctl, fake, token, name="E2E Session"):
    link = f"vemo://connect?domain={fake.address}&name={name.replace(' ', '%20')}&token={token}"
    status, _out, err = h.run_once(link)
    check(status == 0, f"second launch ended with {status}: {err}")
    ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
    ctl.eval("document.querySelector('.connect-confirm__ok').click(); return true")


# The page's stores, reached through the mounted application (test control only).
PINIA = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia"


def stored_token(ctl, address):
    return ctl.eval("const s = await window.__VEMO_HOST__.store.load('workspaces.json');"
                    f" return ((await s.get('tokens')) || {{}})[{json.dumps(address)}] || null")


def case_connect_session(h):
    # A confirmed connect link brings the tenant session up against the workspace:
    # the session requests carry the link's bearer token, and only to that server.
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    fake = FakeWorkspace(h)
    h.env["VEMO_TEST_TRUST_CERT"] = fake.cert
    ctl = h.start_app()
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    # The whole session runs under the packaged pages' content policy.
    policy = ctl.eval("return (await fetch(location.href)).headers.get('Content-Security-Policy')")
    check(policy and "script-src 'self'" in policy, f"no content policy on the page: {policy!r}")
    link = f"vemo://connect?domain={fake.address}&name=E2E%20Session&token={fake.token}"
    status, _out, err = h.run_once(link)
    check(status == 0, f"second launch ended with {status}: {err}")
    ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
    check(fake.requests() == [], "the workspace was contacted before the link was confirmed")
    ctl.eval("document.querySelector('.connect-confirm__ok').click(); return true")
    ctl.wait_for("return location.pathname === '/'", timeout=15)

    wanted = {("GET", "/api/user"), ("GET", "/api/tenant"), ("POST", "/api/init")}
    deadline = time.monotonic() + 30
    while True:
        rows = fake.requests()
        seen = {(r["method"], r["path"]) for r in rows
                if r["authorization"] == f"Bearer {fake.token}"}
        if wanted <= seen:
            break
        check(time.monotonic() < deadline, f"session requests never arrived with the token: {rows}")
        time.sleep(0.3)
    check(not ctl.eval("return !!document.querySelector('[data-test=boot-failed]')"),
          "the workspace page shows the failure state against a working server")


def case_overrides(h):
    # The workspace's message overrides from the bootstrap are applied through the
    # explorer store: a failing user request shows the failure state, whose Retry
    # button carries the overridden text.
    fake, ctl = start_with_fake(h, {"userStatus": 500, "bootstrap": {
        "sector_lang_overrides": {"desktop.bootRetry": "Try the workspace again"}}})
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('[data-test=boot-failed]')", timeout=30)
    ctl.wait_for("return document.querySelector('[data-test=retry]').textContent.trim()"
                 " === 'Try the workspace again'", timeout=15)
    check(ctl.eval(f"return {PINIA}.state.value.explorer.initialized") is True,
          "the explorer store was never initialised")


def case_expired_token(h):
    # An expired token: the requests that fail together share one refresh, are retried
    # with the new token, and the session comes up and stays up.
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.expired)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    time.sleep(4)  # the realtime subscriptions and the tenant app's own calls follow
    check(ctl.eval("return location.pathname === '/' && !!document.querySelector('.tenant-app')"),
          "the session did not stay up")
    rows = fake.requests()
    refreshes = [r for r in rows if r["path"] == "/api/auth/desktop-refresh"]
    check(len(refreshes) == 1, f"{len(refreshes)} refreshes: {rows}")
    fresh = stored_token(ctl, fake.address)
    check(fresh and fresh != fake.expired and fake.token_state(fresh) == "valid",
          f"stored token {fresh!r}")
    after = rows[rows.index(refreshes[0]) + 1:]
    stale = [r for r in after if r["authorization"] == f"Bearer {fake.expired}"
             and r["path"] in ("/api/init/extension-lang", "/broadcasting/auth")]
    check(not stale, f"calls after the refresh still carry the old token: {stale}")
    # (The tenant record needs no token on this server, so it is not retried.)
    for path in ("/api/user", "/api/init"):
        check(any(r["path"] == path and r["authorization"] == f"Bearer {fresh}" for r in after),
              f"{path} was not retried with the new token: {rows}")
    # The log tells the sign-in, the connect and the refresh, and holds no token.
    text = wait_log(h, [f"[info] signed in to {fake.address}", f"[info] workspace connected: {fake.address}",
                        f"[info] token refreshed for {fake.address}"])
    for token in (fake.expired, fresh):
        check(token not in text, "a token in the log")


def case_refused_token(h):
    # A revoked token: the refresh is refused, and the page goes to the connect screen
    # for that workspace instead of a Retry that cannot succeed.
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.revoked)
    ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('[data-test=error]')",
                 timeout=30)
    error = ctl.eval("return document.querySelector('[data-test=error]').textContent.trim()")
    check(error == "Authentication failed. Please try again.", f"error line {error!r}")
    pinned = ctl.eval("const p = document.querySelector('[data-test=pinned-address]');"
                      " return p ? p.textContent.trim() : null")
    check(pinned == fake.address, f"pinned {pinned!r}")
    check(ctl.eval("return !!document.querySelector('[data-test=continue]')"), "no Continue")
    # The log tells the refusal apart from a sign-out the user asked for.
    text = wait_log(h, [f"[info] token refused by {fake.address} for /api/user",
                        f"[info] token refused by {fake.address}: its refresh was refused"])
    check(fake.revoked not in text, "the token in the log")


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        for c in self.held:
            c.close()
        self.sock.close()


def case_time_limits(h):
    # The workspace check gives up after its 8 s on a server that accepts and never
    # answers; sign-out goes on locally when the logout call is never answered.
    fake, ctl = start_with_fake(h, {"hang": ["/api/logout"]})
    silent = SilentServer()
    try:
        ctl.eval("const f = document.querySelector('[data-test=address]');"
                 f" f.value = '127.0.0.1:{silent.port}'; f.dispatchEvent(new Event('input')); return true")
        ctl.wait_for("return !document.querySelector('[data-test=continue]').disabled")
        ctl.eval("document.querySelector('[data-test=continue]').click(); return true")
        started = time.monotonic()
        ctl.wait_for("return !!document.querySelector('[data-test=error]')", timeout=30)
        took = time.monotonic() - started
        error = ctl.eval("return document.querySelector('[data-test=error]').textContent.trim()")
        check(error.startswith("Couldn't reach"), f"error line {error!r}")
        check(6.5 <= took <= 14, f"the check ended after {took:.1f} s")
        check(silent.held, "the silent server was never contacted")
    finally:
        silent.close()

    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    check(stored_token(ctl, fake.address) == fake.token, "token not stored")
    ctl.eval(f"{PINIA}._s.get('desktop').signOut(); return true")
    started = time.monotonic()
    ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('.connect-screen')",
                 timeout=20)
    took = time.monotonic() - started
    check(took <= 12, f"sign-out took {took:.1f} s")
    check(any(r["path"] == "/api/logout" for r in fake.requests()), "the logout call was not sent")
    deadline = time.monotonic() + 10
    while True:
        data, _ = store_file(h)
        if data and not (data.get("tokens") or {}).get(fake.address) and "lastActiveWorkspace" not in data:
            break
        check(time.monotonic() < deadline, f"the token stayed stored: {data}")
        time.sleep(0.2)
    text = wait_log(h, [f"[info] signed in to {fake.address}", f"[info] workspace connected: {fake.address}",
                        f"[info] signed out of {fake.address}"])
    check(fake.token not in text, "the token in the log")
    check("Authorization" not in text and "Bearer" not in text, "a request header in the log")


def case_untrusted_certificate(h):
    # Signed in while the program trusts the fake server's certificate, then started
    # again without that trust (no VEMO_TEST_TRUST_CERT): the start says the
    # certificate is not trusted, and so does typing the address; neither says
    # "Couldn't reach".
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    connected = f"[info] workspace connected: {fake.address}"
    wait_log(h, [connected])
    time.sleep(1)
    check(log_text(h).count(connected) == 1,
          f"one sign-in, {log_text(h).count(connected)} connects in the log")
    ctl.close()
    h.kill(h.app)
    del h.env["VEMO_TEST_TRUST_CERT"]
    before = len(fake.requests())
    h.app = h.launch()
    ctl = Control(h.control_path).connect(wait=30)
    ctl.wait_for("return !!document.querySelector('[data-test=connect-problem]')", timeout=30)
    shown = ctl.eval("return document.body.innerText")
    check("The certificate of E2E Session isn't trusted. Ask the workspace's administrator, then try again."
          in shown, f"the screen shows {shown!r}")
    check("Couldn't reach" not in shown, f"the screen shows {shown!r}")
    check(ctl.eval("return document.querySelector('[data-test=connect-problem-action]').textContent.trim()")
          == "Try again", "no Try again")
    # Imported here: the page cases import this module.
    from pages_e2e import icons_drawn, program_window
    icons_drawn(h, ctl, "[data-test=connect-problem]", "untrusted-problem", "messages")

    # The address typed with real key presses, no click: the connect screen has the keyboard.
    subprocess.run(["xdotool", "windowactivate", "--sync", program_window(h.app.pid)], timeout=10)
    ctl.wait_for("return document.hasFocus() &&"
                 " document.activeElement === document.querySelector('[data-test=address]')", timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "20", fake.address], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
    ctl.wait_for("return !!document.querySelector('[data-test=error]')", timeout=20)
    icons_drawn(h, ctl, "[data-test=error]", "untrusted-error", "messages")
    wanted = (f"That workspace's certificate isn't trusted ({fake.address}). Check the address,"
              " or ask the workspace's administrator.")
    shown = ctl.eval("return document.body.innerText")
    check(wanted in shown, f"the screen shows {shown!r}")
    check("Couldn't reach" not in shown, f"the screen shows {shown!r}")
    check(not ctl.eval("return !!document.querySelector('[data-test=waiting]')"), "the sign-in went on")
    # The handshakes failed: no request reached the server after the restart.
    check(len(fake.requests()) == before, f"a request reached the untrusted server: {fake.requests()[before:]}")
    wait_log(h, [f"the certificate of {fake.address} was not accepted (unknown-issuer)"])
    # The start whose workspace was refused connected nothing.
    check(log_text(h).count(connected) == 1,
          f"the refused start logged a connect: {log_text(h).count(connected)} in the log")


def case_untrusted_link(h):
    # A connect link to a workspace whose certificate the program does not trust (no
    # VEMO_TEST_TRUST_CERT): once the user confirms, the page that fails to connect says
    # why, one message at a time, without waiting for the next start to tell.
    h.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(h.root, "no-bus")
    h.env.setdefault("VEMO_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:9/latest.json")
    fake = FakeWorkspace(h)
    ctl = h.start_app()
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    sign_in_by_link(h, ctl, fake, fake.token, name="E2E Untrusted")
    ctl.wait_for("return !!document.querySelector('[data-test=boot-failed]')", timeout=30)
    wanted = "The certificate of E2E Untrusted isn't trusted. Ask the workspace's administrator, then try again."
    reason = ctl.wait_for("const r = document.querySelector('[data-test=boot-failed-reason]');"
                          " return r && r.textContent.trim()", timeout=10)
    check(reason == wanted, f"the failure says {reason!r}")
    messages = ctl.eval("return Array.from(document.querySelectorAll("
                        "'[data-test=keyring-hint], [data-test=error], [data-test=connect-problem]'),"
                        " e => e.textContent.trim())")
    check(messages == [], f"other messages beside the failure: {messages}")
    # Imported here: the page cases import this module.
    from pages_e2e import icons_drawn
    icons_drawn(h, ctl, "[data-test=boot-failed-reason]", "untrusted-link-reason", "messages")


def case_feature_401(h):
    # A feature call that keeps answering 401 ends the session: the log shows the
    # refused token and its refused refresh before the sign-out, which a sign-out the
    # user asked for never has.
    fake, ctl = start_with_fake(h, {"refuse": ["/api/init/extension-lang"]})
    sign_in_by_link(h, ctl, fake, fake.token)
    text = wait_log(h, [f"[info] signed out of {fake.address}"], timeout=30)
    lines = [line.split("] ", 1)[-1] for line in text.splitlines() if "app_lib::workspaces" in line]
    server = fake.address
    wanted = [f"signed in to {server}", f"workspace connected: {server}",
              f"token refused by {server} for /api/init/extension-lang",
              f"token refused by {server}: its refresh was refused", f"signed out of {server}"]
    at = [lines.index(w) if w in lines else -1 for w in wanted]
    check(-1 not in at and at == sorted(at), f"the log's workspace lines: {lines}")
    check(fake.token not in text, "the token in the log")
    ctl.wait_for("return location.pathname === '/connect'", timeout=30)


def prompt_windows(h):
    """The keyring prompter's visible windows."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "gcr-prompter"],
                       env=h.env, capture_output=True, text=True, timeout=10)
    return r.stdout.split()


KEEP_CALLING = """
const home = await window.__VEMO_HOST__.core.invoke('get_home_dir');
const out = [];
for (let i = 0; i < %d; i++) {
  out.push(await window.__VEMO_HOST__.core.invoke(i %% 2 ? 'get_home_dir' : 'file_exists',
                                                  i %% 2 ? {} : {path: home}));
}
return out"""


def case_keyring_prompt(h):
    """The first sign-in on a desktop whose keyring was never set up: the
    keyring asks for a new keyring's password, and the user dismisses that
    prompt after it has been up for a while (VEMO_TEST_PROMPT_SECONDS, 12 by
    default). The save that waited on it ends in the key file, the workspace
    is the last active one, and the host goes on answering. A reply made
    after such a wait once freed web-engine memory twice and the host died
    some calls later."""
    for tool in ("gnome-keyring-daemon", "xdotool"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    if not os.path.exists("/usr/libexec/gcr-prompter"):
        raise Skip("the keyring prompter (gcr) is not installed")
    hold = float(os.environ.get("VEMO_TEST_PROMPT_SECONDS", "12"))
    isolate_bus_services(h)
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets"],
                               env=h.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    h.procs.append(keyring)
    time.sleep(1.0)
    check(keyring.poll() is None, "the keyring daemon ended at once")
    ctl = h.start_app()
    ctl.sock.settimeout(hold + 60)
    ctl.wait_for("return !!document.querySelector('.connect-screen')", timeout=30)
    address = f"127.0.0.1:{closed_port()}"
    status, _out, err = h.run_once(f"vemo://connect?domain={address}&name=Keyring&token={TOKEN}")
    check(status == 0, f"second launch ended with {status}: {err}")
    ctl.wait_for("return !!document.querySelector('.connect-confirm')", timeout=15)
    ctl.eval("document.querySelector('.connect-confirm__ok').click(); return true")
    deadline = time.monotonic() + 30
    while not (windows := prompt_windows(h)):
        check(time.monotonic() < deadline, "the keyring never asked for a password")
        check(h.app.poll() is None, f"the host died: exit {h.app.poll()}")
        time.sleep(0.3)
    shown = time.monotonic()
    while time.monotonic() - shown < hold:
        check(h.app.poll() is None, f"the host died under the prompt: exit {h.app.poll()}")
        time.sleep(0.5)
    # Nothing is connected while the keyring still asks: the sign-in is told,
    # its connect not yet.
    connected = f"[info] workspace connected: {address}"
    wait_log(h, [f"[info] signed in to {address}"])
    check(connected not in log_text(h), "the log told the connect while the keyring still asked")
    # Escape as a real key press (XTEST) into the prompt, which has the focus.
    deadline = time.monotonic() + 15
    while prompt_windows(h):
        check(time.monotonic() < deadline, "Escape did not dismiss the prompt")
        subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]], env=h.env, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "Escape"], env=h.env, timeout=10)
        time.sleep(1.0)
    deadline = time.monotonic() + 20
    while True:
        check(h.app.poll() is None, f"the host died after the prompt: exit {h.app.poll()}")
        data, raw = store_file(h)
        if data and data.get("lastActiveWorkspace") == address and address in data.get("tokens", {}):
            break
        check(time.monotonic() < deadline, f"the sign-in was not saved: {data}")
        time.sleep(0.2)
    check(TOKEN not in raw, "the token was written to disk in clear")
    wait_log(h, [connected])
    time.sleep(1)
    check(log_text(h).count(connected) == 1,
          f"one sign-in, {log_text(h).count(connected)} connects in the log")
    key_file = os.path.join(h.env["XDG_CONFIG_HOME"], "app.vemo.desktop", "token.key")
    check(os.path.exists(key_file), "the dismissed keyring left no key file")
    for _ in range(3):
        got = ctl.eval(KEEP_CALLING % 20)
        check(got == [True, h.env["HOME"]] * 10, f"calls after the prompt: {got}")
        check(h.app.poll() is None, f"the host died: exit {h.app.poll()}")
        time.sleep(1)


def case_feature_401_refreshed(h):
    # The refresh renews the token but the feature call answers 401 with the new one
    # too: the session ends at once, even though the server never answers the logout
    # call. The token and the last workspace are forgotten, the connect screen shows,
    # and nothing reconnects with the renewed token.
    feature = "/api/init/extension-lang"
    fake, ctl = start_with_fake(h, {"refuse": [feature], "hang": ["/api/logout"], "refreshValid": True})
    sign_in_by_link(h, ctl, fake, fake.token)
    deadline = time.monotonic() + 30
    while True:
        rows = fake.requests()
        tries = [r for r in rows if r["path"] == feature]
        if len(tries) >= 2:
            break
        check(time.monotonic() < deadline, f"the feature call was never retried: {rows}")
        time.sleep(0.1)
    retried = time.monotonic()
    fresh = tries[1]["authorization"]
    check(fresh and fresh != f"Bearer {fake.token}", f"the retry carried {fresh!r}")
    check(any(r["path"] == "/api/auth/desktop-refresh" for r in rows), f"no refresh: {rows}")
    # The session is forgotten without waiting for the logout call, whose own time
    # limit (3 s) would otherwise pass first.
    told = forgotten = None
    deadline = time.monotonic() + 20
    while forgotten is None:
        if told is None and any(r["path"] == "/api/logout" for r in fake.requests()):
            told = time.monotonic()
        data, _ = store_file(h)
        if data is not None and not (data.get("tokens") or {}).get(fake.address) \
                and "lastActiveWorkspace" not in data:
            forgotten = time.monotonic()
        check(time.monotonic() < deadline, f"the session is still stored: {data}")
        time.sleep(0.05)
    check(told is not None, "the logout call was not sent before the session was forgotten")
    check(forgotten - told < 2, f"the session was forgotten {forgotten - told:.1f} s after the logout call")
    ctl.wait_for("return location.pathname === '/connect' && !!document.querySelector('.connect-screen')",
                 timeout=20)
    took = time.monotonic() - retried
    check(took <= 5, f"the connect screen came {took:.1f} s after the refused retry")
    data, _ = store_file(h)
    check([w["id"] for w in data.get("workspaces", [])] == [fake.address], f"workspaces {data}")
    # The page stays on the connect screen, and no session call is made with the
    # renewed token after the sign-out (the logout call aside).
    seen = len(fake.requests())
    time.sleep(3)
    check(ctl.eval("return location.pathname === '/connect'"), "the page left the connect screen")
    later = [r for r in fake.requests()[seen:] if r["authorization"] == fresh and r["path"] != "/api/logout"]
    check(not later, f"calls with the renewed token after the sign-out: {later}")
    text = wait_log(h, [f"[info] signed out of {fake.address}"])
    for token in (fake.token, fresh.split(" ", 1)[1]):
        check(token not in text, "a token in the log")


def case_damaged_store(h):
    # A damaged workspaces.json at start is moved aside with its bytes kept and
    # logged; the sign-in then saves, and the next start reconnects the workspace.
    folder = os.path.join(h.root, "data", "app.vemo.desktop")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    damaged = b'{"workspaces": [{"id": "half'
    with open(os.path.join(folder, "workspaces.json"), "wb") as f:
        f.write(damaged)
    fake, ctl = start_with_fake(h)
    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    deadline = time.monotonic() + 10
    while True:
        data, _ = store_file(h)
        if data and data.get("lastActiveWorkspace") == fake.address and fake.address in data.get("tokens", {}):
            break
        check(time.monotonic() < deadline, f"the sign-in was not saved: {data}")
        time.sleep(0.2)
    aside = [n for n in os.listdir(folder) if n.startswith("workspaces.json.damaged-")]
    check(len(aside) == 1, f"moved aside: {aside}")
    with open(os.path.join(folder, aside[0]), "rb") as f:
        check(f.read() == damaged, "the damaged bytes were not kept")
    wait_log(h, [f"{os.path.join(folder, 'workspaces.json')} is not valid JSON; it was moved to"])
    ctl.close()
    h.kill(h.app)
    h.app = h.launch()
    ctl = Control(h.control_path).connect(wait=30)
    ctl.wait_for("return location.pathname === '/' && !!document.querySelector('.tenant-app')", timeout=30)


def press(*args):
    """Real key presses (XTEST) into whatever window has the X focus; no click first."""
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def case_keyboard(h):
    # The keyboard reaches the page without a click: at start the address field
    # takes what is typed, and once the session is up (its menu bar moved the page
    # into a new container) Ctrl+K opens the palette and its field takes keys.
    if shutil.which("xdotool") is None:
        raise AssertionError("xdotool is needed for real key presses")
    fake, ctl = start_with_fake(h)
    ctl.wait_for("return !!document.querySelector('[data-test=address]')", timeout=15)
    ctl.wait_for("return document.hasFocus() && document.activeElement ==="
                 " document.querySelector('[data-test=address]')", timeout=10)
    press("type", "--delay", "30", "acme")
    ctl.wait_for("return document.querySelector('[data-test=address]').value === 'acme'", timeout=10)

    sign_in_by_link(h, ctl, fake, fake.token)
    ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
    # The application menu is installed once the session is up: the page loses
    # height to the bar.
    deadline = time.monotonic() + 15
    while True:
        inner = ctl.eval("return Math.round(innerHeight * devicePixelRatio)")
        if ctl.state()["height"] - inner >= 10:
            break
        check(time.monotonic() < deadline, "the menu bar never appeared")
        time.sleep(0.2)
    ctl.wait_for("return document.hasFocus()", timeout=10)
    press("key", "--clearmodifiers", "ctrl+k")
    ctl.wait_for("return !!document.querySelector('.palette__field')", timeout=10)
    ctl.wait_for("return document.activeElement === document.querySelector('.palette__field')",
                 timeout=10)
    press("type", "--delay", "30", "term")
    ctl.wait_for("return document.querySelector('.palette__field').value === 'term'", timeout=10)


def case_keyboard_error(h):
    # Tab to Continue and Enter on an address that answers nothing: once the error
    # line shows, the keyboard is back in the address field and the next keys land
    # there, so the address can be corrected at once.
    if shutil.which("xdotool") is None:
        raise AssertionError("xdotool is needed for real key presses")
    _fake, ctl = start_with_fake(h)
    ctl.wait_for("return document.hasFocus() && document.activeElement ==="
                 " document.querySelector('[data-test=address]')", timeout=15)
    port = closed_port()
    press("type", "--delay", "30", f"127.0.0.1:{port}")
    ctl.wait_for(f"return document.querySelector('[data-test=address]').value === '127.0.0.1:{port}'",
                 timeout=10)
    press("key", "Tab")
    ctl.wait_for("return document.activeElement === document.querySelector('[data-test=continue]')",
                 timeout=10)
    press("key", "Return")
    ctl.wait_for("return !!document.querySelector('[data-test=error]')", timeout=20)
    error = ctl.eval("return document.querySelector('[data-test=error]').textContent.trim()")
    check(error.startswith("Couldn't reach that workspace"), f"error line {error!r}")
    focused = ctl.eval("const a = document.activeElement;"
                       " return a ? a.tagName + (a.dataset && a.dataset.test ? '/' + a.dataset.test : '') : null")
    check(focused == "INPUT/address", f"the keyboard focus after the error is on {focused}")
    press("key", "BackSpace")
    press("type", "--delay", "30", "9")
    wanted = f"127.0.0.1:{str(port)[:-1]}9"
    ctl.wait_for(f"return document.querySelector('[data-test=address]').value === '{wanted}'", timeout=10)


if __name__ == "__main__":
    sys.exit(main({"connect_link": case_connect_link, "connect_session": case_connect_session,
                   "overrides": case_overrides, "expired_token": case_expired_token,
                   "refused_token": case_refused_token, "time_limits": case_time_limits,
                   "keyboard": case_keyboard, "keyboard_error": case_keyboard_error,
                   "untrusted_certificate": case_untrusted_certificate,
                   "untrusted_link": case_untrusted_link,
                   "feature_401": case_feature_401, "keyring_prompt": case_keyring_prompt,
                   "feature_401_refreshed": case_feature_401_refreshed,
                   "damaged_store": case_damaged_store}))
