import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createApp, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import piniaPluginPersistedstate from 'pinia-plugin-persistedstate';
import { useDesktopStore } from './desktop.js';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';
import { forgetTenantConfig } from '../services/workspaceProbe.js';
import { resetTlsFailuresForTests, TLS_FAILURE_EVENT } from '../services/certificateTrust.js';

beforeEach(() => {
  forgetTenantConfig();
  resetTlsFailuresForTests();
  localStorage.clear();
  const pinia = createPinia();
  pinia.use(piniaPluginPersistedstate);
  createApp({}).use(pinia);
  setActivePinia(pinia);
});
afterEach(() => {
  removeFakeHost(window);
  vi.restoreAllMocks();
});

test('boot records the system information and ends booting', async () => {
  installFakeHost(window, { answers: { get_system_info: { os: 'linux', arch: 'x86_64' } } });
  const store = useDesktopStore();
  expect(store.isBooting).toBe(true);
  await store.boot();
  expect(store.systemInfo).toEqual({ os: 'linux', arch: 'x86_64' });
  expect(store.isBooting).toBe(false);
  expect(store.isConnected).toBe(false);
});

// The first screen waits for the boot: its reads must not wait for one another, and
// still take effect in their order.
test('boot sends its reads at once and applies them in order', async () => {
  const fake = installFakeHost(window, {
    answers: { get_system_info: { os: 'linux' } },
    stores: { [WORKSPACES_FILE]: { workspaces: [ACME] } },
  });
  const core = window.__VEMO_HOST__.core;
  const answer = core.invoke.bind(core);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  core.invoke = (name, args) => (name === 'get_system_info' ? held.then(() => answer(name, args)) : answer(name, args));
  const store = useDesktopStore();
  const booted = store.boot();
  await vi.waitFor(() => expect(fake.callsOf('plugin:store|get').map((c) => c.args.key)).toHaveLength(2));
  expect(store.systemInfo).toBeNull();
  expect(store.workspaces).toEqual([]);
  release();
  await booted;
  expect(store.systemInfo).toEqual({ os: 'linux' });
  expect(store.workspaces).toEqual([ACME]);
  expect(store.isBooting).toBe(false);
});

test('a failing host still ends booting and logs the error', async () => {
  installFakeHost(window, { answers: { get_system_info: { __error: 'Command get_system_info not allowed by ACL' } } });
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const store = useDesktopStore();
  await store.boot();
  expect(store.isBooting).toBe(false);
  expect(error).toHaveBeenCalledWith('Desktop boot error:', 'Command get_system_info not allowed by ACL');
});

test('only the language is kept in local storage, and it is restored', async () => {
  localStorage.setItem('desktop', '{"language":"de-DE","isBooting":false}');
  const store = useDesktopStore();
  expect(store.language).toBe('de-DE');
  expect(store.isBooting).toBe(true);
  store.$patch({ systemInfo: { os: 'linux' }, language: 'fr-FR' });
  await nextTick();
  expect(JSON.parse(localStorage.getItem('desktop'))).toEqual({ language: 'fr-FR' });
});

// ---- workspaces, tokens and the refresh handler -------------------------------------
import axios, { AxiosError } from 'axios';
import { LOGOUT_TIMEOUT, setRequestClient, WORKSPACES_FILE } from './desktop.js';
import globalAxios from '../../tenant/http/globalAxios.js';
import { pageControl } from '../pageControl.js';

const ACME = { id: 'acme.example', domain: 'acme.example', name: 'Acme', protocol: 'https', addedAt: 1 };

