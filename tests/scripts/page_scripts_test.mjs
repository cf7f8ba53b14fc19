// The host's page scripts in a bare script context: the bridge, the global
// interface object and its facility members, with the page end of the command
// channel in a second context of its own (as the isolated script world that
// holds the message handler) and a fake message handler there. The two share
// only the document, as the worlds of one page do.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

// The scripts as the build ships them (VEMO_PAGE_SCRIPTS_DIR, set by ctest), else
// their readable source.
const dir = process.env.VEMO_PAGE_SCRIPTS_DIR
  ? pathToFileURL(`${process.env.VEMO_PAGE_SCRIPTS_DIR}/`)
  : new URL('../../framework/scripts/', import.meta.url);
const read = (name) => readFileSync(new URL(name, dir), 'utf8');
const channelScript = readFileSync(new URL('../../framework/platform/gtk/page_channel.js', import.meta.url), 'utf8');
// Values of the page's realm, compared as plain data.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
// Errors that page handlers threw are reported asynchronously, as a browser does.
const reported = [];
const pageTimeout = (fn) => { try { fn(); } catch (e) { reported.push(e); } };
const globals = { JSON, Promise, Object, Map, Array, String, Number, Error, CustomEvent };

// A page: `answer(msg)` decides each reply of the message handler; `channel`
// false leaves the channel out. `world` is the channel's own global object.
// `parts` adds the handler of long messages' parts: `parts(text)` answers each
// part's raw reply (a promise of it), as the host does.
function page(answer, scripts = ['bridge.js', 'core.js', 'deep-link.js', 'log.js'], { channel = true, parts = null } = {}) {
  const sent = [];
  const document = new EventTarget();
  const handlers = {
    vemo: {
      postMessage(text) {
        const msg = JSON.parse(text);
        sent.push(msg);
        const r = answer(msg);
        if (typeof r === 'string') return Promise.resolve(r); // a raw reply
        return r instanceof Error ? Promise.reject(r) : Promise.resolve(JSON.stringify(r));
      },
    },
  };
  if (parts) handlers['vemo-part'] = { postMessage: (text) => parts(text) };
  const world = { webkit: { messageHandlers: handlers }, document };
  world.window = world;
  if (channel) vm.runInContext(channelScript, vm.createContext({ ...globals, ...world, window: world }), { filename: 'page_channel.js' });
  const window = { document };
  window.window = window;
  const context = vm.createContext({ window, document, setTimeout: pageTimeout, ...globals });
  for (const s of scripts) vm.runInContext(read(s), context, { filename: s });
  return { window, sent, world };
}

test('every script ships as one line ending in a line feed', { skip: !process.env.VEMO_PAGE_SCRIPTS_DIR && 'reads the readable source, not the shipped scripts' }, () => {
  for (const s of ['bridge.js', 'core.js', 'deep-link.js', 'log.js']) {
    const text = read(s);
    assert.ok(text.endsWith('\n'), s);
    assert.equal(text.indexOf('\n'), text.length - 1, s);
  }
});

test('invoke resolves with the reply and rejects with the error text itself', async () => {
  const { window, sent } = page((m) =>
    m.cmd === 'get_home_dir' ? [true, '/home/u'] : [false, `Command ${m.cmd} not allowed by ACL`]);
  const host = window.__VEMO_HOST__;
  assert.equal(await host.core.invoke('get_home_dir'), '/home/u');
  await assert.rejects(host.core.invoke('Cache_get', { namespace: 'n' }), (e) => {
    assert.equal(e, 'Command Cache_get not allowed by ACL');
    return true;
  });
  assert.deepEqual(sent[0], { cmd: 'get_home_dir', args: {} });
  assert.deepEqual(sent[1], { cmd: 'Cache_get', args: { namespace: 'n' } });
});

