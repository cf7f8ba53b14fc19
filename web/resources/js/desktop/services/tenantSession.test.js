import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { reactive, nextTick } from 'vue';
import { initTenantSession } from './tenantSession.js';
import { noteTlsFailure } from './certificateTrust.js';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';

// A tenant store stand-in with the members the bring-up uses.
function fakeTenant({ prepareThrows = false, tenantRecord = { id: 'acme.test' } } = {}) {
  const t = reactive({
    token: null,
    user: null,
    calls: [],
    get isAuthorised() {
      return !!this.token;
    },
    prepareForNewSession() {
      t.calls.push('prepare');
      if (prepareThrows) throw new Error('stale');
    },
    setToken(token) {
      t.calls.push('setToken');
      t.token = token;
    },
    async fetchTenant() {
      t.calls.push('fetchTenant');
      return tenantRecord;
    },
    setUser(user) {
      t.calls.push(['setUser', user && user.id]);
      t.user = user;
    },
    subscribeUserChannel() {
      t.calls.push('subscribe');
    },
    logout() {
      t.calls.push('logout');
      t.token = null;
    },
  });
  return t;
}

function fakeClient({ user = { status: 200, data: { data: { id: 7 } } }, init = { status: 200, data: {} } } = {}) {
  const reply = (r) =>
    r.status < 400
      ? Promise.resolve({ data: r.data })
      : Promise.reject(Object.assign(new Error('Request failed'), { response: { status: r.status, data: r.data } }));
  return {
    defaults: { baseURL: 'https://acme.example' },
    get: vi.fn((p) => (p === '/api/user' ? reply(user) : Promise.reject(new Error('unexpected')))),
    post: vi.fn((p) => (p === '/api/init' ? reply(init) : Promise.reject(new Error('unexpected')))),
  };
}

// The explorer store's bootstrap, sent through the same fake client.
function fakeExplorer(client) {
  return { initialize: vi.fn(() => client.post('/api/init').then((r) => r.data)) };
}

function run({
  tenant,
  client,
  explorer = fakeExplorer(client),
  onAuthRefused,
  desktop = {
    activeWorkspace: { id: 'acme.example', domain: 'acme.example', token: 'tok' },
    signOut: vi.fn(async () => {}),
  },
}) {
  const ui = { ready: false, error: '', reason: undefined, signedOut: 0 };
  const session = { started: false, ready: false, stopWatch: null };
  const p = initTenantSession({
    desktop,
    tenant,
    explorer,
    session,
    client,
    onAuthRefused,
    setReady: (v) => {
      ui.ready = v;
    },
    setError: (v) => {
      ui.error = v;
    },
    setReason: (v) => {
      ui.reason = v;
    },
    onSignedOut: async () => {
      ui.signedOut += 1;
    },
  });
  return { ui, session, desktop, done: p };
}

let logs;
let logged;
beforeEach(() => {
  installFakeHost(window);
  logs = [];
  logged = [];
  for (const level of ['warn', 'error'])
    vi.spyOn(console, level).mockImplementation((...a) => {
      logs.push([level, ...a.map(String)].join(' '));
      logged.push([level, ...a]);
    });
  delete window.__sector__;
  window.Echo = null;
  window.initEchoRuntime = vi.fn((settings) => {
    window.Echo = { settings };
  });
  localStorage.clear();
});
afterEach(() => {
  removeFakeHost(window);
  vi.restoreAllMocks();
  delete window.initEchoRuntime;
  window.Echo = null;
});

