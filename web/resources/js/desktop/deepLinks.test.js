import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { handleDeepLink, installDeepLinkHandler, redactLink } from './deepLinks.js';
import { installFakeHost, removeFakeHost } from '../host/fakeHost.js';
import { pageControl } from './pageControl.js';
import { useTabsStore } from '../tenant/stores/tabs.js';
import { useInboxStore } from '../tenant/stores/inbox.js';
import { useExplorerStore } from '../tenant/stores/explorer.js';

// A desktop store stand-in that records the calls the router makes.
function fakeStore({ active = null, failConnect = null } = {}) {
  const calls = [];
  return {
    calls,
    isBooting: false,
    activeWorkspace: active,
    async saveWorkspace(record, token) {
      calls.push(['save', record.id, record.name, token]);
    },
    async connectWorkspace(id, token) {
      calls.push(['connect', id, token ?? null]);
      if (failConnect) throw new Error(failConnect);
    },
    async expandWindow() {
      calls.push(['expand']);
    },
  };
}

function fakeRouter() {
  const pushes = [];
  return {
    pushes,
    async push(to) {
      pushes.push(to);
    },
  };
}

let reload;
let logs;
beforeEach(() => {
  const pinia = createPinia();
  createApp({}).use(pinia);
  setActivePinia(pinia);
  reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
  logs = [];
  for (const level of ['log', 'warn', 'error']) {
    vi.spyOn(console, level).mockImplementation((...args) => logs.push([level, ...args.map(String)].join(' ')));
  }
});
afterEach(() => {
  removeFakeHost(window);
  vi.restoreAllMocks();
});

const linkCases = [
  {
    name: 'connect without a token opens the pinned connect screen',
    url: 'vemo://connect?domain=Acme.Example&name=Acme',
    push: [{ path: '/connect', query: { domain: 'acme.example', name: 'Acme' } }],
    calls: [],
  },
  {
    name: 'connect by tenant and host',
    url: 'vemo://connect?tenant=acme&host=vemo.app',
    push: [{ path: '/connect', query: { domain: 'acme.vemo.app', name: 'acme.vemo.app' } }],
    calls: [],
  },
  {
    name: 'connect by a tenant without a dot or host has no address',
    url: 'vemo://connect?tenant=acme&token=t',
    push: [],
    calls: [],
    log: 'error Deep link missing required params: domain (or tenant+host)',
  },
  {
    name: 'a confirmed token link saves, connects, widens and goes home',
    url: 'vemo://connect?domain=acme.example&name=Acme&token=tok',
    confirm: true,
    push: ['/'],
    calls: [['save', 'acme.example', 'Acme', 'tok'], ['connect', 'acme.example', 'tok'], ['expand']],
  },
  {
    name: 'a declined token link changes nothing',
    url: 'vemo://connect?domain=acme.example&token=tok',
    confirm: false,
    push: [],
    calls: [],
  },
  {
    name: 'a failed connect returns to the connect screen with the error',
    url: 'vemo://connect?domain=acme.example&token=tok',
    confirm: true,
    store: { failConnect: 'boom' },
    push: [{ path: '/connect', query: { domain: 'acme.example', name: 'acme.example', error: 'connect_failed' } }],
    calls: [
      ['save', 'acme.example', 'acme.example', 'tok'],
      ['connect', 'acme.example', 'tok'],
    ],
  },
  {
    name: 'a link switching away from a connected workspace reloads instead of reusing the session',
    url: 'vemo://connect?domain=beta.example&token=tok',
    confirm: true,
    store: { active: { id: 'acme.example', token: 'old' } },
    push: [],
    reload: 1,
    calls: [['save', 'beta.example', 'beta.example', 'tok'], ['connect', 'beta.example', 'tok'], ['expand']],
  },
  ...['acme.example/evil', 'user@acme.example', 'acme.example:99999', 'a b.example'].map((domain) => ({
    name: `an address that is not host[:port] is refused: ${domain}`,
    url: `vemo://connect?domain=${encodeURIComponent(domain)}&token=tok`,
    confirm: true,
    push: [],
    calls: [],
    asked: 0,
  })),
  {
    name: 'workspace switches to a saved workspace',
    url: 'vemo://workspace/acme.example',
    push: ['/'],
    calls: [['connect', 'acme.example', null], ['expand']],
  },
  { name: 'workspace with an empty id does nothing', url: 'vemo://workspace/', push: [], calls: [] },
  {
    name: 'workspace for an unknown workspace is logged and stays',
    url: 'vemo://workspace/nope.example',
    store: { failConnect: 'Workspace not found: nope.example' },
    push: [],
    calls: [['connect', 'nope.example', null]],
    log: 'error Workspace switch failed: Error: Workspace not found: nope.example',
  },
  {
    name: 'auth is obsolete',
    url: 'vemo://auth?code=1',
    push: [],
    calls: [],
    log: 'warn Received legacy vemo://auth deep link, ignoring exchange flow',
  },
  {
    name: 'an unknown action is logged',
    url: 'vemo://teleport',
    push: [],
    calls: [],
    log: 'warn Unknown deep link action: teleport',
  },
  {
    name: 'another scheme is ignored silently',
    url: 'https://connect/?domain=a.example&token=t',
    push: [],
    calls: [],
    silent: true,
  },
];