test('listeners get {event, id, payload} for their event only, until unlistened', async () => {
  let next = 7;
  const { window, sent } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const ipc = window.__VEMO_IPC__;
  const got = [];
  const stop = await window.__VEMO_HOST__.event.listen('deep-link://new-url', (e) => got.push(e));
  await window.__VEMO_HOST__.event.listen('deep-link://new-url', () => { throw new Error('a broken handler'); });
  ipc.dispatch('deep-link://new-url', '["vemo://connect?domain=a"]');
  assert.equal(reported.length, 1, 'a broken handler is reported and does not stop the others');
  ipc.dispatch('menu:new-chat', '""');
  ipc.dispatch('deep-link://new-url', '{not json');
  assert.deepEqual(plain(got), [{ event: 'deep-link://new-url', id: 7, payload: ['vemo://connect?domain=a'] }]);
  await stop();
  ipc.dispatch('deep-link://new-url', '["again"]');
  assert.equal(got.length, 1);
  assert.deepEqual(sent.at(-1), { cmd: 'plugin:event|unlisten', args: { event: 'deep-link://new-url', eventId: 7 } });
  // A refused listen rejects and registers nothing.
  const refused = page(() => [false, 'Command plugin:event|listen not allowed by ACL']);
  await assert.rejects(refused.window.__VEMO_HOST__.event.listen('x', () => {}));
});

test('the host object has its members, read-only, and facility members are added to it', () => {
  const { window } = page(() => [true, null]);
  const host = window.__VEMO_HOST__;
  for (const m of ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview',
    'webviewWindow', 'window', 'deepLink', 'log']) {
    assert.equal(typeof host[m], 'object', m);
  }
  const core = host.core;
  assert.throws(() => { host.core = { invoke: () => 'hijacked' }; }, TypeError);
  assert.equal(host.core, core);
  assert.throws(() => { window.__VEMO_HOST__ = {}; }, TypeError);
  assert.equal(window.__VEMO_HOST__, host);
  assert.throws(() => Object.defineProperty(window, '__VEMO_IPC__', { value: {} }), TypeError);
});

test('the page reaches the handler only through the channel', async () => {
  const { window, sent, world } = page((m) => (m.cmd === 'boom' ? new Error('the host dropped the call') : [true, m.args.n]));
  assert.equal(window.webkit, undefined, 'the page world has no message handler');
  const host = window.__VEMO_HOST__;
  // Calls in flight together each get their own reply.
  const all = await Promise.all([1, 2, 3].map((n) => host.core.invoke('echo', { n })));
  assert.deepEqual(all, [1, 2, 3]);
  assert.deepEqual(sent.map((m) => m.args.n), [1, 2, 3]);
  await assert.rejects(host.core.invoke('boom'), (e) => e.message === 'the host dropped the call');
  // A forged reply for no pending call and an event detail that is no text change nothing.
  window.document.dispatchEvent(new CustomEvent('vemo-bridge:reply', { detail: '999 r[true,1]' }));
  window.document.dispatchEvent(new CustomEvent('vemo-bridge:events', { detail: { not: 'text' } }));
  // Host events go through the channel world's entry to the page's listeners.
  let next = 1;
  const events = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const got = [];
  await events.window.__VEMO_HOST__.event.listen('menu:new-chat', (e) => got.push(e));
  events.world.__vemoDeliverAll('13:11:menu:new-chat{"a":"b c"}');
  events.world.__vemoDeliverAll('10:1:menu:other1');
  assert.deepEqual(plain(got), [{ event: 'menu:new-chat', id: 1, payload: { a: 'b c' } }]);
  assert.equal(typeof world.__vemoDeliverAll, 'function');
  assert.equal(events.window.__vemoDeliverAll, undefined, 'the entry exists in the channel world only');
  assert.equal(world.__vemoDeliver, undefined, 'there is one event entry');
});

