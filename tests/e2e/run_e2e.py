"""The end-to-end cases of the host. Usage: run_e2e.py <case> --exe <program>."""
import os
import re
import socket
import subprocess
import sys
import time

from harness import check, main

SYSTEM_INFO_KEYS = {"os", "arch", "version", "hostname", "home_dir", "desktop_dir",
                    "documents_dir", "downloads_dir"}
LINK = "vemo://connect?domain=acme.example&name=Acme&token=e2e-token"


def case_window(h):
    ctl = h.start_app()
    time.sleep(0.5)
    st = ctl.state()
    check(st["title"] == "Vemo", f"title {st['title']!r}")
    check((st["width"], st["height"]) == (540, 700), f"size {st['width']}x{st['height']}")
    # Centred on the 1920 x 1080 screen (allowing for the frame).
    cx, cy = st["x"] + st["width"] / 2, st["y"] + st["height"] / 2
    check(abs(cx - 960) <= 40 and abs(cy - 540) <= 60, f"not centred: {st}")
    # The boot page may have moved on to a desktop route of the same document.
    check(st["url"].startswith("vemo-app://localhost/"), f"url {st['url']}")
    boot = ctl.eval("const r = await fetch('vemo-app://localhost/index.html');"
                    " return [r.status, r.headers.get('Content-Type'), (await r.text()).length]")
    check(boot[0] == 200 and boot[1].startswith("text/html") and boot[2] > 0,
          f"the packaged boot page answered {boot}")
    check(ctl.eval("return document.querySelector('script[src], script[type=module]') !== null"),
          "the page shown is not the packaged boot page")
    check(ctl.eval("return typeof window.__VEMO_HOST__") == "object", "no host object in main")
    info = ctl.eval("return await window.__VEMO_HOST__.core.invoke('get_system_info')")
    check(set(info) == SYSTEM_INFO_KEYS, f"system info keys {sorted(info)}")
    refused = ctl.eval("try { await window.__VEMO_HOST__.core.invoke('Cache_get', {}); return 'admitted' }"
                       " catch (e) { return e }")
    check(refused == "Command Cache_get not allowed by ACL", f"Cache_get: {refused!r}")
    version = ctl.eval("return await window.__VEMO_HOST__.app.getVersion()")
    check(version == "0.5.417", f"version {version!r}")
    name = ctl.eval("return await window.__VEMO_HOST__.app.getName()")
    check(name == "Vemo", f"name {name!r}")

    # A page of another origin in the same window: no host object, every call refused.
    url = h.serve_remote_page()
    ctl.request(op="navigate", url=url)
    ctl.wait_for(f"return location.href === {url!r} && document.readyState === 'complete'")
    check(ctl.eval("return typeof window.__VEMO_HOST__") == "undefined",
          "the host object was injected into a remote page")
    # Its own world has no message handler to post to.
    raw = ctl.eval("const h = window.webkit && window.webkit.messageHandlers;"
                   " if (!h || !h.vemo) return 'no handler';"
                   " return await h.vemo.postMessage(JSON.stringify({cmd: 'get_system_info', args: {}}))")
    check(raw == "no handler", f"remote call: {raw!r}")

    # Host events never reach it, even when it poses as the bridge's dispatcher.
    ctl.eval("window.__leak = []; window.__VEMO_IPC__ = { dispatch: (e, p) => window.__leak.push([e, p]) };"
             " return true")
    status, _, err = h.run_once(LINK)
    check(status == 0, f"second launch ended with {status}: {err}")
    time.sleep(1.0)
    leak = ctl.eval("return window.__leak")
    check(leak == [], f"a remote page received host events: {leak}")


