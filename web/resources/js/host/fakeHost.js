// A stand-in for the desktop host with the same page-side contract: it records every
// command call, answers from a table and can emit host events. `installFakeHost` is
// self-contained (no imports, no outer names) so that page tests can inject its source
// text before the page's own scripts.
//
// Table entries: name -> value (the reply), or { __error: 'text' } (a rejection with
// that text). Names missing from the table reply null.

export function installFakeHost(target, options = {}) {
  const answers = Object.assign({}, options.answers || {});
  const calls = [];
  const listeners = new Map();
  let nextId = 1;

  const fake = {
    calls,
    answers,
    setAnswer(name, value) { answers[name] = value; },
    callsOf(name) { return calls.filter((c) => c.name === name); },
    listenerCount(name) { return (listeners.get(name) || []).length; },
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
        const answer = Object.prototype.hasOwnProperty.call(answers, name) ? answers[name] : null;
        if (answer && typeof answer === 'object' && typeof answer.__error === 'string') {
          return Promise.reject(answer.__error);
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