test('a batch of host events reaches the listeners as single events, in order', async () => {
  let next = 1;
  const { window, world } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const got = [];
  for (const name of ['shell:stdout', 'shell:exit']) {
    await window.__VEMO_HOST__.event.listen(name, (e) => got.push([e.event, e.payload]));
  }
  // Lengths as the host writes them: UTF-16 units, so the astral character counts two.
  const record = (name, payload) => `${name.length}:${payload.length}:${name}${payload}`;
  const text = [
    record('shell:stdout', JSON.stringify('caf\u00e9 \u{1F600} 1:2:3\n')),
    record('menu:other', '1'),
    record('shell:stdout', JSON.stringify('')),
    record('shell:exit', '0'),
  ].join('');
  world.__vemoDeliverAll(text);
  assert.deepEqual(got, [['shell:stdout', 'caf\u00e9 \u{1F600} 1:2:3\n'], ['shell:stdout', ''], ['shell:exit', 0]]);
  // A record that does not read ends the batch; what came before it is delivered.
  got.length = 0;
  world.__vemoDeliverAll(record('shell:exit', '1') + '5:99:short' + record('shell:exit', '2'));
  world.__vemoDeliverAll(record('shell:exit', '3') + 'no header');
  world.__vemoDeliverAll(42);
  assert.deepEqual(got, [['shell:exit', 1], ['shell:exit', 3]]);
  // A long batch comes in parts, cut anywhere, and is delivered once whole.
  got.length = 0;
  const whole = record('shell:stdout', '"caf\u00e9"') + record('shell:exit', '4');
  world.__vemoDeliverAll(whole.slice(0, 5), 1, 7, 0);
  world.__vemoDeliverAll(whole.slice(5, 17), 1, 7, 1);
  assert.deepEqual(got, [], 'a part was delivered before the batch was whole');
  world.__vemoDeliverAll(whole.slice(17), 0, 7, 2);
  assert.deepEqual(got, [['shell:stdout', 'caf\u00e9'], ['shell:exit', 4]]);
  assert.equal(window.__vemoDeliverAll, undefined, 'the entry exists in the channel world only');
});

test('only the parts of the batch being gathered are joined', async () => {
  let next = 1;
  const { window, world } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const got = [];
  for (const name of ['menu:help', 'shell:stdout']) {
    await window.__VEMO_HOST__.event.listen(name, (e) => got.push([e.event, e.payload]));
  }
  // The tail of a batch cut for the document before: zeros and then what
  // reads as a record wherever the cut falls.
  const forged = '0'.repeat(40) + '9:4:menu:helpnull';
  const payload = JSON.stringify(forged);
  const old = `12:${payload.length}:shell:stdout${payload}`;
  const record = '12:4:shell:stdout"ok"';
  const rows = [
    // [what the page is given, what it delivers]
    [[[old.slice(20, 60), 1, 3, 1], [old.slice(60), 0, 3, 2]], []],
    [[[old.slice(0, 20), 1, 3, 0], [old.slice(20, 60), 1, 4, 1], [old.slice(60), 0, 4, 2]], []],
    [[[old.slice(0, 20), 1, 3, 0], [old.slice(40), 0, 3, 2]], []],
    [[[old.slice(0, 20), 1, 3, 0], [record, 0, 5, 0]], [['shell:stdout', 'ok']]],
    [[[old.slice(0, 20), 1, 3, 0], [old.slice(20), 0, 3, 1]], [['shell:stdout', forged]]],
  ];
  for (const [calls, delivered] of rows) {
    got.length = 0;
    for (const args of calls) world.__vemoDeliverAll(...args);
    assert.deepEqual(got, delivered, JSON.stringify(calls.map((c) => c.slice(1))));
  }
});