def case_second_launch(h):
    ctl = h.start_app()
    ctl.eval("window.__got = []; await window.__VEMO_HOST__.event.listen('deep-link://new-url',"
             " e => window.__got.push(e.payload)); return true")

    def launch_second(*args):
        status, out, err = h.run_once(*args)
        check(status == 0, f"second launch {args} ended with {status}: {err}")
        check("VEMO_TEST_CONTROL" not in err, "unexpected")

    def wait_raised():
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            st = ctl.state()
            if st["visible"] and not st["minimized"] and st["focused"]:
                return st
            time.sleep(0.1)
        raise AssertionError(f"main was not shown, restored and focused: {ctl.state()}")

    # One vemo link: the event with that URL, and main comes back.
    ctl.request(op="minimize")
    ctl.wait_for("return true")
    time.sleep(0.5)
    launch_second(LINK)
    got = ctl.wait_for("return window.__got.length === 1 && window.__got", timeout=15)
    check(got == [[LINK]], f"deep-link payloads {got}")
    wait_raised()

    # No argument, two arguments, another scheme: main comes back, no event.
    for args in ((), (LINK, LINK), ("https://acme.example/connect",)):
        ctl.request(op="minimize")
        time.sleep(0.5)
        launch_second(*args)
        wait_raised()
        time.sleep(0.5)
        n = ctl.eval("return window.__got.length")
        check(n == 1, f"second launch {args} sent an event ({n})")

    # Hidden rather than minimised, with a child view over it: found by label.
    ctl.request(op="child", child="agent-browser-0", url="about:blank")
    ctl.request(op="hide")
    time.sleep(0.5)
    launch_second()
    wait_raised()


def case_silent_hand_offs(h):
    """Connections to the single-instance socket that send 2 bytes and go
    silent hold up neither the page's commands nor a real second launch."""
    ctl = h.start_app()
    # The boot page settles first (the connect screen), so that its own start
    # does not count.
    ctl.wait_for("return location.pathname === '/connect' &&"
                 " document.getElementById('app').children.length > 0", timeout=30)
    ctl.eval("window.__got = []; await window.__VEMO_HOST__.event.listen('deep-link://new-url',"
             " e => window.__got.push(e.payload)); return true")
    # Round trips through the host, timed in the page, while `__phase` names
    # what is going on.
    ctl.eval("""window.__trips = {}; window.__phase = 'warm-up'; window.__since = null;
(async () => {
  while (window.__phase !== 'stop') {
    const phase = window.__phase, t = performance.now();
    window.__since = t;
    await window.__VEMO_HOST__.app.getVersion();
    window.__since = null;
    (window.__trips[phase] = window.__trips[phase] || []).push(performance.now() - t);
    await new Promise(r => setTimeout(r, 10));
  }
})();
return true""")
    time.sleep(0.5)

    def phase(name):
        ctl.eval(f"window.__phase = {name!r}; return true")

    sock_path = os.path.join(h.env["XDG_RUNTIME_DIR"], "app.vemo.desktop.sock")
    silent = []
    for _ in range(16):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock_path)
        s.sendall(b"\0\0")
        silent.append(s)
    phase("silent")
    time.sleep(0.5)

    # A real second launch while they are still open.
    phase("second launch")
    start = time.monotonic()
    status, _, err = h.run_once(LINK, timeout=30)
    took = time.monotonic() - start
    check(status == 0, f"a second launch among silent connections ended with {status}: {err}")
    got = ctl.wait_for("return window.__got.length === 1 && window.__got", timeout=10)
    check(got == [[LINK]], f"deep-link payloads {got}")
    # The silent ones are dropped after their own time limit.
    for s in silent:
        s.settimeout(10)
        check(s.recv(1) == b"", "a silent connection was answered")
        s.close()
    result = ctl.eval("window.__phase = 'stop';"
                      " return {trips: window.__trips,"
                      " pending: window.__since === null ? null : performance.now() - window.__since}")
    trips, pending = result["trips"], result["pending"]
    check(pending is None or pending < 50, f"a round trip has been pending for {pending} ms")
    during = trips.get("silent", [])
    check(len(during) >= 10, f"only {len(during)} round trips ran beside the silent connections")
    check(max(during) < 50, f"a round trip beside the silent connections took {max(during):.0f} ms")
    print(f"second launch {took:.2f} s; round trips beside the silent connections: {len(during)},"
          f" longest {max(during):.1f} ms; during the second launch: "
          f"{[round(t) for t in trips.get('second launch', [])]}")


