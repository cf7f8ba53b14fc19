"""End-to-end cases of the local tools (cache, command runner, files) driven
from the page of `main` through the real bridge.

Usage: local_tools_e2e.py <case> --exe <program>
"""
import json
import os
import sqlite3
import sys
import time

from e2e_support import Output, js, reconnect, start_app, watch_loop
from harness import check, main

NOT_INIT = "Cache not initialized — call init_cache first"

# The reply goes back as the page's own JSON text, so the key order that the
# page sees survives the control channel.
INVOKE = """
try { const v = await window.__VEMO_HOST__.core.invoke(%s, %s);
      return {ok: true, text: JSON.stringify(v === undefined ? null : v)} }
catch (e) { return {ok: false, error: String(e)} }"""


def call(ctl, name, args=None):
    r = ctl.eval(INVOKE % (js(name), js(args or {})))
    if r["ok"]:
        r["value"] = json.loads(r.pop("text"))
    return r


def ok(ctl, name, args=None):
    r = call(ctl, name, args)
    check(r["ok"], f"{name} {args}: {r}")
    return r["value"]


def err(ctl, name, args=None):
    r = call(ctl, name, args)
    check(not r["ok"], f"{name} {args} succeeded: {r}")
    return r["error"]


def case_cache(h):
    ctl, out = start_app(h)
    home = h.env["HOME"]
    db = os.path.join(home, ".vemo", "cache.db")
    for name, args in (("cache_get", {"namespace": "n", "key": "k"}), ("cache_stats", {}),
                       ("cache_put", {"namespace": "n", "key": "k", "value": "v"})):
        check(err(ctl, name, args) == NOT_INIT, f"{name} before init_cache")
    # Arguments are decoded before the state is looked at.
    e = err(ctl, "cache_put", {"namespace": "n", "key": "k"})
    check(e.startswith("invalid args `value` for command `cache_put`"), f"missing value: {e}")
    check(not os.path.exists(db), "the database exists before init_cache")

    check(ok(ctl, "init_cache") == db, "init_cache did not reply the database path")
    check(ok(ctl, "init_cache") == "already initialized", "second init_cache")
    check(os.path.isfile(db), f"no database at {db}")

    texts = {"plain": "v1", "empty": "", "unicode": "Grüße — 😀 \u2028 \"quoted\" \\ back",
             "big": "x" * 200_000}
    for k, v in texts.items():
        check(ok(ctl, "cache_put", {"namespace": "ns", "key": k, "value": v}) is None, f"put {k}")
    for k, v in texts.items():
        got = ok(ctl, "cache_get", {"namespace": "ns", "key": k})
        check(got == v, f"get {k}: {got[:80]!r}")
    check(ok(ctl, "cache_get", {"namespace": "ns", "key": "missing"}) is None, "missing key")
    check(ok(ctl, "cache_put", {"namespace": "", "key": "", "value": "e"}) is None, "empty names")
    check(ok(ctl, "cache_get", {"namespace": "", "key": ""}) == "e", "empty names read back")

    # Expiry: 0 s is gone at the next read; a long one stays; a put without it clears it.
    ok(ctl, "cache_put", {"namespace": "ttl", "key": "now", "value": "x", "ttlSeconds": 0})
    ok(ctl, "cache_put", {"namespace": "ttl", "key": "later", "value": "y", "ttlSeconds": 3600})
    ok(ctl, "cache_put", {"namespace": "ttl", "key": "snake", "value": "z", "ttl_seconds": 0})
    stats = ok(ctl, "cache_stats")
    total_before = stats["total_entries"]
    check(ok(ctl, "cache_get", {"namespace": "ttl", "key": "now"}) is None, "ttl 0 still read")
    check(ok(ctl, "cache_get", {"namespace": "ttl", "key": "snake"}) == "z",
          "a differently spelt expiry key was taken")
    check(ok(ctl, "cache_stats")["total_entries"] == total_before - 1,
          "the expired row was not removed by its read")
    listed = ok(ctl, "cache_list", {"namespace": "ttl"})
    check(sorted(e["key"] for e in listed) == ["later", "snake"], f"list ttl {listed}")
    later = next(e for e in listed if e["key"] == "later")
    check(list(later) == ["id", "namespace", "key", "value", "created_at", "expires_at"],
          f"entry keys {list(later)}")
    check(later["expires_at"] == later["created_at"] + 3600, f"expiry {later}")
    check(abs(later["created_at"] - time.time()) < 120, f"created_at {later}")

    e = err(ctl, "cache_put", {"namespace": "ttl", "key": "neg", "value": "x", "ttlSeconds": -1})
    check(e.startswith("invalid args `ttlSeconds` for command `cache_put`"), f"negative ttl: {e}")
    e = err(ctl, "cache_put", {"namespace": "ttl", "key": "later", "value": "q",
                               "ttlSeconds": 2 ** 63})
    check(e.startswith("cache_put: "), f"expiry past the signed range: {e}")
    check(ok(ctl, "cache_get", {"namespace": "ttl", "key": "later"}) == "y",
          "a refused put changed the row")

    for ns in ("b", "B", "a"):
        ok(ctl, "cache_put", {"namespace": ns, "key": "k", "value": ns})
    stats = ok(ctl, "cache_stats")
    check(list(stats) == ["total_entries", "namespaces", "size_bytes", "db_path"], f"stats {stats}")
    check(stats["namespaces"] == sorted(stats["namespaces"], key=lambda s: s.encode()),
          f"namespaces order {stats['namespaces']}")
    check(stats["namespaces"].index("B") < stats["namespaces"].index("a"), "B before a")
    check(stats["db_path"] == db and stats["size_bytes"] > 0, f"stats {stats}")
    check(ok(ctl, "cache_clear", {"namespace": "ttl"}) == 2, "clear counted")
    check(ok(ctl, "cache_clear", {"namespace": "nothing"}) == 0, "clear of an unknown namespace")

    # What the page wrote is in the file, as the table says.
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        row = con.execute("SELECT value, expires_at FROM cache_entries WHERE namespace='ns' "
                          "AND key='unicode'").fetchone()
        check(row == (texts["unicode"], None), f"row on disk {row}")
        mode = con.execute("PRAGMA journal_mode").fetchone()[0]
        check(mode == "wal", f"journal mode {mode}")
    finally:
        con.close()

    # A slow command task does not hold a cache call behind it.
    ctl.eval("window.__slow = window.__VEMO_HOST__.core.invoke('run_command',"
             " {command: 'sleep', args: ['3']}).then(() => Date.now()); return true")
    time.sleep(0.3)
    t0 = time.monotonic()
    check(ok(ctl, "cache_get", {"namespace": "ns", "key": "plain"}) == "v1", "get during a task")
    check(time.monotonic() - t0 < 2.0, "the cache call waited for the running command")
    check(ctl.eval("return await window.__slow") > 0, "the slow command never ended")

    # After a restart the rows are there once init_cache has run again.
    h.kill(h.app)
    h.procs.remove(h.app)
    h.app = h.launch()
    ctl = reconnect(h)
    Output(h.app)
    check(err(ctl, "cache_get", {"namespace": "ns", "key": "plain"}) == NOT_INIT,
          "the new process is initialised without init_cache")
    check(ok(ctl, "init_cache") == db, "init_cache after a restart")
    check(ok(ctl, "cache_get", {"namespace": "ns", "key": "unicode"}) == texts["unicode"],
          "rows lost over a restart")