test.each(linkCases)('$name', async (c) => {
  const store = fakeStore(c.store);
  const router = fakeRouter();
  const asked = [];
  const confirm = async (what) => {
    asked.push(what);
    return c.confirm;
  };
  await handleDeepLink(c.url, { store, router, confirm });
  expect(router.pushes).toEqual(c.push);
  expect(store.calls).toEqual(c.calls);
  expect(reload).toHaveBeenCalledTimes(c.reload || 0);
  if (c.asked !== undefined) expect(asked).toHaveLength(c.asked);
  if (c.log) expect(logs).toContain(c.log);
  if (c.silent) expect(logs).toEqual([]);
  expect(logs.join('\n')).not.toContain('tok');
});

test('the confirmation names the workspace and its address', async () => {
  const asked = [];
  await handleDeepLink('vemo://connect?domain=acme.example&name=Acme%20Ltd&token=t', {
    store: fakeStore(),
    router: fakeRouter(),
    confirm: async (w) => {
      asked.push(w);
      return false;
    },
  });
  expect(asked).toEqual([{ name: 'Acme Ltd', address: 'acme.example' }]);
});

test('text that is not a URL fails, and the router logs it without the token', async () => {
  await expect(
    handleDeepLink('not a url?token=secret', { store: fakeStore(), router: fakeRouter() }),
  ).rejects.toThrow();
  expect(redactLink('vemo://connect?domain=a&token=secret&name=x')).toBe(
    'vemo://connect?domain=a&token=[redacted]&name=x',
  );
});

test('while booting only the first link of the latest event is kept and replayed once', async () => {
  const fake = installFakeHost(window);
  const store = fakeStore();
  store.isBooting = true;
  const router = fakeRouter();
  const links = installDeepLinkHandler(store, router, { confirm: async () => false });
  await links.listening;
  fake.emit('deep-link://new-url', [
    'vemo://connect?domain=one.example',
    'vemo://connect?domain=two.example',
    'vemo://connect?domain=three.example',
  ]);
  expect(links.pending()).toBe('vemo://connect?domain=one.example');
  fake.emit('deep-link://new-url', ['vemo://connect?domain=four.example', 'vemo://connect?domain=five.example']);
  expect(links.pending()).toBe('vemo://connect?domain=four.example');
  store.isBooting = false;
  await links.replayPending();
  await links.replayPending();
  expect(router.pushes).toEqual([{ path: '/connect', query: { domain: 'four.example', name: 'four.example' } }]);
});

test('after boot every link of an event is handled in order; a bad one is logged redacted', async () => {
  const fake = installFakeHost(window);
  const router = fakeRouter();
  await installDeepLinkHandler(fakeStore(), router, { confirm: async () => false }).listening;
  fake.emit('deep-link://new-url', [
    'vemo://connect?domain=one.example',
    'bad link token=secret',
    'vemo://connect?domain=two.example',
  ]);
  await vi.waitFor(() => expect(router.pushes).toHaveLength(2));
  expect(router.pushes.map((p) => p.query.domain)).toEqual(['one.example', 'two.example']);
  expect(logs.some((l) => l.startsWith('error Deep link error:') && l.includes('token=[redacted]'))).toBe(true);
  expect(logs.join('\n')).not.toContain('secret');
});

