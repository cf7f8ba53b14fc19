"""End-to-end case of the updater in the real executable.

A copy of the program (version 0.5.417) runs from a folder of the test. The
package is the same program built as version 0.6.0, signed with a throwaway
minisign key whose trusted comment names that version, and served with its
manifest by an HTTPS server of the test on 127.0.0.1. Refused first: an old
correctly signed package announced as 9.9.9, a package that is not the signed
file, and a downloaded package changed before its install. Then the good one
is downloaded with progress, installed over the running program's file and run
by a restart: the program answers 0.6.0 and a second check offers nothing.

The case "banner" takes the way a user does: signed in to a fake workspace,
the update card's own first check finds the package, "Update now" installs it
while the card's progress rail moves, and the program restarts as 0.6.0.

The case "hostile" serves manifests nested too deep or too large for the
updater; each check is refused and the program keeps running.

Usage: updater_e2e.py install|banner|hostile --exe <program> [--next <the program built as 0.6.0>]
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time

from e2e_support import js, reconnect, start_app, wait_until
from harness import Skip, check, main

NEXT = "0.6.0"
RUNNING = "0.5.417"

CHECK = """
const u = await window.__VEMO_HOST__.updater.check();
window.__update = u;
return u && {version: u.version, current: u.currentVersion};
"""

# Runs one of the updater's steps on the offer of the last CHECK.
STEP = """
const step = %s, events = [];
try {
  if (step === 'install') await window.__update.install();
  else await window.__update[step](e => events.push(e));
  return {ok: true, events};
} catch (e) {
  return {ok: false, error: String(e), events};
}
"""


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(*cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(r.returncode == 0, f"{' '.join(cmd)}: {r.stdout}")


class Server:
    """Serves a folder over HTTPS on 127.0.0.1 with a self-signed certificate.
    The files named in `paced` (name -> seconds) are sent in small pieces spread
    over that time, as over a slow line."""

    def __init__(self, root, folder, paced=None):
        self.cert = os.path.join(root, "cert.pem")
        key = os.path.join(root, "cert.key")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", self.cert)
        paced = paced or {}

        class Files(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=folder, **kw)

            def copyfile(self, source, outputfile):
                seconds = paced.get(os.path.basename(self.path))
                if not seconds:
                    return super().copyfile(source, outputfile)
                data = source.read()
                pieces = 40
                size = max(1, -(-len(data) // pieces))
                for start in range(0, len(data), size):
                    outputfile.write(data[start:start + size])
                    outputfile.flush()
                    time.sleep(seconds / pieces)

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = f"https://127.0.0.1:{self.httpd.server_address[1]}"

    def stop(self):
        self.httpd.shutdown()


def installed_copy(h):
    """The installed program: a copy of the build in a folder of its own, which
    the harness starts from now on. Returns (folder, program)."""
    app_dir = os.path.join(h.root, "app")
    os.makedirs(app_dir, mode=0o700)
    installed = os.path.join(app_dir, "vemo-desktop")
    shutil.copy2(h.exe, installed)
    h.exe = installed
    return app_dir, installed


class Signer:
    """A throwaway minisign key; packages are signed with a trusted comment that
    names their version ("version:<v>"), as the updater requires."""

    def __init__(self, root):
        self.pub, self.sec = os.path.join(root, "test.pub"), os.path.join(root, "test.key")
        run("minisign", "-G", "-W", "-f", "-p", self.pub, "-s", self.sec)
        with open(self.pub, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()

    def package(self, www, name, source, version):
        """Puts `source` into `www` as `name` and signs it; returns the signature file's text."""
        target = os.path.join(www, name)
        # Without its debug sections the package is a fraction of the size.
        if shutil.which("objcopy"):
            run("objcopy", "--strip-debug", source, target)
        else:
            shutil.copyfile(source, target)
        run("minisign", "-S", "-s", self.sec, "-m", target, "-x", target + ".minisig", "-t",
            f"timestamp:{int(time.time())} version:{version} file:vemo-desktop")
        with open(target + ".minisig") as f:
            return f.read()


def use_update_server(h, server, pubkey):
    h.env.update({
        "VEMO_TEST_UPDATER_ENDPOINT": f"{server.base}/latest.json",
        "VEMO_TEST_UPDATER_CA": server.cert,
        "VEMO_TEST_UPDATER_PUBKEY": pubkey,
    })