test('a string given as its text reaches the listeners as it is, by its own name', async () => {
  let next = 1;
  const { window, world } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const got = [];
  for (const name of ['shell:stdout', 'shell:stderr', 'shell:exit']) {
    await window.__VEMO_HOST__.event.listen(name, (e) => got.push([e.event, e.id, e.payload]));
  }
  const json = (name, payload) => `${name.length}:${payload.length}:${name}${payload}`;
  const text = (name, payload) => `${name.length}:${payload.length}"${name}${payload}`;
  // Quotes, backslashes, control characters, an astral character and what
  // looks like a record of its own: nothing in a text is read as framing.
  const odd = 'a "q" \\ \\u0041\n\t\u0000 \u{1F600} 12:3:x 4:1"y';
  world.__vemoDeliverAll(
    [
      text('shell:stdout', odd),
      text('shell:stderr', 'err'), // a name of the same length as the one before
      text('shell:stdout', ''),
      json('shell:stdout', JSON.stringify('as JSON')),
      text('shell:stdout', '"quoted"'),
      json('shell:exit', '0'),
    ].join(''),
  );
  assert.deepEqual(got, [
    ['shell:stdout', 1, odd],
    ['shell:stderr', 2, 'err'],
    ['shell:stdout', 1, ''],
    ['shell:stdout', 1, 'as JSON'],
    ['shell:stdout', 1, '"quoted"'],
    ['shell:exit', 3, 0],
  ]);
  // Any other mark, or a text that runs past the end, ends the batch there.
  got.length = 0;
  world.__vemoDeliverAll(text('shell:exit', '1') + '12:3;shell:stdoutabc' + text('shell:exit', '2'));
  world.__vemoDeliverAll(text('shell:stderr', 'ok') + '12:9"shell:stderrshort');
  world.__vemoDeliverAll('12"3:shell:stdoutabc');
  assert.deepEqual(got, [['shell:exit', 3, '1'], ['shell:stderr', 2, 'ok']]);
});

test('an unlistened handler gets nothing more while the others of its event still do', async () => {
  let next = 1;
  const { window, world } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, next++] : [true, null]));
  const got = [];
  const stopFirst = await window.__VEMO_HOST__.event.listen('shell:stdout', (e) => got.push(['first', e.payload]));
  const stopSecond = await window.__VEMO_HOST__.event.listen('shell:stdout', (e) => got.push(['second', e.payload]));
  world.__vemoDeliverAll('12:1"shell:stdouta');
  await stopFirst();
  world.__vemoDeliverAll('12:1"shell:stdoutb');
  await stopSecond();
  world.__vemoDeliverAll('12:1"shell:stdoutc');
  // Listening again after every handler of the event went.
  await window.__VEMO_HOST__.event.listen('shell:stdout', (e) => got.push(['third', e.payload]));
  world.__vemoDeliverAll('12:1"shell:stdoutd');
  assert.deepEqual(got, [['first', 'a'], ['second', 'a'], ['second', 'b'], ['third', 'd']]);
});

test('long messages go one after another, in the order of the calls around them', async () => {
  // A host that takes a part on a later turn, and keeps what it is given in
  // the order the messages come whole.
  const arrived = [];
  const open = new Map();
  let mostOpen = 0;
  const settle = () => new Promise((r) => setImmediate(r));
  const handle = (text) => {
    const msg = JSON.parse(text);
    arrived.push(msg.args.k);
    return JSON.stringify([true, msg.args.k]);
  };
  const parts = async (part) => {
    const [id, index, count] = part.split(' ', 3);
    const body = part.slice(id.length + index.length + count.length + 3);
    open.set(id, (open.get(id) ?? '') + body);
    mostOpen = Math.max(mostOpen, open.size);
    let reply = '';
    if (+index + 1 === +count) {
      reply = handle(open.get(id));
      open.delete(id);
    }
    await settle();
    return reply;
  };
  const { window } = page((m) => handle(JSON.stringify(m)), undefined, { parts });
  const core = window.__VEMO_HOST__.core;
  const big = 'x'.repeat(300000);
  const calls = [];
  for (let i = 0; i < 6; i++) {
    calls.push(core.invoke('cache_put', { k: `big${i}`, value: big }));
    calls.push(core.invoke('cache_put', { k: `small${i}`, value: 'v' }));
  }
  const replies = await Promise.all(calls);
  const order = [0, 1, 2, 3, 4, 5].flatMap((i) => [`big${i}`, `small${i}`]);
  assert.deepEqual(replies, order);
  assert.deepEqual(arrived, order, 'a message overtook a long one ahead of it');
  assert.equal(mostOpen, 1, 'long messages were open at once');
  // A refused part ends its message, and the ones behind it still go.
  const refusing = page((m) => handle(JSON.stringify(m)), undefined, {
    parts: async () => JSON.stringify([false, 'too long']),
  });
  const r = refusing.window.__VEMO_HOST__.core;
  const [a, b] = await Promise.allSettled([r.invoke('x', { k: 'a', v: big }), r.invoke('x', { k: 'b' })]);
  assert.equal(a.reason, 'too long');
  assert.equal(b.value, 'b');
});