test.each([
  {
    name: 'a session with realtime and branding comes up',
    client: { init: { status: 200, data: { reverb: { key: 'k', host: '127.0.0.1' } } } },
    tenant: { tenantRecord: { id: 'acme.test', sector_meta: { portal: 'acme', primary_color: '#123456' } } },
    ready: true,
    echo: true,
    sector: { portal: 'acme', primary_color: '#123456' },
  },
  {
    name: 'a new sector_meta wins over the stored branding, which keeps its other fields',
    sectorBefore: { portal: 'old', logo_url: '/logo.png', primary_color: '#000000' },
    tenant: { tenantRecord: { id: 'acme.test', sector_meta: { portal: 'acme', primary_color: '#123456' } } },
    ready: true,
    echo: false,
    sector: { portal: 'acme', logo_url: '/logo.png', primary_color: '#123456' },
  },
  {
    name: 'a failed bootstrap leaves realtime off and still shows the app',
    client: { init: { status: 500, data: {} } },
    ready: true,
    echo: false,
    log: 'warn No reverb config from /api/init — WebSockets disabled',
  },
  {
    name: 'a user reply without data but with an id is taken as the user',
    client: { user: { status: 200, data: { id: 9 } } },
    ready: true,
    echo: false,
    user: 9,
  },
  {
    name: 'a failing user request fails with status, message and base URL',
    client: { user: { status: 500, data: { message: 'Server Error' } } },
    ready: false,
    echo: false,
    error: '500: Server Error → https://acme.example',
  },
  {
    name: 'a throwing prepareForNewSession is only a warning',
    tenant: { prepareThrows: true },
    ready: true,
    echo: false,
    log: 'warn prepareForNewSession non-fatal error: Error: stale',
  },
])('$name', async (c) => {
  if (c.sectorBefore) {
    window.__sector__ = { ...c.sectorBefore };
    localStorage.setItem('vemo_sector_meta', JSON.stringify(c.sectorBefore));
  }
  const tenant = fakeTenant(c.tenant);
  const { ui, done } = run({ tenant, client: fakeClient(c.client) });
  await done;
  expect(ui.ready).toBe(c.ready);
  expect(!!window.Echo).toBe(c.echo);
  if (c.sector) {
    expect(window.__sector__).toEqual(c.sector);
    expect(JSON.parse(localStorage.getItem('vemo_sector_meta'))).toEqual(c.sector);
  }
  if (c.user) expect(tenant.user.id).toBe(c.user);
  if (c.error) {
    expect(ui.error).toBe(c.error);
    // The log carries the error itself (its stack and response), not the composed text.
    const entry = logged.find(([level, first]) => level === 'error' && first === 'Failed to init tenant workspace:');
    expect(entry[2]).toBeInstanceOf(Error);
    expect(entry[2].response.status).toBe(500);
  }
  if (c.log) expect(logs).toContain(c.log);
  const menu = window.__VEMO_FAKE__.callsOf('set_menu_visible');
  expect(menu).toEqual(c.ready ? [{ name: 'set_menu_visible', args: { visible: true } }] : []);
});

// A user request that fails without an answer: the page names what it knows of why.
const networkError = (code) => Object.assign(new Error('Network Error'), { code });
test.each([
  ['the host refused the certificate', networkError('ERR_NETWORK'), true, 'untrusted'],
  ['no answer, and no word of a certificate', networkError('ERR_NETWORK'), false, 'unreachable'],
  ['no answer in time, whatever was refused before', networkError('ECONNABORTED'), true, 'unreachable'],
  ['the server answered 500', null, true, null],
  ['a failure that was no request', new Error('user record unreadable'), true, null],
])('a failed bring-up tells why it failed when it can: %s', async (_name, failure, refused, reason) => {
  const client = fakeClient({ user: { status: 500, data: { message: 'Server Error' } } });
  // The host's word of a refused certificate comes while the bring-up's request fails,
  // never before the bring-up started (a word from before it is about another request).
  const refuse = () => refused && noteTlsFailure({ host: 'acme.example', port: null, reason: 'unknown-issuer' });
  if (failure) {
    client.get = vi.fn(() => {
      refuse();
      return Promise.reject(failure);
    });
  } else {
    refuse();
  }
  const { ui, done } = run({ tenant: fakeTenant(), client });
  await done;
  expect(ui.ready).toBe(false);
  expect(ui.error).not.toBe('');
  expect(ui.reason).toBe(reason);
});

test('without a token the bring-up fails naming the workspace', async () => {
  const { ui, done } = run({
    tenant: fakeTenant(),
    client: fakeClient(),
    desktop: { activeWorkspace: { id: 'a', domain: 'a.example' } },
  });
  await done;
  expect(ui.error).toBe('No token in active workspace (id=a, domain=a.example) → https://acme.example');
});