def case_install(h):
    for tool in ("minisign", "openssl"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    next_exe = sys.argv[sys.argv.index("--next") + 1]

    app_dir, installed = installed_copy(h)
    original = sha256(installed)
    # What an interrupted download of an earlier run left beside it.
    stale = os.path.join(app_dir, ".vemo-update-Ab12Cd")
    with open(stale, "w") as f:
        f.write("half a download")

    # Packages, signed with a throwaway key.
    www = os.path.join(h.root, "www")
    os.makedirs(www, mode=0o700)
    signer = Signer(h.root)
    signatures = {}
    for name, source, version in (("vemo-desktop-0.6.0", next_exe, NEXT),
                                  ("vemo-desktop-0.5.417", installed, RUNNING)):
        signatures[name] = signer.package(www, name, source, version)
    package = os.path.join(www, "vemo-desktop-0.6.0")
    package_size = os.path.getsize(package)

    server = Server(h.root, www)
    try:
        def offer(version, file_name, signature_of):
            manifest = {"version": version, "notes": "e2e", "pub_date": "2026-12-01T10:00:00Z",
                        "platforms": {f"linux-{os.uname().machine}": {
                            "url": f"{server.base}/{file_name}",
                            "signature": base64.b64encode(
                                signatures[signature_of].encode()).decode()}}}
            with open(os.path.join(www, "latest.json.tmp"), "w") as f:
                json.dump(manifest, f)
            os.replace(os.path.join(www, "latest.json.tmp"), os.path.join(www, "latest.json"))

        use_update_server(h, server, signer.pubkey)
        ctl, out = start_app(h)
        pid = h.app.pid

        def check_offer(expected):
            got = ctl.eval(CHECK)
            check(got == expected, f"the check answered {got}, not {expected}")

        def step(name, timeout=120):
            old = ctl.sock.gettimeout()
            ctl.sock.settimeout(timeout)
            try:
                return ctl.eval(STEP % js(name))
            finally:
                ctl.sock.settimeout(old)

        def refused(result, text):
            check(not result["ok"], f"accepted: {result}")
            check(text in result["error"], f"the refusal reads {result['error']!r}, not {text!r}")
            check(sha256(installed) == original, "a refused package replaced the program")
            check(sorted(os.listdir(app_dir)) == ["vemo-desktop"],
                  f"left beside the program: {os.listdir(app_dir)}")

        # 1. An old, correctly signed package announced as 9.9.9: offered by the
        # manifest, refused before its download. The check took away what the
        # interrupted download had left.
        offer("9.9.9", "vemo-desktop-0.5.417", "vemo-desktop-0.5.417")
        check_offer({"version": "9.9.9", "current": RUNNING})
        check(not os.path.exists(stale), "the check left the interrupted download's file")
        result = step("downloadAndInstall")
        refused(result, f"the update package is signed as version {RUNNING}, not as the offered "
                        "version 9.9.9; it is refused")
        check(result["events"] == [], f"a refused package was downloaded: {result['events'][:3]}")

        # 2. A package that is not the signed file.
        offer(NEXT, "vemo-desktop-0.5.417", "vemo-desktop-0.6.0")
        check_offer({"version": NEXT, "current": RUNNING})
        result = step("downloadAndInstall")
        refused(result, "the update's signature does not match the downloaded file")
        check(all(e["event"] != "Finished" for e in result["events"]),
              "a package that does not verify reported Finished")

        # 3. Downloaded, then changed before the install: nothing beside the
        # program has its name, so the change goes through the program's own
        # descriptor of it, and the install notices.
        offer(NEXT, "vemo-desktop-0.6.0", "vemo-desktop-0.6.0")
        check_offer({"version": NEXT, "current": RUNNING})
        result = step("download")
        check(result["ok"], f"download: {result}")
        check(sorted(os.listdir(app_dir)) == ["vemo-desktop"],
              f"the downloaded package has a name beside the program: {os.listdir(app_dir)}")
        held = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith(app_dir + "/") and link.endswith(" (deleted)"):
                held.append(fd)
        check(len(held) == 1, f"the program holds {len(held)} downloaded packages")
        with open(f"/proc/{pid}/fd/{held[0]}", "r+b") as f:
            f.seek(4096)
            f.write(b"swapped")
        refused(step("install"), "the downloaded update has changed since its signature was checked")

        # 4. The good package: downloaded with progress and installed over the
        # program's file; a second install in the same run goes to the same
        # file (never to a name of the replaced image).
        for attempt in (1, 2):
            check_offer({"version": NEXT, "current": RUNNING})
            result = step("downloadAndInstall")
            check(result["ok"], f"install {attempt}: {result}")
            events = result["events"]
            check(events[0] == {"event": "Started", "data": {"contentLength": package_size}},
                  f"first event {events[0]}")
            check(events[-1] == {"event": "Finished"}, f"last event {events[-1]}")
            progress = [e["data"]["chunkLength"] for e in events[1:-1] if e["event"] == "Progress"]
            check(len(progress) == len(events) - 2 and sum(progress) == package_size,
                  f"progress adds up to {sum(progress)} of {package_size}")
            check(sha256(installed) == sha256(package), "the program's file is not the package")
            check(sorted(os.listdir(app_dir)) == ["vemo-desktop"],
                  f"beside the program after install {attempt}: {os.listdir(app_dir)}")
        check(h.app.poll() is None, "the program ended on install")

        # 5. The restart runs the installed file: the new version answers.
        ctl.eval("setTimeout(() => window.__VEMO_HOST__.process.restart(), 200); return true")
        ctl.sock.settimeout(5)

        def old_closed():
            try:
                ctl.request(op="state", label="main")
                return False
            except (ConnectionError, OSError):
                return True
        wait_until(old_closed, 20, "the control connection of the old program to close")
        ctl.close()
        ctl = reconnect(h, timeout=40)
        check(h.app.poll() is None and h.app.pid == pid, "the restarted program is not the one started")
        version = ctl.eval("return await window.__VEMO_HOST__.app.getVersion()")
        check(version == NEXT, f"after the restart the program answers version {version}")
        check(os.readlink(f"/proc/{pid}/exe") == installed,
              f"the running image is {os.readlink(f'/proc/{pid}/exe')}")

        # 6. Nothing newer is offered any more.
        check_offer(None)
        check(sorted(os.listdir(app_dir)) == ["vemo-desktop"], f"beside the program: {os.listdir(app_dir)}")
    finally:
        server.stop()


# Records every width the update card's progress rail takes and every detail
# line, as the page renders them.
RAIL_RECORDER = """
window.__rail = [];
window.__details = [];
const seen = () => {
  const fill = document.querySelector('[data-test=update-rail]');
  if (fill && window.__rail.at(-1) !== fill.style.width) window.__rail.push(fill.style.width);
  const line = document.querySelector('[data-test=update-detail]');
  if (line && window.__details.at(-1) !== line.textContent) window.__details.push(line.textContent);
};
new MutationObserver(seen).observe(document.body,
  {subtree: true, childList: true, attributes: true, characterData: true});
return true;
"""

CARD = """
const card = document.querySelector('[data-test=update-card]');
if (!card) return null;
const text = s => { const e = card.querySelector(s); return e ? e.textContent.trim() : null; };
return {title: text('[data-test=update-title]'), detail: text('[data-test=update-detail]'),
        now: !!card.querySelector('[data-test=update-now]'),
        download: !!card.querySelector('[data-test=update-download]')};
"""


def case_banner(h):
    # The update card's own first check after sign-in finds the signed package,
    # "Update now" installs it with a moving progress rail, and the restarted
    # program is the new version. Nothing here calls the updater itself.
    from signin_e2e import sign_in_by_link, start_with_fake
    for tool in ("minisign", "openssl", "node"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    next_exe = sys.argv[sys.argv.index("--next") + 1]
    app_dir, installed = installed_copy(h)

    www = os.path.join(h.root, "www")
    os.makedirs(www, mode=0o700)
    signer = Signer(h.root)
    package = os.path.join(www, "vemo-desktop-0.6.0")
    signature = base64.b64encode(
        signer.package(www, "vemo-desktop-0.6.0", next_exe, NEXT).encode()).decode()

    # The package takes about four seconds to arrive, so the rail is seen on its way.
    server = Server(h.root, www, paced={"vemo-desktop-0.6.0": 4.0})
    try:
        with open(os.path.join(www, "latest.json"), "w") as f:
            json.dump({"version": NEXT, "notes": "e2e", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {f"linux-{os.uname().machine}": {
                           "url": f"{server.base}/vemo-desktop-0.6.0", "signature": signature}}}, f)
        use_update_server(h, server, signer.pubkey)
        fake, ctl = start_with_fake(h)
        pid = h.app.pid
        # The connect screen has no card; the first check runs 5 s after the
        # signed-in shell shows it.
        check(ctl.eval(CARD) is None, "an update card on the connect screen")
        sign_in_by_link(h, ctl, fake, fake.token)
        ctl.wait_for("return !!document.querySelector('.tenant-app')", timeout=30)
        card = ctl.wait_for(CARD, timeout=20)
        check(card == {"title": "Update available", "detail": f"Version {NEXT} \u00b7 VEMO",
                       "now": True, "download": True}, f"the offer card shows {card}")

        ctl.eval(RAIL_RECORDER)
        ctl.eval("document.querySelector('[data-test=update-now]').click(); return true")
        # Read the rail while the package arrives, until the old page goes away.
        readings, recorded, details = [], [], []
        ctl.sock.settimeout(5)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                got = ctl.eval("const f = document.querySelector('[data-test=update-rail]');"
                               " return {now: f ? f.style.width : null, rail: window.__rail,"
                               " details: window.__details}")
            except (ConnectionError, OSError, RuntimeError):
                break
            if got["now"] and (not readings or readings[-1] != got["now"]):
                readings.append(got["now"])
            recorded, details = got["rail"], got["details"]
            time.sleep(0.1)
        check(time.monotonic() < deadline, "the program did not restart within 60 s of Update now")
        ctl.close()

        def pct(width):
            return float(width.rstrip("%"))
        # 4 % stands for "nothing received yet"; from the first bytes on the rail
        # shows the share received, and only grows.
        progress = readings[1:] if readings and readings[0] == "4%" else readings
        check(len(progress) >= 2, f"the rail was read at only {readings} while the package arrived")
        check(all(pct(a) < pct(b) for a, b in zip(progress, progress[1:])),
              f"the rail did not move forward: {readings}")
        check(recorded and recorded[0] == "4%", f"the rail did not start at 4 %: {recorded}")
        moving = [w for w in recorded if 0 < pct(w) < 100 and w != "4%"]
        check(len(moving) >= 2, f"the rail showed no partial progress: {recorded}")
        check("Preparing\u2026" in details, f"no Preparing line: {details}")
        check(any(d.startswith("Downloading\u2026 ") and d.endswith("%") for d in details),
              f"no Downloading line: {details}")

        # The restarted program is the installed package.
        ctl = reconnect(h, timeout=40)
        check(h.app.poll() is None and h.app.pid == pid, "the restarted program is not the one started")
        version = ctl.eval("return await window.__VEMO_HOST__.app.getVersion()")
        check(version == NEXT, f"after the restart the program answers version {version}")
        check(sha256(installed) == sha256(package), "the program's file is not the package")
        check(sorted(os.listdir(app_dir)) == ["vemo-desktop"], f"beside the program: {os.listdir(app_dir)}")
    finally:
        server.stop()


def case_hostile(h):
    """Manifests that whoever answers at the update endpoint could send: one
    field nested 100,000 deep (200 KB) and one past the size bound. Each check
    is refused with a logged error, and the program keeps running and
    answering; a good manifest after them is still offered."""
    if shutil.which("openssl") is None:
        raise Skip("openssl is not installed")
    www = os.path.join(h.root, "www")
    os.makedirs(www, mode=0o700)
    server = Server(h.root, www)
    try:
        good = {"version": NEXT, "notes": "e2e", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {f"linux-{os.uname().machine}": {
                    "url": f"{server.base}/vemo-desktop-0.6.0", "signature": "c2ln"}}}
        text = json.dumps(good)[:-1]
        manifests = {
            "deep": (text + ',"extra":' + "[" * 100000 + "]" * 100000 + "}",
                     "is nested deeper than 32 levels"),
            "large": (text + ',"extra":"' + "x" * (2 << 20) + '"}', "is larger than 1048576 bytes"),
        }

        def serve(body):
            with open(os.path.join(www, "latest.json.tmp"), "w") as f:
                f.write(body)
            os.replace(os.path.join(www, "latest.json.tmp"), os.path.join(www, "latest.json"))

        h.env.update({"VEMO_TEST_UPDATER_ENDPOINT": f"{server.base}/latest.json",
                      "VEMO_TEST_UPDATER_CA": server.cert})
        log_file = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs", "Vemo.log")

        def log_text():
            try:
                with open(log_file, errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        ctl, _ = start_app(h)
        for name, (body, refusal) in manifests.items():
            serve(body)
            got = ctl.eval("try { await window.__VEMO_HOST__.updater.check(); return 'offered' }"
                           " catch (e) { return String(e) }")
            check(refusal in got, f"the {name} manifest: the check answered {got[:300]!r}")
            check(h.app.poll() is None, f"the program ended after the {name} manifest")
            wait_until(lambda: refusal in log_text(), 10, f"the log line of the {name} manifest")
        serve(json.dumps(good))
        check(ctl.eval(CHECK) == {"version": NEXT, "current": RUNNING},
              "a good manifest after the hostile ones is not offered")
        check(h.app.poll() is None, "the program ended")
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main({"install": case_install, "banner": case_banner, "hostile": case_hostile}))