test('an answer that comes after the message reply arrives by its number, whole or in parts', async () => {
  const { window, world } = page((m) => (m.cmd === 'held' ? `~${m.args.n}` : [true, 'now']));
  const core = window.__VEMO_HOST__.core;
  const first = core.invoke('held', { n: 41 });
  const second = core.invoke('held', { n: 42 });
  assert.equal(await core.invoke('quick'), 'now');
  await new Promise((r) => setImmediate(r));
  world.__vemoReply(42, '[true,', true, 0);
  world.__vemoReply(42, '"two"]', false, 1);
  world.__vemoReply(41, '[false,"failed"]', false, 0);
  assert.equal(await second, 'two');
  await assert.rejects(first, (e) => e === 'failed');
  // A part out of its place is dropped; a part 0 starts the answer over.
  const third = core.invoke('held', { n: 46 });
  await new Promise((r) => setImmediate(r));
  world.__vemoReply(46, '[true,"x', true, 1);
  world.__vemoReply(46, '[true,', true, 0);
  world.__vemoReply(46, '"lost', true, 2);
  world.__vemoReply(46, '[false,"gave up"]', false, 0);
  await assert.rejects(third, (e) => e === 'gave up');
  // An answer that comes before its number is known is kept for it.
  world.__vemoReply(43, '[true,3]', false);
  assert.equal(await core.invoke('held', { n: 43 }), 3);
  // An answer for no call, or of another kind, changes nothing.
  world.__vemoReply('44', '[true,4]', false);
  world.__vemoReply(45, { not: 'text' }, false);
  assert.equal(typeof window.__vemoReply, 'undefined', 'the entry exists in the channel world only');
});

test('without the channel every call is refused at once', async () => {
  const { window, sent } = page(() => [true, null], undefined, { channel: false });
  await assert.rejects(window.__VEMO_HOST__.core.invoke('get_home_dir'), (e) => e === 'the host bridge is not available');
  assert.equal(sent.length, 0);
});

test('facility scripts add nothing where there is no host object', () => {
  const { window } = page(() => [true, null], ['deep-link.js', 'log.js']);
  assert.equal(window.__VEMO_HOST__, undefined);
  const bare = page(() => [true, null], ['core.js']);
  assert.equal(bare.window.__VEMO_HOST__, undefined, 'core without the bridge');
});

test('window commands carry the size value; drag events reach onDragDropEvent', async () => {
  let id = 1;
  const { window, sent } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, id++] : [true, null]));
  const w = window.__VEMO_HOST__.window.getCurrentWindow();
  await w.setSize(new window.__VEMO_HOST__.dpi.LogicalSize(1440, 900));
  assert.deepEqual(sent.at(-1), { cmd: 'plugin:window|set_size', args: { label: 'main', value: { width: 1440, height: 900 } } });
  const drops = [];
  await w.onDragDropEvent((e) => drops.push(e.payload));
  window.__VEMO_IPC__.dispatch('vemo://drag-drop', '{"paths":["/tmp/a.pdf"],"position":{"x":1,"y":2}}');
  assert.deepEqual(plain(drops), [{ type: 'drop', paths: ['/tmp/a.pdf'], position: { x: 1, y: 2 } }]);
});

test('deep links: onOpenUrl hands over the URL list', async () => {
  const { window } = page((m) => (m.cmd === 'plugin:event|listen' ? [true, 1] : [true, 'vemo://workspace/acme']));
  const urls = [];
  await window.__VEMO_HOST__.deepLink.onOpenUrl((u) => urls.push(u));
  window.__VEMO_IPC__.dispatch('deep-link://new-url', '["vemo://workspace/acme"]');
  assert.deepEqual(plain(urls), [['vemo://workspace/acme']]);
  assert.deepEqual(plain(await window.__VEMO_HOST__.deepLink.getCurrent()), ['vemo://workspace/acme']);
});