def case_failed_start(h):
    for step in ("window-pattern", "version"):
        status, out, err = h.run_once(extra_env={"VEMO_TEST_BREAK_CONTEXT": step})
        check(status == 101, f"broken {step}: status {status}")
        lines = [l for l in err.splitlines() if l.strip()]
        check(len(lines) == 1 and "panicked during its creation" in lines[0],
              f"broken {step}: {err!r}")
    status, out, err = h.run_once(extra_env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
    check(status == 101, f"no display: status {status}")
    check("error while running VEMO Desktop: " in err, f"no display: {err!r}")


def case_boot_shell(h):
    # With no saved workspace the packaged boot page mounts the desktop shell,
    # hides its splash and lands on the connect screen.
    ctl = h.start_app()
    ctl.wait_for("return location.pathname === '/connect' &&"
                 " document.getElementById('app').children.length > 0", timeout=30)
    ctl.wait_for("const s = document.getElementById('__boot');"
                 " return !s || getComputedStyle(s).display === 'none' || s.hidden", timeout=10)
    log_shown = ctl.eval("const l = document.getElementById('__boot-log');"
                         " return !!l && getComputedStyle(l).display !== 'none'")
    check(not log_shown, "the diagnostics log is shown after a good start")
    # The start-up milestones are logged in their order, the web view's first
    # paint of the page among them.
    log_file = os.path.join(h.env["XDG_STATE_HOME"], "app.vemo.desktop", "logs", "Vemo.log")
    deadline = time.monotonic() + 10
    milestones = {}
    names = ("context built", "first page served", "first paint")
    while time.monotonic() < deadline:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            text = f.read()
        milestones = {n: int(m.group(1)) for n in names
                      for m in [re.search(rf"\[info\].*start-up: {n} after (\d+) ms", text)] if m}
        if len(milestones) == len(names):
            break
        time.sleep(0.2)
    check(len(milestones) == len(names), f"start-up milestones in the log: {milestones}")
    check(milestones["context built"] <= milestones["first page served"] <= milestones["first paint"],
          f"milestones out of order: {milestones}")


def case_serving_cancelled(h):
    # Large files are decoded off the main thread; requests the page gives up
    # while that runs, and a page that goes away meanwhile, leave the program
    # serving and answering.
    ctl = h.start_app()
    ctl.wait_for("return document.readyState === 'complete'", timeout=30)
    script = ctl.eval("return document.querySelector('script[type=module][src]').src")
    whole = ctl.eval(f"return (await (await fetch({script!r})).arrayBuffer()).byteLength")
    check(whole > 64 * 1024, f"the entry script has {whole} bytes: not a large file")
    aborted = ctl.eval(
        "const all = [];"
        " for (let i = 0; i < 40; ++i) { const c = new AbortController();"
        f"  all.push(fetch({script!r} + '?n=' + i, {{signal: c.signal}}).then(() => 'done', () => 'aborted'));"
        "  c.abort(); }"
        " return (await Promise.all(all)).filter(x => x === 'aborted').length")
    check(aborted == 40, f"{aborted} of 40 requests were given up")
    # Requests in flight when the page is replaced.
    ctl.eval("for (let i = 0; i < 40; ++i) fetch(" + repr(script) + " + '?m=' + i);"
             " window.__replaced = true; setTimeout(() => location.reload(), 0); return true")
    ctl.wait_for("return !window.__replaced && document.readyState === 'complete' &&"
                 " typeof window.__VEMO_HOST__ === 'object'", timeout=30)
    again = ctl.eval(f"return (await (await fetch({script!r})).arrayBuffer()).byteLength")
    check(again == whole, f"after the cancelled requests the script has {again} bytes, not {whole}")
    info = ctl.eval("return await window.__VEMO_HOST__.core.invoke('get_system_info')")
    check(set(info) == SYSTEM_INFO_KEYS, f"system info keys {sorted(info)}")


def program_window(pid):
    """The X window id of the program's main window."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Vemo$"],
                           capture_output=True, text=True)
        if r.stdout.split():
            return r.stdout.split()[0]
        time.sleep(0.2)
    raise AssertionError("no window of the program on the screen")


def net_wm_icon(wid):
    """The (width, height) and pixel count of each image in a window's _NET_WM_ICON."""
    out = subprocess.run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True, timeout=10).stdout
    _, _, values = out.partition("=")
    numbers = [int(v) for v in values.replace(",", " ").split()]
    images = []
    while len(numbers) >= 2:
        w, hh = numbers[0], numbers[1]
        images.append(((w, hh), numbers[2:2 + w * hh]))
        numbers = numbers[2 + w * hh:]
    return images