test('each installed handler works on its own store and router and holds its own link', async () => {
  const fake = installFakeHost(window);
  const booting = fakeStore();
  booting.isBooting = true;
  const first = { store: booting, router: fakeRouter() };
  const second = { store: fakeStore(), router: fakeRouter() };
  const a = installDeepLinkHandler(first.store, first.router, { confirm: async () => false });
  const b = installDeepLinkHandler(second.store, second.router, { confirm: async () => false });
  await Promise.all([a.listening, b.listening]);
  fake.emit('deep-link://new-url', ['vemo://connect?domain=one.example']);
  await vi.waitFor(() => expect(second.router.pushes).toHaveLength(1));
  expect(a.pending()).toBe('vemo://connect?domain=one.example');
  expect(b.pending()).toBeNull();
  expect(first.router.pushes).toEqual([]);
  booting.isBooting = false;
  await b.replayPending();
  await a.replayPending();
  expect(first.router.pushes).toEqual([{ path: '/connect', query: { domain: 'one.example', name: 'one.example' } }]);
  expect(second.router.pushes).toHaveLength(1);
});

test('a pending link that fails on replay is logged redacted', async () => {
  const fake = installFakeHost(window);
  const store = fakeStore();
  store.isBooting = true;
  const links = installDeepLinkHandler(store, fakeRouter());
  await links.listening;
  fake.emit('deep-link://new-url', ['bad link token=secret']);
  store.isBooting = false;
  await links.replayPending();
  expect(links.pending()).toBeNull();
  expect(logs.some((l) => l.startsWith('error Pending deep link error:') && l.includes('token=[redacted]'))).toBe(true);
  expect(logs.join('\n')).not.toContain('secret');
});

test('without a host nothing is subscribed and there is nothing to replay', async () => {
  const router = fakeRouter();
  const links = installDeepLinkHandler(fakeStore(), router);
  await expect(links.listening).resolves.toBeNull();
  expect(links.pending()).toBeNull();
  await links.replayPending();
  expect(router.pushes).toEqual([]);
});

const TAB_TYPES = ['settings', 'inbox', 'inbox_settings', 'ecommerce_orders', 'native_slack', 'slack_channel', 'chat'];
test.each([
  { context: null, inboxes: 1, marked: ['inbox', 'inbox_settings'] },
  { context: 'calendar', inboxes: 1, marked: ['inbox', 'inbox_settings'] },
  { context: 'ecommerce', inboxes: 0, marked: ['ecommerce_orders'] },
  { context: 'slack', inboxes: 0, marked: ['native_slack', 'slack_channel'] },
  { context: 'billing', inboxes: 0, marked: ['settings'] },
  { context: 'mystery', inboxes: 0, marked: [] },
])('oauth-complete context=$context', async (c) => {
  const fake = installFakeHost(window);
  const tabs = useTabsStore();
  TAB_TYPES.forEach((type, i) => tabs.openTab({ type, resourceId: String(i) }));
  tabs.tabs.forEach((t) => {
    t.needsRefresh = false;
  });
  const loadInboxes = vi.spyOn(useInboxStore(), 'loadInboxes').mockResolvedValue();
  const explorer = useExplorerStore();
  explorer.initialized = true;
  const refreshAll = vi.spyOn(explorer, 'refreshAllIndexes').mockResolvedValue();
  const query = c.context ? `?provider=p&context=${c.context}` : '?provider=p';
  await handleDeepLink(`vemo://oauth-complete${query}`, { store: fakeStore(), router: fakeRouter() });
  expect(fake.callsOf('plugin:window|set_focus')).toHaveLength(1);
  expect(loadInboxes).toHaveBeenCalledTimes(c.inboxes);
  expect(
    tabs.tabs
      .filter((t) => t.needsRefresh)
      .map((t) => t.type)
      .sort(),
  ).toEqual(c.marked);
  expect(refreshAll).toHaveBeenCalledTimes(1);
});

test('oauth-complete stops at a failed step and logs it', async () => {
  installFakeHost(window, { answers: { 'plugin:window|set_focus': { __error: 'no window' } } });
  const tabs = useTabsStore();
  tabs.openTab({ type: 'settings', resourceId: 's' });
  tabs.tabs[0].needsRefresh = false;
  await handleDeepLink('vemo://oauth-complete?context=billing', { store: fakeStore(), router: fakeRouter() });
  expect(tabs.tabs[0].needsRefresh).toBe(false);
  expect(logs).toContain('error OAuth complete handler error: no window');
});