// A request client whose adapter answers from `script` (method + url -> list of
// replies taken in turn) and logs each request with its Authorization header.
function scriptedClient(script) {
  const log = [];
  const client = axios.create();
  client.defaults.adapter = async (config) => {
    const url = new URL(config.url, config.baseURL || 'http://page.invalid').toString();
    const auth = config.headers.get ? config.headers.get('Authorization') : config.headers.Authorization;
    const key = `${config.method.toUpperCase()} ${url}`;
    log.push({ key, auth: auth || null });
    const queue = script[key] || [];
    const next = queue.length > 1 ? queue.shift() : queue[0];
    if (!next) throw new AxiosError('Network Error', 'ERR_NETWORK', config);
    if (next.tlsRefused) {
      // The host's word on the refused certificate travels apart from the failure.
      setTimeout(() => window.__VEMO_FAKE__.emit(TLS_FAILURE_EVENT, next.tlsRefused), 50);
      throw new AxiosError('Network Error', 'ERR_NETWORK', config);
    }
    if (next.delay) await new Promise((resolve) => setTimeout(resolve, next.delay));
    if (next.hang) {
      // A server that accepts and never answers: only the request's own limit ends it.
      await new Promise((_resolve, reject) => {
        if (config.timeout) setTimeout(() => reject(new AxiosError('timeout', 'ECONNABORTED', config)), config.timeout);
      });
    }
    const response = { data: next.data ?? {}, status: next.status, statusText: '', headers: {}, config };
    if (next.status >= 400) throw new AxiosError(`status ${next.status}`, 'ERR_BAD_REQUEST', config, null, response);
    return response;
  };
  return { client, log };
}

// The workspaces the page named the one to reconnect, in order.
function lastActiveWrites(fake) {
  return fake
    .callsOf('plugin:store|set')
    .filter((c) => c.args.key === 'lastActiveWorkspace')
    .map((c) => c.args.value);
}

async function connectedStore(script, { tokens = { [ACME.id]: 'old' }, answers = {} } = {}) {
  const fake = installFakeHost(window, { answers, stores: { [WORKSPACES_FILE]: { workspaces: [ACME], tokens } } });
  const { client, log } = scriptedClient(script);
  setRequestClient(client);
  const store = useDesktopStore();
  store.workspaces = [ACME];
  await store.connectWorkspace(ACME.id);
  return { store, client, log, fake };
}

afterEach(() => setRequestClient(globalAxios));

const U = 'GET https://acme.example/api/user';
const R = 'POST https://acme.example/api/auth/desktop-refresh';
const refreshCases = [
  {
    name: 'a 401 is refreshed once and retried with the new token',
    script: {
      [U]: [
        { status: 401, data: { n: 1 } },
        { status: 200, data: { id: 1 } },
      ],
      [R]: [{ status: 200, data: { token: 'new' } }],
    },
    outcome: { ok: true },
    log: [
      [U, 'Bearer old'],
      [R, 'Bearer old'],
      [U, 'Bearer new'],
    ],
    storedToken: 'new',
    connected: true,
  },
  {
    name: 'a retried request that fails again reaches the caller with the second error',
    script: {
      [U]: [
        { status: 401, data: { n: 1 } },
        { status: 401, data: { n: 2 } },
      ],
      [R]: [{ status: 200, data: { token: 'new' } }],
    },
    outcome: { status: 401, n: 2 },
    log: [
      [U, 'Bearer old'],
      [R, 'Bearer old'],
      [U, 'Bearer new'],
    ],
    storedToken: 'new',
    connected: true,
  },
  {
    name: 'a refused refresh disconnects and the caller gets the first 401',
    script: { [U]: [{ status: 401, data: { n: 1 } }], [R]: [{ status: 401, data: { n: 9 } }] },
    outcome: { status: 401, n: 1 },
    log: [
      [U, 'Bearer old'],
      [R, 'Bearer old'],
    ],
    storedToken: 'old',
    connected: false,
  },
  {
    name: 'a refresh reply without a token counts as a failed refresh',
    script: { [U]: [{ status: 401, data: { n: 1 } }], [R]: [{ status: 200, data: {} }] },
    outcome: { status: 401, n: 1 },
    log: [
      [U, 'Bearer old'],
      [R, 'Bearer old'],
    ],
    storedToken: 'old',
    connected: false,
  },
  {
    name: 'other errors pass through without a refresh',
    script: { [U]: [{ status: 500, data: { n: 5 } }] },
    outcome: { status: 500, n: 5 },
    log: [[U, 'Bearer old']],
    storedToken: 'old',
    connected: true,
  },
];