def case_window_icon(h):
    # The window shows the program's icon: the bundle's 32 x 32 image, opaque,
    # on the window itself (the window manager reads _NET_WM_ICON). Its class
    # is the one the installed desktop entry names as StartupWMClass.
    h.start_app()
    wid = program_window(h.app.pid)
    images = net_wm_icon(wid)
    check([size for size, _ in images] == [(32, 32)], f"_NET_WM_ICON holds {[s for s, _ in images]}")
    pixels = images[0][1]
    check(len(pixels) == 32 * 32 and all((p >> 24) & 0xFF == 0xFF for p in pixels),
          "the window icon is not 32 x 32 opaque pixels")
    check(len(set(pixels)) > 2, "the window icon is a flat colour, not the bundle icon")
    wm_class = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], capture_output=True, text=True,
                              timeout=10).stdout
    check('"vemo-desktop", "Vemo-desktop"' in wm_class, f"window class {wm_class.strip()!r}")


def case_scheme_registration(h):
    # Run from the build folder, the program writes its own entry (with its
    # icon) and makes it the vemo: handler.
    h.start_app()
    entry = os.path.join(h.env["XDG_DATA_HOME"], "applications", "vemo-desktop.desktop")
    deadline = time.monotonic() + 10
    while not os.path.exists(entry) and time.monotonic() < deadline:
        time.sleep(0.2)
    check(os.path.exists(entry), "no per-user desktop entry was written")
    with open(entry) as f:
        text = f.read()
    check("\nIcon=app.vemo.desktop\n" in text and f'Exec="{h.exe}" %u' in text, f"entry: {text!r}")

    def default_handler():
        return subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/vemo"],
                              env=h.env, capture_output=True, text=True, timeout=10).stdout.strip()
    deadline = time.monotonic() + 10
    while default_handler() != "vemo-desktop.desktop" and time.monotonic() < deadline:
        time.sleep(0.2)
    check(default_handler() == "vemo-desktop.desktop", f"default handler {default_handler()!r}")
    h.stop_all()
    os.remove(entry)

    # Installed: the system's entry starts this very program, so nothing is
    # written for the user and that entry becomes the handler.
    share = os.path.join(h.root, "usr-share")
    os.makedirs(os.path.join(share, "applications"))
    with open(os.path.join(share, "applications", "app.vemo.desktop.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vemo\nIcon=app.vemo.desktop\n"
                f"Exec={h.exe} %u\nMimeType=x-scheme-handler/vemo;\n")
    h.env["XDG_DATA_DIRS"] = share + ":/usr/share"
    h.start_app()
    deadline = time.monotonic() + 10
    while default_handler() != "app.vemo.desktop.desktop" and time.monotonic() < deadline:
        time.sleep(0.2)
    check(default_handler() == "app.vemo.desktop.desktop", f"default handler {default_handler()!r}")
    check(not os.path.exists(entry), "a per-user entry was written beside the installed one")


CASES = {"window": case_window, "second_launch": case_second_launch,
         "silent_hand_offs": case_silent_hand_offs,
         "failed_start": case_failed_start, "boot_shell": case_boot_shell,
         "serving_cancelled": case_serving_cancelled,
         "window_icon": case_window_icon, "scheme_registration": case_scheme_registration}

if __name__ == "__main__":
    sys.exit(main(CASES))
