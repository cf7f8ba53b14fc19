// Runs the page-side facility scripts against a fake host object and checks
// the calls they make and the objects they hand back. Usage: node <this> <scripts folder>
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");
const assert = require("assert");

const folder = process.argv[2];
const names = ["clipboard-manager", "dialog", "fs", "notification", "os", "process", "shell", "store", "updater"];

function makeHost(answer) {
  const calls = [];
  const listeners = {};
  const host = {
    core: Object.freeze({ invoke: (cmd, args) => { calls.push([cmd, args]); return answer(cmd, args, listeners); } }),
    event: Object.freeze({ listen: (name, handler) => { listeners[name] = handler; return Promise.resolve(() => { delete listeners[name]; }); } }),
  };
  return { host, calls, listeners };
}

function load(host) {
  const window = { __VEMO_HOST__: host };
  const context = vm.createContext({ window, console, Date, Object, Promise, String });
  for (const name of names) {
    const text = fs.readFileSync(path.join(folder, name + ".js"), "utf8");
    assert.strictEqual(text.split("\n").length, 2, name + ".js is one line ending in a line feed");
    assert.ok(text.endsWith("\n"), name + ".js ends in a line feed");
    vm.runInContext(text, context, { filename: name + ".js" });
  }
  return window;
}

// Objects made inside the script context have their own prototypes; compare plain copies.
const plain = (v) => JSON.parse(JSON.stringify(v));

const cases = [];
function test(name, fn) { cases.push([name, fn]); }

test("without the host object the scripts add nothing", () => {
  const context = vm.createContext({ window: {} });
  for (const name of names) vm.runInContext(fs.readFileSync(path.join(folder, name + ".js"), "utf8"), context);
  assert.deepStrictEqual(Object.keys(context.window), []);
});

test("members are read-only and named as the page expects", () => {
  const { host } = makeHost(() => Promise.resolve(null));
  const window = load(host);
  for (const m of ["clipboardManager", "dialog", "fs", "notification", "os", "process", "shell", "store", "updater"]) {
    assert.ok(window.__VEMO_HOST__[m], m);
    const d = Object.getOwnPropertyDescriptor(window.__VEMO_HOST__, m);
    assert.strictEqual(d.writable, false, m);
    assert.strictEqual(d.configurable, false, m);
    assert.ok(Object.isFrozen(d.value), m);
  }
});

test("store: load hands back a store whose calls carry its handle", async () => {
  const data = {};
  const { host, calls } = makeHost((cmd, args) => {
    const c = cmd.split("|")[1];
    if (c === "load") return Promise.resolve(4);
    if (c === "get") return Promise.resolve(args.key in data ? [data[args.key], true] : [null, false]);
    if (c === "set") { data[args.key] = args.value; return Promise.resolve(null); }
    return Promise.resolve(null);
  });
  const window = load(host);
  const store = await window.__VEMO_HOST__.store.load("workspaces.json");
  assert.strictEqual(store.rid, 4);
  await store.set("tokens", { a: "t" });
  assert.deepStrictEqual(plain(await store.get("tokens")), { a: "t" });
  assert.strictEqual(await store.get("missing"), undefined);
  await store.save();
  assert.deepStrictEqual(calls.map((c) => c[0]), ["plugin:store|load", "plugin:store|set", "plugin:store|get", "plugin:store|get", "plugin:store|save"]);
  assert.deepStrictEqual(plain(calls[4][1]), { rid: 4 });
});

test("updater: check answers null or an update whose download reports events in order", async () => {
  let offer = null;
  const { host, calls, listeners } = makeHost((cmd, args) => {
    const c = cmd.split("|")[1];
    if (c === "check") return Promise.resolve(offer);
    if (c === "download_and_install") {
      const emit = listeners[args.onEvent];
      emit({ event: args.onEvent, id: 1, payload: { event: "Started", data: { contentLength: 10 } } });
      emit({ event: args.onEvent, id: 1, payload: { event: "Progress", data: { chunkLength: 10 } } });
      return Promise.resolve(null);
    }
    return Promise.reject("unexpected " + cmd);
  });
  const window = load(host);
  assert.strictEqual(await window.__VEMO_HOST__.updater.check(), null);
  offer = { rid: 2, version: "0.6.0", notes: "n", body: "n", date: "2026-12-01T10:00:00Z", currentVersion: "0.5.417" };
  const update = await window.__VEMO_HOST__.updater.check();
  assert.strictEqual(update.version, "0.6.0");
  assert.strictEqual(update.notes, "n");
  const seen = [];
  await update.downloadAndInstall((e) => seen.push(e.event));
  assert.deepStrictEqual(seen, ["Started", "Progress", "Finished"]);
  const channel = calls[2][1].onEvent;
  assert.ok(channel.startsWith("updater://progress/"), channel);
  assert.strictEqual(listeners[channel], undefined, "the listener is removed afterwards");
});

test("updater: a failed install rejects with the host's text and stops listening", async () => {
  const { host, listeners } = makeHost((cmd) => cmd.endsWith("|check") ? Promise.resolve({ rid: 1, version: "1.0.0" }) : Promise.reject("the update's signature does not match the downloaded file"));
  const window = load(host);
  const update = await window.__VEMO_HOST__.updater.check();
  await assert.rejects(update.downloadAndInstall(() => {}), (e) => e === "the update's signature does not match the downloaded file");
  assert.deepStrictEqual(Object.keys(listeners), []);
});

test("notification, shell, process, os, clipboard: calls and arguments", async () => {
  const { host, calls } = makeHost(() => Promise.resolve(null));
  const h = load(host).__VEMO_HOST__;
  await h.notification.sendNotification({ title: "T", body: "B", sound: true });
  await h.notification.sendNotification("Only title");
  await h.shell.open("https://example.org/x");
  await h.process.relaunch();
  await h.process.exit(2);
  await h.os.type();
  await h.clipboardManager.writeText("x");
  assert.deepStrictEqual(plain(calls), [
    ["plugin:notification|notify", { options: { title: "T", body: "B", sound: "default" } }],
    ["plugin:notification|notify", { options: { title: "Only title" } }],
    ["plugin:shell|open", { path: "https://example.org/x" }],
    ["plugin:process|restart", {}],
    ["plugin:process|exit", { code: 2 }],
    ["plugin:os|os_type", {}],
    ["plugin:clipboard-manager|write_text", { text: "x" }],
  ]);
});

(async () => {
  let failed = 0;
  for (const [name, fn] of cases) {
    try { await fn(); console.log("ok   " + name); } catch (e) { failed++; console.log("FAIL " + name + "\n     " + (e && e.stack || e)); }
  }
  process.exit(failed ? 1 : 0);
})();