test('Retry runs the whole bring-up again, including prepareForNewSession', async () => {
  const tenant = fakeTenant();
  const client = fakeClient({ user: { status: 500, data: {} } });
  const first = run({ tenant, client });
  await first.done;
  expect(first.ui.ready).toBe(false);
  client.get.mockImplementation(() => Promise.resolve({ data: { data: { id: 7 } } }));
  const second = run({ tenant, client });
  await second.done;
  expect(second.ui.ready).toBe(true);
  expect(tenant.calls.filter((x) => x === 'prepare')).toHaveLength(2);
});

test('losing the tenant session signs out once and leaves for the connect screen', async () => {
  const tenant = fakeTenant();
  const { ui, desktop, session, done } = run({ tenant, client: fakeClient() });
  await done;
  tenant.token = null;
  await nextTick();
  await vi.waitFor(() => expect(ui.signedOut).toBe(1));
  expect(desktop.signOut).toHaveBeenCalledTimes(1);
  expect(tenant.calls).toContain('logout');
  expect(session.started).toBe(false);
  expect(window.__VEMO_FAKE__.callsOf('set_menu_visible').map((c) => c.args.visible)).toEqual([true, false]);
  tenant.token = 'again';
  await nextTick();
  tenant.token = null;
  await nextTick();
  expect(desktop.signOut).toHaveBeenCalledTimes(1);
  session.stopWatch();
});

// The tenant application starts its own calls as soon as it is shown; one refused
// before the host has put the menu up still ends the session.
test('a session lost while the menu is still being put up signs out', async () => {
  const core = window.__VEMO_HOST__.core;
  const answer = core.invoke.bind(core);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  core.invoke = (name, args) =>
    name === 'set_menu_visible' && args.visible ? held.then(() => answer(name, args)) : answer(name, args);
  const tenant = fakeTenant();
  const { ui, desktop, session, done } = run({ tenant, client: fakeClient() });
  await vi.waitFor(() => expect(ui.ready).toBe(true));
  tenant.token = null;
  await nextTick();
  release();
  await done;
  await vi.waitFor(() => expect(ui.signedOut).toBe(1));
  expect(desktop.signOut).toHaveBeenCalledTimes(1);
  session.stopWatch();
  session.stopToken();
});

test.each([
  { name: 'a refused token (401) goes back to sign-in', status: 401, refused: true },
  { name: 'a forbidden session (403) goes back to sign-in', status: 403, refused: true },
  { name: 'a server error stays on the failure state', status: 500, refused: false },
])('$name', async (c) => {
  const refused = [];
  const { ui, done } = run({
    tenant: fakeTenant(),
    client: fakeClient({ user: { status: c.status, data: { message: 'No' } } }),
    onAuthRefused: async (record) => refused.push(record.id),
  });
  await done;
  expect(ui.ready).toBe(false);
  expect(ui.error).toBe(`${c.status}: No → https://acme.example`);
  expect(refused).toEqual(c.refused ? ['acme.example'] : []);
});

test('the bootstrap is the explorer store: its reply starts realtime, its failure is no failure', async () => {
  const client = fakeClient();
  const explorer = { initialize: vi.fn(async () => ({ reverb: { key: 'k', host: '127.0.0.1' } })) };
  const first = run({ tenant: fakeTenant(), client, explorer });
  await first.done;
  expect(explorer.initialize).toHaveBeenCalledTimes(1);
  expect(client.post).not.toHaveBeenCalled();
  expect(window.Echo).toEqual({ settings: { key: 'k', host: '127.0.0.1' } });

  window.Echo = null;
  const failing = { initialize: vi.fn(async () => Promise.reject(new Error('down'))) };
  const second = run({ tenant: fakeTenant(), client, explorer: failing });
  await second.done;
  expect(second.ui.ready).toBe(true);
  expect(window.Echo).toBeNull();
});

test('a token refreshed by the workspace store is the session token from then on', async () => {
  const tenant = fakeTenant();
  const desktop = reactive({
    activeWorkspace: { id: 'acme.example', domain: 'acme.example', token: 'tok' },
    signOut: vi.fn(async () => {}),
  });
  const { session, done } = run({ tenant, client: fakeClient(), desktop });
  await done;
  expect(tenant.token).toBe('tok');
  desktop.activeWorkspace = { ...desktop.activeWorkspace, token: 'renewed' };
  await nextTick();
  expect(tenant.token).toBe('renewed');
  expect(desktop.signOut).not.toHaveBeenCalled();
  session.stopWatch();
  session.stopToken();
});