test.each(refreshCases)('refresh handler: $name', async (c) => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { store, client, log, fake } = await connectedStore(c.script);
  let outcome;
  try {
    await client.get('/api/user');
    outcome = { ok: true };
  } catch (err) {
    outcome = { status: err.response.status, n: err.response.data.n };
  }
  expect(outcome).toEqual(c.outcome);
  expect(log.map((l) => [l.key, l.auth])).toEqual(c.log);
  expect(fake.storeFile(WORKSPACES_FILE).tokens[ACME.id]).toBe(c.storedToken);
  expect(store.isConnected).toBe(c.connected);
  if (c.connected) expect(client.defaults.headers.common.Authorization).toBe(`Bearer ${c.storedToken}`);
  else expect(client.defaults.headers.common.Authorization).toBeUndefined();
});

test('the bearer token and the refresh stay with the workspace origin', async () => {
  const other = 'GET https://other.example/data';
  const { client, log } = await connectedStore({ [other]: [{ status: 401 }] });
  await expect(client.get('https://other.example/data')).rejects.toThrow();
  await expect(client.get('/local', { baseURL: '' })).rejects.toThrow();
  expect(log).toEqual([
    { key: other, auth: null },
    { key: 'GET http://page.invalid/local', auth: null },
  ]);
});

test('connectWorkspace: unknown id and missing token fail and change nothing', async () => {
  installFakeHost(window, { stores: { [WORKSPACES_FILE]: { workspaces: [ACME], tokens: {} } } });
  const { client } = scriptedClient({});
  setRequestClient(client);
  const store = useDesktopStore();
  store.workspaces = [ACME];
  await expect(store.connectWorkspace('nope.example')).rejects.toThrow('Workspace not found: nope.example');
  await expect(store.connectWorkspace(ACME.id)).rejects.toThrow('No auth token found — please reconnect');
  expect(store.activeWorkspace).toBeNull();
  expect(client.defaults.baseURL).toBeUndefined();
});

test('boot: a removed last workspace is logged and leaves the shell disconnected', async () => {
  installFakeHost(window, {
    answers: { get_system_info: {} },
    stores: { [WORKSPACES_FILE]: { workspaces: [], lastActiveWorkspace: 'gone.example' } },
  });
  setRequestClient(scriptedClient({}).client);
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const store = useDesktopStore();
  await store.boot();
  expect(store.isBooting).toBe(false);
  expect(store.isConnected).toBe(false);
  expect(error).toHaveBeenCalledWith(
    'Desktop boot error:',
    expect.objectContaining({ message: 'Workspace not found: gone.example' }),
  );
});

test('signOut without a network still forgets the token and the last workspace, and reloads', async () => {
  const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
  const { store, fake } = await connectedStore({});
  localStorage.setItem('vemo_sector_meta', '{}');
  window.__sector__ = { portal: 'x' };
  await store.signOut();
  const file = fake.storeFile(WORKSPACES_FILE);
  expect(file.tokens).toEqual({});
  expect(file.lastActiveWorkspace).toBeUndefined();
  expect(file.workspaces).toEqual([ACME]);
  expect(localStorage.getItem('vemo_sector_meta')).toBeNull();
  expect(window.__sector__).toBeUndefined();
  expect(store.isConnected).toBe(false);
  expect(reload).toHaveBeenCalledTimes(1);
});

