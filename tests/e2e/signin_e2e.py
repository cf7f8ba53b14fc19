"""End-to-end sign-in of the real program: a second launch hands over a `connect`
link, the page asks for confirmation, and only a confirmed link stores the
workspace with its token sealed on disk. The workspace address is a closed port of
127.0.0.1, so nothing outside this machine is contacted.

Usage: signin_e2e.py <case> --exe <program>."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

from harness import check, main

TOKEN = "e2e-signin-token-5f3a9c"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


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

    # Declined: nothing is stored.
    hand_over()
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
    # The workspace cannot be reached: the page says so instead of hanging.
    ctl.wait_for("return !!document.querySelector('[data-test=boot-failed]')", timeout=20)


class FakeWorkspace:
    """The fake workspace server on 127.0.0.1, HTTPS with a certificate of its own
    that only this test's program trusts (VEMO_TEST_TRUST_CERT)."""

    def __init__(self, h):
        if shutil.which("node") is None:
            raise AssertionError("node is needed for the fake workspace server")
        self.cert = os.path.join(h.root, "fake-workspace.pem")
        runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_workspace_runner.mjs")
        self.proc = subprocess.Popen(["node", runner, self.cert], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        h.procs.append(self.proc)
        hello = json.loads(self.proc.stdout.readline())
        self.address = f"127.0.0.1:{hello['port']}"
        self.token = hello["token"]

    def requests(self):
        self.proc.stdin.write("requests\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())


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


if __name__ == "__main__":
    sys.exit(main({"connect_link": case_connect_link, "connect_session": case_connect_session}))