LISTEN_SHELL = """
window.__ev = [];
for (const n of ['shell:stdout', 'shell:stderr', 'shell:exit']) {
  await window.__VEMO_HOST__.event.listen(n, e => window.__ev.push([n, e.payload]));
}
return true"""

RUN_STREAM = """
window.__ev = [];
try { return {ok: true, value: await window.__VEMO_HOST__.core.invoke('run_command_stream', %s)} }
catch (e) { return {ok: false, error: String(e)} }"""


def stream(ctl, args, wait_exit=True, timeout=20):
    r = ctl.eval(RUN_STREAM % js(args))
    if not r["ok"]:
        return r, []
    if wait_exit:
        ctl.wait_for("return window.__ev.some(e => e[0] === 'shell:exit')", timeout=timeout)
        time.sleep(0.2)
    return r, ctl.eval("return window.__ev")


def case_shell(h):
    ctl, out = start_app(h)
    work = os.path.join(h.root, "work")
    os.makedirs(work)
    r = ok(ctl, "run_command", {"command": "sh", "args": ["-c", "printf out; printf err >&2; exit 3"]})
    check(r == {"stdout": "out", "stderr": "err", "exit_code": 3}, f"run_command {r}")
    check(list(r) == ["stdout", "stderr", "exit_code"], f"field order {list(r)}")
    r = ok(ctl, "run_command", {"command": "pwd", "args": [], "cwd": work})
    check(r["stdout"].strip() == work, f"cwd {r}")
    r = ok(ctl, "run_command", {"command": "printf", "args": ["%s|", "a b", "*", "$HOME"]})
    check(r["stdout"] == "a b|*|$HOME|", f"arguments were not passed as they are: {r}")
    r = ok(ctl, "run_command", {"command": "printf", "args": ["\\377\\376A"]})
    check(r["stdout"] == "\ufffd\ufffdA", f"invalid UTF-8 output {r!r}")
    # Large output on both pipes at once does not block.
    r = ok(ctl, "run_command", {"command": "sh", "args": [
        "-c", "head -c 300000 /dev/zero | tr '\\0' o & head -c 300000 /dev/zero | tr '\\0' e >&2; wait"]})
    check(len(r["stdout"]) == 300000 and len(r["stderr"]) == 300000, "large output cut")
    e = err(ctl, "run_command", {"command": "vemo-e2e-no-such-program", "args": []})
    check(e == "Failed to execute vemo-e2e-no-such-program: No such file or directory (os error 2)",
          f"missing program: {e}")
    e = err(ctl, "run_command", {"command": "echo hi", "args": []})
    check(e.startswith("Failed to execute echo hi: "), f"a command with a blank was split: {e}")
    e = err(ctl, "run_command", {"command": "pwd", "args": [], "cwd": os.path.join(work, "gone")})
    check(e.startswith("Failed to execute pwd: "), f"missing cwd: {e}")
    e = err(ctl, "run_command", {"command": "pwd"})
    check(e.startswith("invalid args `args` for command `run_command`"), f"missing args: {e}")

    ctl.eval(LISTEN_SHELL)
    r, ev = stream(ctl, {"command": "sh", "args": ["-c", "printf abc; printf xyz >&2; exit 5"]})
    check(r["ok"] and isinstance(r["value"], int) and r["value"] > 0, f"stream reply {r}")
    out_text = "".join(p for n, p in ev if n == "shell:stdout")
    err_text = "".join(p for n, p in ev if n == "shell:stderr")
    exits = [p for n, p in ev if n == "shell:exit"]
    check((out_text, err_text, exits) == ("abc", "xyz", [5]), f"stream events {ev}")
    check(ev[-1] == ["shell:exit", 5], f"exit is not the last event: {ev}")

    # Text that the events' framing must count right: characters of two, three
    # and four bytes (a four-byte one is two units in the page), quotes,
    # backslashes, control characters, colons and digits, and a bad byte.
    tricky = "caf\u00e9 \u20ac \U0001F600 \"q\" \\ \t\x01 10:20:30\n"
    printf = "".join(f"\\{b:03o}" for b in tricky.encode()) + "\\377end"
    r, ev = stream(ctl, {"command": "sh", "args": ["-c", f"for i in 1 2 3; do printf '{printf}'; done"]})
    out_text = "".join(p for n, p in ev if n == "shell:stdout")
    check(out_text == (tricky + "\ufffdend") * 3 and ev[-1] == ["shell:exit", 0],
          f"text through the events: {out_text!r}")

    r, ev = stream(ctl, {"command": "head", "args": ["-c", "10000", "/dev/zero"]})
    chunks = [p for n, p in ev if n == "shell:stdout"]
    check(sum(len(c) for c in chunks) == 10000 and len(chunks) >= 3 and
          max(len(c) for c in chunks) <= 4096, f"chunks {[len(c) for c in chunks]}")

    r, ev = stream(ctl, {"command": "true", "args": [], "cwd": work})
    check(ev == [["shell:exit", 0]], f"silent program {ev}")

    r, ev = stream(ctl, {"command": "vemo-e2e-no-such-program", "args": []}, wait_exit=False)
    check(not r["ok"] and r["error"] ==
          "Failed to spawn vemo-e2e-no-such-program: No such file or directory (os error 2)",
          f"missing program streamed: {r}")
    time.sleep(1.0)
    check(ctl.eval("return window.__ev") == [], "events after a failed spawn")

    # Two programs at once: both stream, the exits come in the order the programs end.
    ctl.eval("window.__ev = []; const h = window.__VEMO_HOST__.core;"
             " await h.invoke('run_command_stream', {command: 'sh', args: ['-c', 'sleep 1.5; exit 7']});"
             " await h.invoke('run_command_stream', {command: 'sh', args: ['-c', 'sleep 0.3; exit 8']});"
             " return true")
    ctl.wait_for("return window.__ev.filter(e => e[0] === 'shell:exit').length === 2", timeout=15)
    exits = ctl.eval("return window.__ev.filter(e => e[0] === 'shell:exit').map(e => e[1])")
    check(exits == [8, 7], f"exit order {exits}")
    check(h.app.poll() is None, "the host ended")