// What the sign-in of a confirmed link does (save, then connect): every state the
// file is saved in that holds the new token also names the workspace to reconnect, so
// a crash after any save cannot leave the next start on the connect screen.
test('a sign-in saves its token and the last workspace in one write', async () => {
  const OTHER = { ...ACME, id: 'other.example', domain: 'other.example' };
  const fake = installFakeHost(window, {
    stores: { [WORKSPACES_FILE]: { workspaces: [OTHER], tokens: { [OTHER.id]: 'o' } } },
  });
  const core = window.__VEMO_HOST__.core;
  const answer = core.invoke.bind(core);
  const saved = [];
  core.invoke = (name, args) => {
    if (name === 'plugin:store|save') saved.push(fake.storeFile(WORKSPACES_FILE));
    return answer(name, args);
  };
  setRequestClient(scriptedClient({}).client);
  const store = useDesktopStore();
  store.workspaces = [OTHER];
  await store.saveWorkspace(ACME, 'tok');
  expect(saved).toHaveLength(1);
  await store.connectWorkspace(ACME.id, 'tok');
  const withToken = saved.filter((f) => f.tokens && f.tokens[ACME.id] === 'tok');
  expect(withToken.length).toBeGreaterThan(0);
  for (const f of withToken) {
    expect(f.lastActiveWorkspace).toBe(ACME.id);
    expect(f.workspaces).toEqual([OTHER, ACME]);
    expect(f.tokens).toEqual({ [OTHER.id]: 'o', [ACME.id]: 'tok' });
  }
  expect(store.activeWorkspace).toMatchObject({ id: ACME.id, token: 'tok' });
});

test('disconnect keeps the token; removing another workspace keeps the connection', async () => {
  const OTHER = { ...ACME, id: 'other.example', domain: 'other.example' };
  const { store, fake } = await connectedStore({}, { tokens: { [ACME.id]: 'old', [OTHER.id]: 'o' } });
  store.workspaces = [ACME, OTHER];
  await store.removeWorkspace(OTHER.id);
  expect(store.isConnected).toBe(true);
  expect(fake.storeFile(WORKSPACES_FILE)).toMatchObject({ workspaces: [ACME], tokens: { [ACME.id]: 'old' } });
  await store.disconnect();
  expect(fake.storeFile(WORKSPACES_FILE)).toMatchObject({ tokens: { [ACME.id]: 'old' }, lastActiveWorkspace: ACME.id });
});

test('a failing window step is logged and skips the rest', async () => {
  const fake = installFakeHost(window, { answers: { 'plugin:window|set_size': { __error: 'no window' } } });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  await useDesktopStore().expandWindow();
  expect(fake.calls.map((c) => c.name)).toEqual(['plugin:window|set_min_size', 'plugin:window|set_size']);
  expect(warn).toHaveBeenCalledWith('Window resize failed:', 'no window');
});

test('a refreshed token that cannot be saved is logged and still used', async () => {
  const { store, client } = await connectedStore({}, { answers: {} });
  window.__VEMO_FAKE__.setAnswer('plugin:store|save', { __error: 'disk full' });
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  await store.refreshToken(ACME.id, 'fresh');
  expect(error).toHaveBeenCalledWith('Failed to persist refreshed token:', 'disk full');
  expect(store.activeWorkspace.token).toBe('fresh');
  expect(client.defaults.headers.common.Authorization).toBe('Bearer fresh');
});

// The packaged tenant configuration is read with fetch; no test reaches the network.
let tenantConfig = null;
beforeEach(() => {
  tenantConfig = null;
  vi.stubGlobal(
    'fetch',
    vi.fn(async () =>
      tenantConfig ? { ok: true, json: async () => tenantConfig } : { ok: false, json: async () => ({}) },
    ),
  );
});
afterEach(() => vi.unstubAllGlobals());

