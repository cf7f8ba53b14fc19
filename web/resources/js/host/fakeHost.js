// A stand-in for the desktop host with the same page-side contract: it records every
// command call, answers from a table and can emit host events. `installFakeHost` is
// self-contained (no imports, no outer names) so that page tests can inject its source
// text before the page's own scripts.
//
// Table entries: name -> value (the reply), or { __error: 'text' } (a rejection with
// that text). Names missing from the table reply null.
//
// Besides the command table the fake keeps the key-value store files in memory
// ("plugin:store|*", seeded from `options.stores`, a file name -> object map) and
// offers the host's store, shell and window objects, whose calls go through the same
// recorded invoke. With `options.persist` the store files are mirrored in session
// storage, so a reload of the tab finds what the page saved.

export function installFakeHost(target, options = {}) {
  const answers = Object.assign({}, options.answers || {});
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  const PERSIST_KEY = '__vemo_fake_stores';
  let stores = JSON.parse(JSON.stringify(options.stores || {}));
  const persist = !!options.persist;
  if (persist) {
    try {
      const kept = target.sessionStorage && target.sessionStorage.getItem(PERSIST_KEY);
      if (kept) stores = JSON.parse(kept);
    } catch {
      /* no session storage */
    }
  }
  const handles = [];
  const keep = () => {
    if (!persist) return;
    try {
      target.sessionStorage.setItem(PERSIST_KEY, JSON.stringify(stores));
    } catch {
      /* no session storage */
    }
  };
  const fileOf = (rid) => {
    const name = handles[rid];
    if (name === undefined) throw 'store resource not found';
    if (!stores[name]) stores[name] = {};
    return stores[name];
  };
  const storeCommands = {
    load(a) {
      if (!stores[a.path]) stores[a.path] = {};
      handles.push(a.path);
      return handles.length - 1;
    },
    get_store(a) {
      const at = handles.indexOf(a.path);
      return at < 0 ? null : at;
    },
    get(a) {
      const f = fileOf(a.rid);
      const has = Object.prototype.hasOwnProperty.call(f, a.key);
      return [has ? f[a.key] : null, has];
    },
    set(a) {
      fileOf(a.rid)[a.key] = a.value;
      return null;
    },
    has(a) {
      return Object.prototype.hasOwnProperty.call(fileOf(a.rid), a.key);
    },
    delete(a) {
      const f = fileOf(a.rid);
      const has = Object.prototype.hasOwnProperty.call(f, a.key);
      delete f[a.key];
      return has;
    },
    keys(a) {
      return Object.keys(fileOf(a.rid));
    },
    save(a) {
      fileOf(a.rid);
      keep();
      return null;
    },
  };

  const fake = {
    calls,
    answers,
    setAnswer(name, value) {
      answers[name] = value;
    },
    callsOf(name) {
      return calls.filter((c) => c.name === name);
    },
    // The saved state of a store file (what a save wrote), or undefined.
    storeFile(name) {
      return stores[name] === undefined ? undefined : JSON.parse(JSON.stringify(stores[name]));
    },
    listenerCount(name) {
      return (listeners.get(name) || []).length;
    },
    emit(name, payload) {
      const list = (listeners.get(name) || []).slice();
      for (const entry of list) entry.handler({ event: name, id: entry.id, payload });
      return list.length;
    },
  };

  const host = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
        const answered = Object.prototype.hasOwnProperty.call(answers, name);
        const answer = answered ? answers[name] : null;
        if (answer && typeof answer === 'object' && typeof answer.__error === 'string') {
          return Promise.reject(answer.__error);
        }
        if (!answered && name.startsWith('plugin:store|') && storeCommands[name.slice(13)]) {
          try {
            return Promise.resolve(storeCommands[name.slice(13)](args || {}));
          } catch (err) {
            return Promise.reject(err);
          }
        }
        return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
      },
    },
    event: {
      listen(name, handler) {
        const entry = { id: nextId++, handler };
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(entry);
        return Promise.resolve(() => {
          const list = listeners.get(name) || [];
          const at = list.indexOf(entry);
          if (at >= 0) list.splice(at, 1);
        });
      },
    },
  };

  const call = (name, args) => host.core.invoke(name, args);
  const makeStore = (rid, path) =>
    Object.freeze({
      rid,
      path,
      get: (key) => call('plugin:store|get', { rid, key }).then((r) => (r && r[1] ? r[0] : undefined)),
      set: (key, value) => call('plugin:store|set', { rid, key, value: value === undefined ? null : value }),
      has: (key) => call('plugin:store|has', { rid, key }),
      delete: (key) => call('plugin:store|delete', { rid, key }),
      keys: () => call('plugin:store|keys', { rid }),
      save: () => call('plugin:store|save', { rid }),
    });
  host.store = Object.freeze({
    load: (path, opts) => call('plugin:store|load', { path, options: opts || {} }).then((rid) => makeStore(rid, path)),
    getStore: (path) =>
      call('plugin:store|get_store', { path }).then((rid) => (rid == null ? null : makeStore(rid, path))),
  });
  host.shell = Object.freeze({ open: (path) => call('plugin:shell|open', { path }) });
  const size = (s) => (s == null ? null : { width: Number(s.width), height: Number(s.height) });
  const mainWindow = Object.freeze({
    label: 'main',
    setMinSize: (s) => call('plugin:window|set_min_size', { label: 'main', value: size(s) }),
    setSize: (s) => call('plugin:window|set_size', { label: 'main', value: size(s) }),
    center: () => call('plugin:window|center', { label: 'main' }),
    setFocus: () => call('plugin:window|set_focus', { label: 'main' }),
  });
  host.window = Object.freeze({ getCurrentWindow: () => mainWindow });

  target.__VEMO_IPC__ = {};
  target.__VEMO_HOST__ = host;
  target.__VEMO_FAKE__ = fake;
  return fake;
}

// Removes what installFakeHost put on the target.
export function removeFakeHost(target) {
  delete target.__VEMO_IPC__;
  delete target.__VEMO_HOST__;
  delete target.__VEMO_FAKE__;
}

// Source text that installs the fake host on `window` with the given table, for
// page.addInitScript.
export function fakeHostScript(options = {}) {
  return `(${installFakeHost.toString()})(window, ${JSON.stringify(options)});`;
}