def case_files(h):
    ctl, out = start_app(h)
    base = os.path.join(h.root, "files")
    os.makedirs(base)
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "home folder")

    nested = os.path.join(base, "one", "two", "note.txt")
    text = "Zeile 1 — ü\n😀 line 2\n"
    check(ok(ctl, "write_local_file", {"path": nested, "content": text}) is None, "write nested")
    with open(nested, encoding="utf-8") as f:
        check(f.read() == text, "written bytes")
    check(ok(ctl, "read_local_file", {"path": nested}) == text, "read back")
    ok(ctl, "write_local_file", {"path": nested, "content": "ab"})
    with open(nested, "rb") as f:
        check(f.read() == b"ab", "overwrite kept old bytes")
    empty = os.path.join(base, "empty.txt")
    ok(ctl, "write_local_file", {"path": empty, "content": ""})
    check(ok(ctl, "read_local_file", {"path": empty}) == "", "empty file")

    bad = os.path.join(base, "bad.bin")
    with open(bad, "wb") as f:
        f.write(b"\xff\xfeA")
    e = err(ctl, "read_local_file", {"path": bad})
    check(e == f"Failed to read {bad}: stream did not contain valid UTF-8", f"invalid UTF-8: {e}")
    missing = os.path.join(base, "missing.txt")
    e = err(ctl, "read_local_file", {"path": missing})
    check(e == f"Failed to read {missing}: No such file or directory (os error 2)", f"missing: {e}")
    e = err(ctl, "read_local_file", {"path": base})
    check(e.startswith(f"Failed to read {base}: ") and "os error 21" in e, f"a folder read: {e}")
    e = err(ctl, "write_local_file", {"path": os.path.join(empty, "below", "x.txt"), "content": "x"})
    check(e.startswith("Failed to create directory: ") and "(os error 20)" in e, f"through a file: {e}")
    check(not os.path.exists(os.path.join(empty, "below")), "unexpected")
    e = err(ctl, "write_local_file", {"path": nested})
    check(e.startswith("invalid args `content` for command `write_local_file`"), f"no content: {e}")

    listing = os.path.join(base, "listing")
    os.makedirs(os.path.join(listing, "C"))
    for name in ("b.txt", "A.txt", "a.txt", "Zeta", "_x", "alpha", "Äpfel", "zebra"):
        with open(os.path.join(listing, name), "w") as f:
            f.write(name)
    os.symlink(os.path.join(listing, "C"), os.path.join(listing, "link-to-C"))
    os.utime(os.path.join(listing, "zebra"), (1704110400.9, 1704110400.9))
    entries = ok(ctl, "list_directory", {"path": listing})
    names = [e["name"] for e in entries]
    # Lower-cased keys in code-point order; A.txt and a.txt have equal keys and keep
    # the file system's order; folders are not moved to the front.
    check(names[0] == "_x" and sorted(names[1:3]) == ["A.txt", "a.txt"] and
          names[3:] == ["alpha", "b.txt", "C", "link-to-C", "zebra", "Zeta", "Äpfel"],
          f"order {names}")
    by = {e["name"]: e for e in entries}
    check(list(by["C"]) == ["name", "path", "is_dir", "size", "modified"], f"fields {list(by['C'])}")
    check(by["C"]["is_dir"] is True and by["link-to-C"]["is_dir"] is False, "is_dir of folder and link")
    check(by["b.txt"]["path"] == os.path.join(listing, "b.txt") and by["b.txt"]["size"] == 5,
          f"entry {by['b.txt']}")
    check(by["zebra"]["modified"] == 1704110400, f"modified {by['zebra']}")
    os.makedirs(os.path.join(base, "void"))
    check(ok(ctl, "list_directory", {"path": os.path.join(base, "void")}) == [], "empty folder")
    e = err(ctl, "list_directory", {"path": empty})
    check(e.startswith(f"Failed to read directory {empty}: ") and "(os error 20)" in e, f"list a file: {e}")

    check(ok(ctl, "file_exists", {"path": base}) is True, "folder exists")
    check(ok(ctl, "file_exists", {"path": empty}) is True, "file exists")
    check(ok(ctl, "file_exists", {"path": missing}) is False, "missing exists")
    check(ok(ctl, "watch_directory", {"path": empty}) == f"Watching: {empty}", "watch a file")
    check(err(ctl, "watch_directory", {"path": missing}) == f"Directory does not exist: {missing}",
          "watch a missing path")

    # Many calls at once: each answers with its own file.
    many = ctl.eval(f"""
const base = {js(base)}, h = window.__VEMO_HOST__.core;
await Promise.all([...Array(40).keys()].map(i =>
  h.invoke('write_local_file', {{path: base + '/many/' + i + '.txt', content: 'n' + i}})));
const back = await Promise.all([...Array(40).keys()].map(i =>
  h.invoke('read_local_file', {{path: base + '/many/' + i + '.txt'}})));
return back.every((t, i) => t === 'n' + i)""")
    check(many is True, "concurrent writes and reads mixed files up")


def case_reload(h):
    """Calls still pending and a stream still running when the page reloads:
    the host stays up, the new page works, and a running stream's later
    events reach the new page's listeners. The stream runs for 8 s, so that
    it is still running when the new page listens even on a loaded machine."""
    ctl, out = start_app(h)
    big = os.path.join(h.root, "big.txt")
    with open(big, "w") as f:
        f.write("r" * (8 << 20))
    ctl.eval(f"""const h = window.__VEMO_HOST__.core;
h.invoke('run_command', {{command: 'sleep', args: ['1']}});
h.invoke('read_local_file', {{path: {js(big)}}});
h.invoke('run_command', {{command: 'cat', args: [{js(big)}]}});
await h.invoke('run_command_stream', {{command: 'sh',
  args: ['-c', 'for i in $(seq 1 80); do echo line $i; sleep 0.1; done; exit 4']}});
window.__beforeReload = true;
setTimeout(() => location.reload(), 50);
return true""")
    time.sleep(0.5)
    ctl = reconnect(h)
    # On a loaded machine the old page may still be there: wait for the new one.
    ctl.wait_for("return !window.__beforeReload && document.readyState === 'complete'"
                 " && !!window.__VEMO_HOST__", timeout=30)
    ctl.eval("window.__ev = []; for (const n of ['shell:stdout', 'shell:exit'])"
             " await window.__VEMO_HOST__.event.listen(n, e => window.__ev.push([n, e.payload]));"
             " return true")
    ctl.wait_for("return window.__ev.some(e => e[0] === 'shell:exit')", timeout=20)
    ev = ctl.eval("return window.__ev")
    check(ev[-1] == ["shell:exit", 4], f"the stream's end after the reload: {ev[-3:]}")
    text = "".join(p for n, p in ev if n == "shell:stdout")
    check(text.endswith("line 80\n"), f"the stream's last lines after the reload: {text[-40:]!r}")
    check(h.app.poll() is None, "the host ended after the reload")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the new page's calls")
    check(ok(ctl, "read_local_file", {"path": big}) == "r" * (8 << 20), "a large reply after the reload")


def case_stream_memory(h):
    """Streamed output is not kept: after the first stream has set the host's
    working size, further streams of the same size leave its resident memory
    where it was (within a margin far below what they carried)."""
    from bench_local_tools import bridge_stream, make_file
    from e2e_support import rss_kib
    ctl, out = start_app(h)
    ctl.sock.settimeout(120)
    data = os.path.join(h.root, "stream.txt")
    size = make_file(data, 32)
    idle = []
    for _ in range(4):
        bridge_stream(h, ctl, data, size)
        time.sleep(2.0)
        idle.append(rss_kib(h.app.pid)[0])
    grown = (idle[-1] - idle[0]) / 1024
    check(grown < 24, f"the host kept {grown:.0f} MiB after three more streams of 32 MiB "
                      f"(resident after each: {[round(k / 1024) for k in idle]} MiB)")


# The page's own JSON writer gives up long before 100,000 levels, so those
# messages are posted as text straight to the channel the bridge script uses,
# where the page can reach it; through invoke() the host sees depths the page
# can write.
DEEP_CALLS = """
function deep(n, kind) { let v = 1; for (let i = 0; i < n; i++) v = kind === 'array' ? [v] : {a: v}; return v; }
function deepText(n, kind) {
  return kind === 'array' ? '['.repeat(n) + ']'.repeat(n) : '{"a":'.repeat(n) + '1' + '}'.repeat(n);
}
const host = window.__VEMO_HOST__.core, out = [];
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.vemo;
for (const [cmd, key, kind, depth] of %s) {
  const base = {rid: 1, key: 'k', command: 'true', args: []};
  try {
    if (depth <= 1000) {
      const value = deep(depth, kind);
      await host.invoke(cmd, key === null ? value : Object.assign(base, {[key]: value}));
      out.push({ok: true});
    } else if (!channel) {
      out.push({skipped: true});
    } else {
      const args = key === null ? deepText(depth, kind)
          : JSON.stringify(base).slice(0, -1) + ',' + JSON.stringify(key) + ':' + deepText(depth, kind) + '}';
      const r = JSON.parse(await channel.postMessage('{"cmd":' + JSON.stringify(cmd) + ',"args":' + args + '}'));
      out.push(r[0] ? {ok: true} : {ok: false, error: String(r[1])});
    }
  } catch (e) { out.push({ok: false, error: String(e)}); }
}
return out;"""