test.each([
  { name: 'no pin reconnects', config: null, connected: true },
  { name: 'a matching pin reconnects', config: { domain: ACME.id }, connected: true },
  { name: 'a different pin stays on the connect screen', config: { domain: 'pinned.example' }, connected: false },
  {
    name: 'a pin by tenant and host that matches reconnects',
    config: { tenant: 'acme', host: 'example' },
    connected: true,
  },
  {
    name: 'a different pin by tenant and host stays on the connect screen',
    config: { tenant: 'pinned', host: 'example' },
    connected: false,
  },
  { name: 'a generic build pins nothing', config: { generic: true, domain: 'pinned.example' }, connected: true },
])('boot with a saved last workspace: $name', async (c) => {
  tenantConfig = c.config;
  const fake = installFakeHost(window, {
    answers: { get_system_info: {} },
    stores: { [WORKSPACES_FILE]: { workspaces: [ACME], tokens: { [ACME.id]: 'old' }, lastActiveWorkspace: ACME.id } },
  });
  const { client, log } = scriptedClient({ [U]: [{ status: 200, data: { id: 1 } }] });
  setRequestClient(client);
  const store = useDesktopStore();
  await store.boot();
  expect(store.isConnected).toBe(c.connected);
  expect(log.length).toBe(c.connected ? 1 : 0);
  if (c.connected) expect(log[0]).toEqual({ key: U, auth: 'Bearer old' });
  // The host's log reads this write as the connect: once, after the check.
  expect(lastActiveWrites(fake)).toEqual(c.connected ? [ACME.id] : []);
});

test('requests that fail with 401 at the same time share one refresh and are all retried', async () => {
  const paths = ['/api/user', '/api/tenant', '/api/init'];
  const script = { [R]: [{ status: 200, data: { token: 'new' } }] };
  for (const p of paths) {
    script[`GET https://acme.example${p}`] = [{ status: 401 }, { status: 200, data: { p } }];
  }
  const { store, client, log, fake } = await connectedStore(script);
  const replies = await Promise.all(paths.map((p) => client.get(p)));
  expect(replies.map((r) => r.data.p)).toEqual(paths);
  expect(log.filter((l) => l.key === R)).toEqual([{ key: R, auth: 'Bearer old' }]);
  const retries = log.filter((l) => l.key !== R).slice(paths.length);
  expect(retries.map((l) => l.auth)).toEqual(['Bearer new', 'Bearer new', 'Bearer new']);
  expect(fake.storeFile(WORKSPACES_FILE).tokens[ACME.id]).toBe('new');
  expect(store.isConnected).toBe(true);

  // A request that was sent with the old token and fails later needs no second refresh.
  script[U] = [{ status: 401 }, { status: 200, data: { late: true } }];
  const late = await client.get('/api/user', { headers: { Authorization: 'Bearer old' } });
  expect(late.data).toEqual({ late: true });
  expect(log.filter((l) => l.key === R)).toHaveLength(1);
  expect(log.at(-1)).toEqual({ key: U, auth: 'Bearer new' });
});

test('a refused shared refresh disconnects once and every caller gets its own 401', async () => {
  const script = {
    [R]: [{ status: 401 }],
    [U]: [{ status: 401, data: { n: 1 } }],
    'GET https://acme.example/api/tenant': [{ status: 401, data: { n: 2 } }],
  };
  const { store, client, log } = await connectedStore(script);
  const compact = vi.spyOn(store, 'compactWindow');
  const outcomes = await Promise.all(
    ['/api/user', '/api/tenant'].map((p) => client.get(p).catch((err) => err.response.data.n)),
  );
  expect(outcomes).toEqual([1, 2]);
  expect(log.filter((l) => l.key === R)).toHaveLength(1);
  expect(compact).toHaveBeenCalledTimes(1);
  expect(store.isConnected).toBe(false);
});

test('sign-out against a server that never answers the logout does not wait for it', async () => {
  const { store, fake, log } = await connectedStore({ 'POST https://acme.example/api/logout': [{ hang: true }] });
  let atReload = null;
  const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {
    atReload = { file: fake.storeFile(WORKSPACES_FILE), connected: store.isConnected, at: Date.now() };
  });
  const started = Date.now();
  await store.signOut();
  expect(reload).toHaveBeenCalledTimes(1);
  // Forgotten and disconnected before the reload, which waits at most its short grace.
  expect(atReload.file.tokens).toEqual({});
  expect(atReload.file.lastActiveWorkspace).toBeUndefined();
  expect(atReload.connected).toBe(false);
  expect(atReload.at - started).toBeLessThan(LOGOUT_TIMEOUT - 500);
  // The server was still told, with the session's token, to the workspace.
  expect(log.filter((r) => r.key === 'POST https://acme.example/api/logout')).toEqual([
    { key: 'POST https://acme.example/api/logout', auth: 'Bearer old' },
  ]);
});