def case_hostile_input(h):
    """Arguments nested far past the bound are refused with the command's
    decoding error and the host goes on answering; a store value at the bound
    saves to a small file; a started program holds only its three standard
    descriptors."""
    ctl, out = start_app(h)
    ctl.sock.settimeout(120)
    calls = [["cache_put", None, "array", 100000], ["get_system_info", None, "object", 100000],
             ["run_command", "args", "array", 100000], ["plugin:store|set", "value", "object", 100000],
             ["cache_put", "value", "array", 129], ["cache_put", None, "object", 1000]]
    results = ctl.eval(DEEP_CALLS % json.dumps(calls))
    for (cmd, key, kind, depth), r in zip(calls, results):
        if r.get("skipped"):
            continue  # the page's own world cannot reach the channel
        name = cmd.split("|")[-1]
        expected = f"invalid args `{key or 'args'}` for command `{name}`: nested deeper than 128 levels"
        if key is None and kind == "object":
            expected = expected.replace("`args`", "`a`", 1)
        check(not r["ok"] and r["error"] == expected, f"{cmd} with {kind} {depth} deep: {r}")
        check(h.app.poll() is None, f"the host ended after {cmd}")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the host stopped answering")

    # The deepest store value the bound admits (the arguments are one level
    # above it) saves to a small file.
    rid = ok(ctl, "plugin:store|load", {"path": "deep.json", "options": {}})
    ctl.eval("let v = 1; for (let i = 0; i < 127; i++) v = [v];"
             " await window.__VEMO_HOST__.core.invoke('plugin:store|set', {rid: %d, key: 'k', value: v});"
             " return true" % rid)
    ok(ctl, "plugin:store|save", {"rid": rid})
    saved = os.path.join(h.env["XDG_DATA_HOME"], "app.vemo.desktop", "deep.json")
    size = os.path.getsize(saved)
    check(size < 1 << 20, f"the saved store file has {size} bytes")
    e = err(ctl, "plugin:store|set", {"rid": rid, "key": "k",
                                      "value": json.loads("[" * 128 + "]" * 128)})
    check(e.endswith("nested deeper than 128 levels"), f"one level more was taken: {e}")

    # Only standard input, output and error reach a started program.
    ctl.eval(LISTEN_SHELL)
    r, _ = stream(ctl, {"command": "sleep", "args": ["5"]}, wait_exit=False)
    check(r["ok"], f"sleep did not start: {r}")

    def open_fds():
        fds = {}
        for name in sorted(os.listdir(f"/proc/{r['value']}/fd"), key=int):
            try:
                fds[int(name)] = os.readlink(f"/proc/{r['value']}/fd/{name}")
            except OSError:
                pass
        return fds

    # The program opens files of its own while it starts (its locale tables, say): an
    # inherited descriptor stays open for good, those close, so look until they have.
    deadline = time.monotonic() + 3
    fds = open_fds()
    while sorted(fds) != [0, 1, 2] and time.monotonic() < deadline:
        time.sleep(0.05)
        fds = open_fds()
    check(sorted(fds) == [0, 1, 2], f"the started program holds {fds}")


# Sends one call whose arguments hold `n` members and, until it is answered,
# times the page's round trips of a small call.
WIDE_CALL = """
const n = %d, wide = {};
for (let i = 0; i < n; i++) wide['k' + i] = i;
const core = window.__VEMO_HOST__.core;
let done = false, error = null;
const start = performance.now();
core.invoke('get_home_dir', wide).then(() => { done = true; },
                                        (e) => { error = String(e); done = true; });
const sent = performance.now();
const trips = [];
while (!done) {
  const s = performance.now();
  await core.invoke('get_home_dir');
  trips.push(performance.now() - s);
}
return {ok: !error, error, sendMs: sent - start, answerMs: performance.now() - sent,
        trips: trips.length, maxTripMs: trips.length ? Math.max(...trips) : 0,
        firstTrips: trips.slice(0, 8).map((t) => Math.round(t))};
"""


# The page emits an event of n members to itself and waits for it.
WIDE_EMIT = """
const n = %d, wide = {};
for (let i = 0; i < n; i++) wide['k' + i] = i;
const ev = window.__VEMO_HOST__.event;
let got;
const arrived = new Promise((resolve) => { got = resolve; });
const stop = await ev.listen('e2e:wide', (e) => got(e.payload));
const start = performance.now();
await ev.emit('e2e:wide', wide);
const payload = await arrived;
const ms = performance.now() - start;
await stop();
const keys = Object.keys(payload);
return {members: keys.length, last: payload['k' + (n - 1)], ms};
"""


# Long texts whose message is cut into parts at every possible place of a
# character of two UTF-16 code units (the prefix shifts it by one each time):
# each comes back as it was written.
LONG_TEXTS = """
const core = window.__VEMO_HOST__.core, path = %s, out = [];
for (const lead of ['', 'a', 'ab']) {
  const text = lead + '\\u00e9\\u{1F600}'.repeat(200000);
  await core.invoke('write_local_file', {path, content: text});
  out.push((await core.invoke('read_local_file', {path})) === text);
}
return out;
"""


def case_wide_message(h):
    """Calls whose arguments hold 100,000 and 1,000,000 members are read off
    the main loop, and a long message reaches the host in parts: the loop's
    own work never holds it 16 ms while either is read, nor while an event of
    as many members goes to the page, and the page's small calls keep
    being answered meanwhile. Prints the times (the page's own round trips
    include its script engine's pauses). Long texts arrive whole, whatever
    character a part ends in."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(120)
    for n in (100000, 1000000):
        ctl.request(op="loop_watch_start")
        r = ctl.eval(WIDE_CALL % n)
        loop = ctl.request(op="loop_watch_stop")["value"]
        print(f"{n} members: sent in {r['sendMs']:.0f} ms, answered {r['answerMs']:.0f} ms later;"
              f" {r['trips']} round trips meanwhile, the longest {r['maxTripMs']:.1f} ms;"
              f" the main loop's longest stall {loop['max_ms']:.1f} ms, its own work in it at most"
              f" {loop['max_busy_ms']:.1f} ms; first trips {r['firstTrips']}")
        check(r["ok"], f"the call of {n} members failed: {r['error']}")
        check(r["trips"] > 0, f"no round trip while {n} members were read")
        # The main thread's own work between two ticks: on a loaded machine the
        # loop also waits for a CPU, which says nothing of the program.
        check(loop["max_busy_ms"] < 16,
              f"the main loop was busy {loop['max_busy_ms']:.1f} ms at a stretch while {n} members"
              f" were read (longest stall {loop['max_ms']:.1f} ms)")
    # An emitted event of as many members is written out off the loop, with
    # its record for the pages, and reaches the listening page whole, in parts
    # cut from that record.
    for n in (100000, 1000000):
        ctl.request(op="loop_watch_start")
        r = ctl.eval(WIDE_EMIT % n)
        loop = ctl.request(op="loop_watch_stop")["value"]
        print(f"emit of {n} members: delivered in {r['ms']:.0f} ms; the main loop's longest stall"
              f" {loop['max_ms']:.1f} ms, its own work in it at most {loop['max_busy_ms']:.1f} ms")
        check(r["members"] == n and r["last"] == n - 1, f"the event came changed: {r}")
        check(loop["max_busy_ms"] < 16,
              f"the main loop was busy {loop['max_busy_ms']:.1f} ms at a stretch while an event of"
              f" {n} members went to the page (longest stall {loop['max_ms']:.1f} ms)")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the host stopped answering")
    path = os.path.join(h.env["HOME"], "long.txt")
    check(ctl.eval(LONG_TEXTS % js(path)) == [True, True, True], "a long text came back changed")


# Times sequential calls from the page, in rounds that interleave the kinds:
# a main-thread command, task commands (one refused by its decoding on the
# worker, so nothing but the hop, and one that looks at a file), each round's
# mean per call.
ROUND_TRIPS = """
const core = window.__VEMO_HOST__.core, home = %s, n = %d, rounds = %d;
const kinds = {
  get_home_dir: () => core.invoke('get_home_dir'),
  task_refused: () => core.invoke('file_exists', {}).catch((e) => String(e)),
  file_exists: () => core.invoke('file_exists', {path: home}),
};
const answers = {get_home_dir: await kinds.get_home_dir(),
                 task_refused: await kinds.task_refused(),
                 file_exists: await kinds.file_exists()};