test('a refresh answered after the sign-out began does not store its token again', async () => {
  vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
  const { store, client, fake, log } = await connectedStore({
    [U]: [{ status: 401 }, { status: 200, data: { id: 1 } }],
    [R]: [{ status: 200, data: { token: 'new' }, delay: 150 }],
  });
  const call = client.get('/api/user').catch((err) => err);
  await vi.waitFor(() => expect(log.map((r) => r.key)).toContain(R));
  await store.signOut();
  const out = await call;
  expect(out.response.status).toBe(401);
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(fake.storeFile(WORKSPACES_FILE).tokens).toEqual({});
  expect(log.filter((r) => r.key === U)).toHaveLength(1);
});

test('the start-up check gives up on a server that never answers', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  try {
    const { store } = await connectedStore({ [U]: [{ hang: true }] });
    let result = null;
    const check = store.validateConnection().then((v) => {
      result = v;
    });
    await vi.advanceTimersByTimeAsync(7900);
    expect(result).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    await check;
    expect(result).toBe(false);
  } finally {
    vi.useRealTimers();
  }
});

test.each([
  {
    name: 'no answer at all',
    script: {},
    problem: { kind: 'unreachable', detail: 'ERR_NETWORK' },
  },
  {
    name: 'a certificate the host refused',
    script: { [U]: [{ tlsRefused: { host: 'acme.example', port: null, reason: 'unknown-issuer' } }] },
    problem: { kind: 'untrusted', detail: 'certificate unknown-issuer' },
  },
  {
    name: "another server's certificate",
    script: { [U]: [{ tlsRefused: { host: 'acme.example', port: 8443, reason: 'unknown-issuer' } }] },
    problem: { kind: 'unreachable', detail: 'ERR_NETWORK' },
  },
  {
    name: 'a token the server refuses, and its refresh too',
    script: { [U]: [{ status: 401 }], [R]: [{ status: 401 }] },
    problem: { kind: 'expired', detail: 'HTTP 401' },
  },
  {
    name: 'a server error',
    script: { [U]: [{ status: 503 }] },
    problem: { kind: 'unreachable', detail: 'HTTP 503' },
  },
])('boot that cannot reconnect says why ($name), logs it and keeps the token', async (c) => {
  const fake = installFakeHost(window, {
    answers: { get_system_info: {} },
    stores: { [WORKSPACES_FILE]: { workspaces: [ACME], tokens: { [ACME.id]: 'old' }, lastActiveWorkspace: ACME.id } },
  });
  setRequestClient(scriptedClient(c.script).client);
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const store = useDesktopStore();
  await store.boot();
  expect(store.isConnected).toBe(false);
  expect(store.connectProblem).toEqual({ id: ACME.id, name: 'Acme', ...c.problem });
  expect(warn).toHaveBeenCalledWith(expect.stringContaining(`workspace ${ACME.id} not connected (${c.problem.kind})`));
  expect(fake.storeFile(WORKSPACES_FILE)?.tokens?.[ACME.id] ?? 'old').toBe('old');
  // Nothing was connected, so nothing tells the host's log it was.
  expect(lastActiveWrites(fake)).toEqual([]);
});

test('boot without a stored token for the last workspace asks for a new sign-in', async () => {
  installFakeHost(window, {
    answers: { get_system_info: {} },
    stores: { [WORKSPACES_FILE]: { workspaces: [ACME], tokens: {}, lastActiveWorkspace: ACME.id } },
  });
  setRequestClient(scriptedClient({}).client);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const store = useDesktopStore();
  await store.boot();
  expect(store.connectProblem).toMatchObject({ kind: 'expired', id: ACME.id });
});