const per = {};
for (const k in kinds) per[k] = [];
for (let r = 0; r < rounds; r++) {
  for (const k in kinds) {
    const f = kinds[k], s = performance.now();
    for (let i = 0; i < n; i++) await f();
    per[k].push((performance.now() - s) * 1000 / n);
  }
}
return {answers, per};
"""

# The same count of messages straight to the channel, in its own world: the
# floor the bridge and the host's reading stand on (the host refuses the text).
BARE_TRIPS = """
const post = window.webkit.messageHandlers.vemo, n = %d, rounds = %d, per = [];
for (let r = 0; r < rounds; r++) {
  const s = performance.now();
  for (let i = 0; i < n; i++) await post.postMessage('x');
  per.push((performance.now() - s) * 1000 / n);
}
return per;
"""


def case_round_trips(h):
    """Sequential small calls from the page are answered right; prints the
    median time per call of a main-thread command, of two task commands and
    of a bare message to the channel (the hop to a worker and back is the
    difference)."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(120)
    home = h.env["HOME"]
    r = ctl.eval(ROUND_TRIPS % (js(home), 20, 3))  # warm up
    expected = {"get_home_dir": home, "file_exists": True,
                "task_refused": "invalid args `path` for command `file_exists`:"
                                " command file_exists missing required key path"}
    check(r["answers"] == expected, f"wrong answers: {r['answers']}")
    r = ctl.eval(ROUND_TRIPS % (js(home), 200, 9))
    bare = ctl.eval(BARE_TRIPS % (200, 9), world="vemo-bridge")

    def median(values):
        return sorted(values)[len(values) // 2]

    figures = {k: median(v) for k, v in r["per"].items()}
    figures["bare message"] = median(bare)
    print("per call, median of 9 rounds of 200: " +
          ", ".join(f"{k} {v:.0f} us" for k, v in figures.items()) +
          f"; load {os.getloadavg()[0]:.1f}")


HELD_START = """
window.__held = Promise.all([0, 1, 2, 3, 4, 5].map(() =>
  window.__VEMO_HOST__.core.invoke('run_command', {command: 'sleep', args: [%s]})
    .then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}))));
return true"""

MANY_CALLS = """
const core = window.__VEMO_HOST__.core, out = [];
for (let i = 0; i < %d; i++) {
  out.push(await core.invoke('cache_stats').then(() => 'stats', (e) => String(e)));
  out.push(await core.invoke('get_home_dir'));
}
return out"""


def case_held_reply(h):
    """Commands held for longer than the web engine keeps an idle script
    context (about 10 s) are answered right, and the host then answers
    hundreds more calls and stays up, round after round. Answers made after
    such a wait once freed engine memory twice: the host died with a heap
    panic or SIGSEGV a few calls later (with the keyring's prompt up for 10 s
    or more at a first sign-in, in 4 of 40 runs)."""
    hold = int(os.environ.get("VEMO_TEST_HOLD_SECONDS", "12"))
    ctl, _ = start_app(h)
    ctl.sock.settimeout(hold + 90)
    home = h.env["HOME"]
    for _ in range(5):
        check(ctl.eval(HELD_START % js(str(hold))) is True, "the held calls did not start")
        # Nothing crosses the page channel while the commands are held.
        time.sleep(hold + 1)
        check(h.app.poll() is None, f"the host died: exit {h.app.poll()}")
        r = ctl.eval("return await window.__held")
        check(r == [{"ok": True, "value": {"stdout": "", "stderr": "", "exit_code": 0}}] * 6,
              f"held calls: {r}")
        got = ctl.eval(MANY_CALLS % 300)
        check(got == [NOT_INIT, home] * 300, f"calls after the held ones: {got[:6]}")
        check(h.app.poll() is None, f"the host died: exit {h.app.poll()}")


PAGE_ORDER = """
const core = window.__VEMO_HOST__.core;
await core.invoke('init_cache');
const out = {};
// A large put and, without awaiting it, a small one on the same key.
const big = 'b'.repeat(1 << 20);
await Promise.all([core.invoke('cache_put', {namespace: 'order', key: 'k', value: big}),
                   core.invoke('cache_put', {namespace: 'order', key: 'k', value: 'small'})]);
out.kept = await core.invoke('cache_get', {namespace: 'order', key: 'k'});
// Long and short calls, all sent at once, are handled in the order sent.
const calls = [];
for (let i = 0; i < 6; i++) {
  calls.push(core.invoke('cache_put', {namespace: 'order', key: 'seq', value: String(i) + 'x'.repeat(300000)}));
  calls.push(core.invoke('cache_put', {namespace: 'order', key: 'seq', value: String(i)}));
}
await Promise.all(calls);
out.last = await core.invoke('cache_get', {namespace: 'order', key: 'seq'});
// Twenty long calls at once all succeed.
const text = 'w'.repeat(300000);
const writes = await Promise.allSettled(Array.from({length: 20}, (_, i) =>
  core.invoke('write_local_file', {path: %s + '/long-' + i + '.txt', content: text})));
out.failed = writes.filter((r) => r.status !== 'fulfilled').map((r) => String(r.reason));
return out"""


def case_page_order(h):
    """The page's calls are handled in the order it sent them, however long
    their messages: a long message is read off the main loop, and a short call
    behind it once overtook it. Long calls sent all at once all succeed: the
    page sends long messages one after another (the host keeps only a few
    open for a page)."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(120)
    folder = os.path.join(h.root, "long")
    os.makedirs(folder)
    r = ctl.eval(PAGE_ORDER % js(folder))
    check(r["kept"] == "small", f"the large put overtook the small one: kept {r['kept'][:20]!r}"
                                f" ({len(r['kept'])} characters)")
    check(r["last"] == "5", f"calls overtook each other: {r['last'][:20]!r}")
    check(r["failed"] == [], f"long calls at once failed: {r['failed'][:3]}")
    for i in range(20):
        check(os.path.getsize(os.path.join(folder, f"long-{i}.txt")) == 300000, f"file {i}")


# Times one call from the page, the answer or the error beside it.
TIMED_CALL = """
const s = performance.now();
try { const v = await window.__VEMO_HOST__.core.invoke(%s, %s);
      return {ok: true, ms: performance.now() - s, size: JSON.stringify(v === undefined ? null : v).length} }
catch (e) { return {ok: false, ms: performance.now() - s, error: String(e)} }"""

# Puts a value of `n` characters and reads it back; the page builds it.
PUT_GET = """
const core = window.__VEMO_HOST__.core, value = 'v'.repeat(%d), s = performance.now();
try {
  await core.invoke('cache_put', {namespace: 'sized', key: 'k', value});
  const back = await core.invoke('cache_get', {namespace: 'sized', key: 'k'});
  return {ok: back === value, ms: performance.now() - s};
} catch (e) { return {ok: false, error: String(e), ms: performance.now() - s}; }"""


def case_large_values(h):
    """Large values are refused with a clear error: a cache_get and a
    cache_list of a 200 MiB value put into the database by another program
    and a run_command that prints 64 MiB are refused at once, and a list of
    1,000 entries is answered, while the main loop's own work stays under 16 ms
    at a stretch (and the host's peak memory within 48 MiB of what it was); a
    cache_put of 64 MiB and an argument of the wrong type holding 4 MiB are
    refused with a short text. A value of 1 MiB is stored and read back.
    Prints each one's times."""
    from e2e_support import rss_kib
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    db = ok(ctl, "init_cache")
    size = 200 << 20
    con = sqlite3.connect(db, timeout=30)
    con.execute("INSERT INTO cache_entries (namespace, key, value, created_at) VALUES (?, ?, ?, ?)",
                ("big", "k", "x" * size, int(time.time())))
    # A namespace of 1,000 entries, 0.9 MiB in all.
    con.execute("INSERT INTO cache_entries (namespace, key, value, created_at) VALUES (?, ?, ?, ?)",
                ("full", "large", "y" * (512 << 10), int(time.time())))
    con.executemany("INSERT INTO cache_entries (namespace, key, value, created_at) VALUES (?, ?, ?, ?)",
                    [("full", f"k{i}", "z" * 400, i) for i in range(999)])
    con.commit()
    con.close()

    # A refusal of a short call holds the loop for no time of its own, nor
    # does a list of 1,000 entries (read and written out by the cache's
    # worker). The other answers at the bounds and the long
    # calls are printed, not checked: the way of a long reply to the page, or
    # of a long message to the host, is timed there too.
    def watched(what, script, checked=True):
        return watch_loop(ctl, what, script, checked)

    # First, while the host's peak memory is still its start's.
    peak = rss_kib(h.app.pid)[1]
    r = watched("run_command printing 64 MiB",
                TIMED_CALL % (js("run_command"),
                              js({"command": "head", "args": ["-c", str(64 << 20), "/dev/zero"]})))
    grown = (rss_kib(h.app.pid)[1] - peak) / 1024
    print(f"the host's peak resident memory grew {grown:.0f} MiB")
    check(not r["ok"] and r["error"].startswith("Failed to execute head: its standard output passed"
                                                " the 8388608 bytes"), f"{r}")
    check(grown < 48, f"the host's peak grew {grown:.0f} MiB while a program printed 64 MiB")

    r = watched("cache_get of 200 MiB", TIMED_CALL % (js("cache_get"), js({"namespace": "big", "key": "k"})))
    check(not r["ok"] and r["error"].startswith(f"cache_get: the value holds {size} bytes, more than"
                                                f" the 1048576 bytes one answer carries"), f"{r}")
    check(r["ms"] < 5000, f"the refusal took {r['ms']:.0f} ms")
    r = watched("cache_list over 200 MiB", TIMED_CALL % (js("cache_list"), js({"namespace": "big"})))
    check(not r["ok"] and r["error"].startswith("cache_list: the namespace's entries hold more than"),
          f"{r}")
    r = watched("cache_list of 1,000 entries holding 0.9 MiB",
                TIMED_CALL % (js("cache_list"), js({"namespace": "full"})))
    check(r["ok"], f"the list at its bounds was refused: {r}")
    r = watched("cache_put of 1 MiB and its cache_get", PUT_GET % (1 << 20), checked=False)
    check(r["ok"], f"a value of 1 MiB did not come back: {r}")
    # The 64 MiB reach the host as a long message, whose parts are timed too.
    r = watched("cache_put of 64 MiB", PUT_GET % (64 << 20), checked=False)
    check(not r["ok"] and "invalid args `value` for command `cache_put`: text of 67108864 bytes is"
          " longer than the 1048576 bytes allowed" in r["error"], f"{r}")

    r = watched("a 4 MiB string for a number",
                TIMED_CALL % (js("agent_browser_set_bounds"),
                              "{x: 'x'.repeat(4 << 20), y: 0, width: 1, height: 1}"), checked=False)
    check(not r["ok"] and len(r["error"]) < 300 and r["error"].endswith("(4194304 bytes), expected f64"),
          f"the error text has {len(r.get('error', ''))} characters: {r.get('error', '')[:300]}")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the host stopped answering")


# The page emits texts that hold runs of zeros and then what reads as a
# record of a menu event wherever a cut falls, and reloads while they are on
# their way to it in parts.
FLOOD = """
const ev = window.__VEMO_HOST__.event;
const unit = '0'.repeat(%d) + '9:4:menu:helpnull';
const text = unit.repeat(Math.ceil(%d / unit.length));
window.__beforeReload = true;
let seen = 0;
await ev.listen('e2e:flood', () => { seen++; });
for (let i = 0; i < %d; i++) ev.emit('e2e:flood', text).catch(() => {});
await new Promise((r) => setTimeout(r, %d));
location.reload();
return seen"""

# In the new page: the menu events it sees, counted from as early as the
# control channel reaches it.
COUNT_HELP = """
window.__help = window.__help || 0;
if (!window.__helpListening) {
  window.__helpListening = true;
  await window.__VEMO_HOST__.event.listen('menu:help', () => { window.__help++; });
}
return window.__help"""


def case_reload_mid_event(h):
    """A page emits 64 MiB of text that holds forged-looking records and
    reloads while the events are on their way to it in parts, ten times:
    the new page dispatches no event cut out of the old payload (no menu
    event, no browser opened). Nothing sent to a page before its reload
    reaches the page after it."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(120)
    opened = os.path.join(h.root, "opened.txt")
    rounds = int(os.environ.get("VEMO_TEST_ROUNDS", "10"))
    forged = []
    for i in range(rounds):
        # The reload falls at a different place of the delivery each round.
        delay = 150 + 130 * i
        check(ctl.eval(FLOOD % (4093 + i, 8 << 20, 8, delay)) is not None, "the flood did not start")
        time.sleep(0.5)
        ctl = reconnect(h)
        ctl.sock.settimeout(120)
        ctl.wait_for("return !window.__beforeReload && document.readyState === 'complete'"
                     " && !!window.__VEMO_HOST__", timeout=60)
        ctl.eval(COUNT_HELP)
        time.sleep(3)
        forged.append(ctl.eval(COUNT_HELP))
        check(h.app.poll() is None, f"the host ended in round {i + 1}")
    launches = open(opened).read().splitlines() if os.path.exists(opened) else []
    print(f"forged menu events per round: {forged}; browser launches: {len(launches)}")
    check(forged == [0] * rounds, f"the new page dispatched forged menu events: {forged}")
    check(launches == [], f"the opener was called {len(launches)} times: {launches[:3]}")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the host stopped answering")


# Main-thread calls sent at once, a long answer first: they complete in the
# order sent.
ANSWER_ORDER = """
const core = window.__VEMO_HOST__.core;
await core.invoke('init_cache');
await core.invoke('cache_put', {namespace: 'order', key: 'big', value: 'b'.repeat(1000000)});
await core.invoke('cache_put', {namespace: 'order', key: 'small', value: 's'});
const order = [];
await Promise.all([
  core.invoke('cache_get', {namespace: 'order', key: 'big'}).then(() => order.push('big')),
  core.invoke('cache_get', {namespace: 'order', key: 'small'}).then(() => order.push('small')),
  core.invoke('get_home_dir').then(() => order.push('home')),
]);
return order"""


def case_answer_order(h):
    """cache_get of a 1,000,000-byte value, then, without awaiting it,
    cache_get of a 1-byte value and get_home_dir: the page sees them
    resolve big, small, home, round after round (the long answer is written
    out off the main loop and sent in parts; the short ones once went ahead
    of it)."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(60)
    got = [ctl.eval(ANSWER_ORDER) for _ in range(5)]
    print(f"orders: {got}")
    check(all(g == ["big", "small", "home"] for g in got), f"answers out of order: {got}")


# Reads of 31 MiB awaited at once while the page's thread is held: the host
# keeps a bounded amount for the page, refuses the rest with a short error,
# and gives up on what the held page does not take.
HELD_READS = """
const core = window.__VEMO_HOST__.core, path = %s, n = %d;
window.__reads = Promise.allSettled(Array.from({length: n}, () => core.invoke('read_local_file', {path})))
  .then((all) => all.map((r) => r.status === 'fulfilled' ? {ok: true, size: r.value.length}
                                                         : {ok: false, error: String(r.reason)}));
await new Promise((r) => setTimeout(r, %d));
const until = Date.now() + %d;
while (Date.now() < until) {}
return true"""


def case_held_answers(h):
    """With the page's thread held for 30 s after 24 reads of 31 MiB, the
    host keeps a bounded amount for the page (it once kept all 744 MiB of the
    answers, 1.2 GiB more at the end of the hold); the reads past the
    bound per page are answered with a short error, those the held page did
    not take in time with another, and the page then works as before."""
    from e2e_support import rss_kib
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    big = os.path.join(h.root, "big.txt")
    with open(big, "w") as f:
        f.write("r" * (31 << 20))
    hold = int(os.environ.get("VEMO_TEST_HOLD_SECONDS", "30"))
    before = rss_kib(h.app.pid)[0]
    peak = [(time.monotonic(), before)]
    # The hold runs in the page: the eval returns only once it is over, so the
    # host's memory is read from here meanwhile.
    import threading
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak.append((time.monotonic(), rss_kib(h.app.pid)[0]))
            time.sleep(0.2)
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        check(ctl.eval(HELD_READS % (js(big), 24, 300, hold * 1000)) is True, "the reads did not start")
    finally:
        done.set()
        watcher.join()
    r = ctl.eval("return await window.__reads")
    # What the host holds for the page once its time limit has passed: the
    # last 5 s of the hold (the peak also counts the reads' own buffers).
    end = peak[-1][0]
    held = max(k for t, k in peak if t >= end - 5)
    top = max(k for _, k in peak)
    grown = (held - before) / 1024
    answered = sum(1 for x in r if x["ok"] and x["size"] == 31 << 20)
    errors = sorted({x["error"] for x in r if not x["ok"]})
    print(f"host: {before / 1024:.0f} MiB before, peak {top / 1024:.0f} MiB, at the hold's end "
          f"{held / 1024:.0f} MiB (+{grown:.0f});"
          f" {answered} reads answered, errors: {errors}")
    # The reads' own freed buffers stay in the allocator's arenas: the bound
    # shows as the gap to the 744 MiB of answers the host once kept.
    check(grown < 800, f"the host still held {grown:.0f} MiB more for a page that took nothing")
    check(answered + sum(1 for x in r if not x["ok"]) == 24, f"replies: {r}")
    check(all(len(e) < 200 for e in errors), f"long errors: {errors}")
    check(any("wait for the page" in e for e in errors), f"no read refused past the bound: {errors}")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the page's calls after the hold")
    check(len(ok(ctl, "read_local_file", {"path": big})) == 31 << 20, "a large read after the hold")



# One cache call, and behind it, unawaited, a cache_get and a main-thread
# command (both answered after it, in the page's order) and a task command
# (answered meanwhile: nothing but the page's order holds it).
CALL_BESIDE = """
const core = window.__VEMO_HOST__.core, s = performance.now();
let homeMs = null, existsMs = null;
const first = core.invoke(%s, %s);
let firstMs = null;
first.then(() => { firstMs = performance.now() - s; }, () => {});
const after = core.invoke('cache_get', %s);
const home = core.invoke('get_home_dir').then(() => { homeMs = performance.now() - s; });
const exists = core.invoke('file_exists', {path: '/'}).then(() => { existsMs = performance.now() - s; });
try {
  const value = await first;
  const ms = firstMs;
  const next = await after;
  await home;
  await exists;
  return {ok: true, value, next, ms, homeMs, existsMs};
} catch (e) { return {ok: false, error: String(e), ms: performance.now() - s}; }"""


def fill(db, rows):
    """Inserts (namespace, key, value, expires_at) rows as another program would."""
    con = sqlite3.connect(db, timeout=30)
    con.executemany("INSERT INTO cache_entries (namespace, key, value, created_at, expires_at)"
                    " VALUES (?, ?, ?, ?, ?)",
                    ((ns, key, value, int(time.time()) - 10, expires)
                     for ns, key, value, expires in rows))
    con.commit()
    con.close()


def case_cache_deletes(h):
    """Deleting hundreds of megabytes from the cache holds neither the window
    nor the page's other calls: a cache_clear of 400 values of 1 MiB, a
    cache_list that sweeps as many expired ones and a cache_put over another
    program's 200 MiB value keep the main loop's own work under 16 ms at a
    stretch, a task command sent behind each is answered before it, a
    main-thread command after it (in the page's order), and a cache_get sent
    behind it, unawaited, sees what it left. Prints the times."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    db = ok(ctl, "init_cache")
    mib = 1 << 20
    fill(db, ((("bulk", f"k{i}", "b" * mib, None)) for i in range(400)))
    r = watch_loop(ctl, "cache_clear of 400 × 1 MiB",
                   CALL_BESIDE % (js("cache_clear"), js({"namespace": "bulk"}),
                                  js({"namespace": "bulk", "key": "k0"})))
    check(r["ok"] and r["value"] == 400 and r["next"] is None, f"{r}")
    check(r["existsMs"] < r["ms"], f"file_exists waited for the clear: {r}")
    check(r["homeMs"] >= r["ms"], f"get_home_dir passed the clear, sent before it: {r}")

    fill(db, ((("old", f"k{i}", "o" * mib, int(time.time()) - 5)) for i in range(400)))
    r = watch_loop(ctl, "cache_list sweeping 400 × 1 MiB expired",
                   CALL_BESIDE % (js("cache_list"), js({"namespace": "old"}),
                                  js({"namespace": "old", "key": "k0"})))
    check(r["ok"] and r["value"] == [] and r["next"] is None, f"{r}")
    check(r["existsMs"] < r["ms"], f"file_exists waited for the list: {r}")
    check(r["homeMs"] >= r["ms"], f"get_home_dir passed the list, sent before it: {r}")
    con = sqlite3.connect(db, timeout=30)
    left = con.execute("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'old'").fetchone()[0]
    con.close()
    check(left == 0, f"{left} expired rows were left")

    fill(db, [("other", "k", "x" * (200 * mib), None)])
    r = watch_loop(ctl, "cache_put over a 200 MiB value",
                   CALL_BESIDE % (js("cache_put"), js({"namespace": "other", "key": "k",
                                                       "value": "small"}),
                                  js({"namespace": "other", "key": "k"})))
    check(r["ok"] and r["value"] is None and r["next"] == "small", f"{r}")
    check(r["existsMs"] < r["ms"], f"file_exists waited for the put: {r}")
    check(r["homeMs"] >= r["ms"], f"get_home_dir passed the put, sent before it: {r}")
    check(ok(ctl, "cache_stats")["total_entries"] == 1, "rows left after the deletes")


PUT_EACH = """
const core = window.__VEMO_HOST__.core, puts = %s;
for (const [namespace, key, value] of puts) await core.invoke('cache_put', {namespace, key, value});
return true"""


def case_cache_lists(h):
    """What cache_put took, cache_list and cache_stats answer whole: two
    values of 600,000 bytes, 1,001 entries of one byte, 1,003 namespaces;
    a namespace of 32 MiB is listed without the main loop's own work passing
    16 ms at a stretch, and one past it is refused."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    db = ok(ctl, "init_cache")
    big = "v" * 600_000
    ok(ctl, "cache_put", {"namespace": "two", "key": "a", "value": big})
    ok(ctl, "cache_put", {"namespace": "two", "key": "b", "value": big})
    listed = ok(ctl, "cache_list", {"namespace": "two"})
    check(sorted(e["key"] for e in listed) == ["a", "b"] and all(e["value"] == big for e in listed),
          f"the list of two long values: {[(e['key'], len(e['value'])) for e in listed]}")

    check(ctl.eval(PUT_EACH % js([["many", f"k{i}", "1"] for i in range(1001)])), "many puts")
    listed = ok(ctl, "cache_list", {"namespace": "many"})
    check(len(listed) == 1001 and {e["key"] for e in listed} == {f"k{i}" for i in range(1001)},
          f"the list of 1,001 entries has {len(listed)}")
    check(ctl.eval(PUT_EACH % js([[f"ns{i}", "k", "1"] for i in range(1003)])), "namespace puts")
    stats = ok(ctl, "cache_stats")
    names = {f"ns{i}" for i in range(1003)}
    check(names <= set(stats["namespaces"]), f"cache_stats named {len(stats['namespaces'])}")

    # 32 entries of about 1 MiB: 32 MiB with their records in the answer.
    per_entry = (32 << 20) // 32
    fill(db, ((("edge", f"k{i:02}", "e" * (per_entry - 128 - 4 - 3), None)) for i in range(32)))
    r = watch_loop(ctl, "cache_list of 32 MiB",
                   TIMED_CALL % (js("cache_list"), js({"namespace": "edge"})))
    check(r["ok"] and r["size"] > 32 * (per_entry - 128), f"the list at its bound: {r}")
    fill(db, [("edge", "one more", "", None)])
    r = watch_loop(ctl, "cache_list past 32 MiB",
                   TIMED_CALL % (js("cache_list"), js({"namespace": "edge"})))
    check(not r["ok"] and "cache_list: the namespace's entries hold more than 33554432 bytes"
          in r["error"], f"{r}")


# Times one call whose name and arguments the page builds (`name` and `args`
# are script expressions), and gives back the error's length and head only.
WIDE_CALL_TIMED = """
const core = window.__VEMO_HOST__.core, wide = Array.from({length: 1000000}, (_, i) => i);
const big = 'x'.repeat(16 << 20), rid = %s;
const name = %s, args = %s;
const s = performance.now();
try { await core.invoke(name, args); return {ok: true, ms: performance.now() - s}; }
catch (e) { const text = String(e);
            return {ok: false, ms: performance.now() - s, length: text.length, error: text.slice(0, 300)}; }"""


def case_wide_arguments(h):
    """No argument, however wide, holds the main loop: a path or a command
    name of 16 MiB is refused with an error that shows its first 64 bytes and
    its length (the whole value made an error of as many bytes), a million-element
    value for a window size or a path is refused, a store takes a
    million-element value and lets it go again, and a web address of 16 MiB
    to open is refused (a long one crashed the host), each with the main loop's own
    work under 16 ms at a stretch. Prints each one's times."""
    ctl, _ = start_app(h)
    ctl.sock.settimeout(180)
    rid = ok(ctl, "plugin:store|load", {"path": "wide.json", "options": {}})
    head = "x" * 64 + "\u2026"
    # name, arguments, the error's start (None: the call succeeds), the error's end
    calls = [
        ("'plugin:fs|exists'", "{path: big}", "forbidden path: " + head, " (16777216 bytes)"),
        ("'plugin:fs|' + big", "{}", "Command plugin:fs|" + "x" * 54 + "\u2026",
         " (16777226 bytes) not allowed by ACL"),
        ("big", "{}", "Command " + head, " (16777216 bytes) not allowed by ACL"),
        ("'plugin:store|set'", "{rid, key: 'k', value: wide}", None, None),
        ("'plugin:store|set'", "{rid, key: 'k', value: ''}", None, None),
        ("'plugin:store|set'", "{rid, key: 'k', value: wide}", None, None),
        ("'plugin:store|clear'", "{rid}", None, None),
        ("'plugin:window|set_size'", "{value: {width: 800, height: 600, data: wide}}",
         "invalid args `value` for command `set_size`: value takes more than the 1024 bytes allowed",
         ""),
        ("'file_exists'", "{path: wide}",
         "invalid args `path` for command `file_exists`: invalid type: sequence, expected a string",
         ""),
        ("'plugin:notification|notify'", "{options: {title: 't', icon: wide}}", "", ""),
        # The address pattern once ran the main thread out of stack on a long target.
        ("'plugin:shell|open'", "{path: 'https://a' + big}",
         "invalid args `path` for command `open`: text of 16777225 bytes is longer than the"
         " 131071 bytes allowed", ""),
    ]
    for name, args, start, end in calls:
        what = f"{name} with {args}"
        r = watch_loop(ctl, what, WIDE_CALL_TIMED % (rid, name, args))
        if start is None:
            check(r["ok"], f"{what}: {r}")
        else:
            check(not r["ok"] and r["error"].startswith(start) and r["length"] < 300 and
                  r["error"].endswith(end), f"{what}: {r}")
    check(ok(ctl, "get_home_dir") == h.env["HOME"], "the host stopped answering")


CASES = {"cache": case_cache, "shell": case_shell, "files": case_files, "reload": case_reload,
         "stream_memory": case_stream_memory, "hostile_input": case_hostile_input,
         "wide_message": case_wide_message, "round_trips": case_round_trips,
         "held_reply": case_held_reply, "page_order": case_page_order,
         "large_values": case_large_values, "reload_mid_event": case_reload_mid_event,
         "answer_order": case_answer_order, "held_answers": case_held_answers,
         "cache_deletes": case_cache_deletes, "cache_lists": case_cache_lists,
         "wide_arguments": case_wide_arguments}

if __name__ == "__main__":
    sys.exit(main(CASES))
