import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import axios from 'axios';
import { installFakeHost, removeFakeHost } from '../host/fakeHost.js';
import { useDesktopStore, setRequestClient, WORKSPACES_FILE } from './stores/desktop.js';
import { useTabsStore } from '../tenant/stores/tabs.js';
import { installDesktopShortcuts, installMenuHandlers, CHAT_ACTION_DELAY } from './menuHandlers.js';
import { DOCS_SITES } from './siteAddresses.js';
import { pageControl } from './pageControl.js';
import { nativeMenuShown, setMenuVisible } from './services/menuVisibility.js';
import { resetUpdaterForTests } from './updater.js';
import globalAxios from '../tenant/http/globalAxios.js';

const blank = { render: () => null };
const ws = (id, name = id) => ({ id, domain: id, name, protocol: 'https', addedAt: 1 });

let fake;
let store;
let router;
let seen;
let cleanup;
let requests;

function record(name) {
  const handler = (e) => seen.push(e.detail === null || e.detail === undefined ? name : [name, e.detail]);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
let unrecord = [];

async function setup({ workspaces = [], active = null, answers = {} } = {}) {
  fake = installFakeHost(window, {
    answers,
    stores: {
      [WORKSPACES_FILE]: { workspaces, tokens: Object.fromEntries(workspaces.map((w) => [w.id, `tok-${w.id}`])) },
    },
  });
  const pinia = createPinia();
  createApp({}).use(pinia);
  setActivePinia(pinia);
  store = useDesktopStore();
  store.workspaces = workspaces;
  requests = [];
  const client = axios.create();
  client.defaults.adapter = async (config) => {
    requests.push(`${config.method.toUpperCase()} ${config.url}`);
    return { data: {}, status: 200, statusText: '', headers: {}, config };
  };
  setRequestClient(client);
  if (active) await store.connectWorkspace(active);
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/connect', '/terminal', '/files', '/settings'].map((path) => ({ path, component: blank })),
  });
  await router.push('/settings');
  await installMenuHandlers(store, router);
  cleanup = await installDesktopShortcuts(store, router);
}

beforeEach(() => {
  vi.useFakeTimers();
  seen = [];
  unrecord = ['vemo:focus-chat', 'desktop:menu', 'vemo:open-notifications', 'vemo:command-palette'].map(record);
  nativeMenuShown.value = false;
  resetUpdaterForTests();
});

afterEach(() => {
  if (cleanup) cleanup();
  cleanup = null;
  unrecord.forEach((un) => un());
  removeFakeHost(window);
  setRequestClient(globalAxios);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const path = () => router.currentRoute.value.fullPath;
const opened = () => fake.callsOf('plugin:shell|open').map((c) => c.args.path);

describe('menu events', () => {
  test.each([
    ['downloadApps', 'downloadApps'],
    ['', 'general'],
  ])('"menu:open-settings" with %j opens the settings tab on %s', async (payload, section) => {
    await setup();
    fake.emit('menu:open-settings', payload);
    await settle();
    expect(path()).toBe('/');
    const tab = useTabsStore().activeTab;
    expect(tab).toMatchObject({ type: 'settings', data: { initialSection: section } });
  });

  test('"menu:start-voice" opens the chat at once and tells it what to do 320 ms later', async () => {
    await setup();
    fake.emit('menu:start-voice', '');
    await settle();
    expect(seen).toEqual(['vemo:focus-chat']);
    await vi.advanceTimersByTimeAsync(CHAT_ACTION_DELAY - 1);
    expect(seen).toEqual(['vemo:focus-chat']);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(['vemo:focus-chat', ['desktop:menu', { action: 'start-voice', arg: '' }]]);
  });

  test('one New Chat click (menu then tray event) focuses the chat twice and asks for a new chat once', async () => {
    await setup();
    fake.emit('menu:new-chat', '');
    fake.emit('tray:new-chat', null);
    await vi.advanceTimersByTimeAsync(CHAT_ACTION_DELAY);
    expect(seen).toEqual(['vemo:focus-chat', 'vemo:focus-chat', ['desktop:menu', { action: 'new-chat', arg: '' }]]);
    expect(path()).toBe('/');
  });

  test('"menu:toggle-sidebar" and the tray events', async () => {
    await setup();
    fake.emit('menu:toggle-sidebar', '');
    fake.emit('tray:notifications', null);
    await settle();
    expect(seen).toEqual([['desktop:menu', { action: 'toggle-sidebar', arg: '' }], 'vemo:open-notifications']);
    fake.emit('tray:settings', null);
    await settle();
    expect(useTabsStore().activeTab.data).toEqual({ initialSection: 'general' });
  });

  test.each([
    ['acme.pelivard.example', 'support', `${DOCS_SITES.coffeeRoasting}/support`],
    ['shop.tormak.example', 'shortcuts', `${DOCS_SITES.vehicleRepair}/shortcuts`],
    ['GOSTELUND.example', 'docs', DOCS_SITES.parcelNetwork],
    ['plain.example', 'other', DOCS_SITES.product],
    [null, 'support', `${DOCS_SITES.product}/support`],
  ])('"menu:help" for workspace %s with %j opens %s', async (domain, payload, url) => {
    await setup(domain ? { workspaces: [ws(domain)], active: domain } : {});
    fake.emit('menu:help', payload);
    await settle();
    expect(opened()).toEqual([url]);
  });

  test('"menu:switch-workspace" disconnects, keeps the token and goes to the connect screen', async () => {
    await setup({ workspaces: [ws('acme.example')], active: 'acme.example' });
    await router.push('/');
    fake.emit('menu:switch-workspace', '');
    await settle();
    expect(store.isConnected).toBe(false);
    expect(path()).toBe('/connect');
    expect(fake.storeFile(WORKSPACES_FILE).tokens).toEqual({ 'acme.example': 'tok-acme.example' });
    expect(requests).toEqual([]);
  });

  test('"menu:sign-out" tells the server, removes the token, keeps the workspace and starts over on /connect', async () => {
    const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
    await setup({ workspaces: [ws('acme.example')], active: 'acme.example' });
    await router.push('/');
    fake.emit('menu:sign-out', '');
    await settle();
    expect(requests).toEqual(['POST /api/logout']);
    const file = fake.storeFile(WORKSPACES_FILE);
    expect(file.tokens).toEqual({});
    expect(file.lastActiveWorkspace).toBeUndefined();
    expect(file.workspaces).toEqual([ws('acme.example')]);
    expect(store.isConnected).toBe(false);
    expect(path()).toBe('/connect');
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('keyboard shortcuts', () => {
  function press(key, { ctrl = true, meta = false, shift = false, target = document.body } = {}) {
    const event = new KeyboardEvent('keydown', {
      key,
      ctrlKey: ctrl,
      metaKey: meta,
      shiftKey: shift,
      bubbles: true,
      cancelable: true,
    });
    target.dispatchEvent(event);
    return event;
  }

  test.each([
    ['t', {}, '/terminal', true],
    ['F', { shift: true }, '/files', true],
    ['f', { shift: true }, '/settings', false],
    ['T', { shift: true }, '/settings', false],
    ['t', { ctrl: false, meta: true }, '/terminal', true],
    ['t', { ctrl: false }, '/settings', false],
  ])('%s with %o goes to %s (prevented: %s)', async (key, mods, to, prevented) => {
    await setup();
    const event = press(key, mods);
    await settle();
    expect(path()).toBe(to);
    expect(event.defaultPrevented).toBe(prevented);
  });

  test('Ctrl+N focuses the chat even in a text field; Ctrl+Shift+N does nothing; Ctrl+K toggles the palette', async () => {
    await setup();
    const input = document.createElement('input');
    document.body.appendChild(input);
    expect(press('n', { target: input }).defaultPrevented).toBe(true);
    expect(press('N', { shift: true }).defaultPrevented).toBe(false);
    expect(press('k').defaultPrevented).toBe(true);
    await settle();
    expect(seen).toEqual(['vemo:focus-chat', 'vemo:command-palette']);
    input.remove();
  });

  test('Ctrl+, opens the settings tab on general', async () => {
    await setup();
    expect(press(',').defaultPrevented).toBe(true);
    await settle();
    expect(useTabsStore().activeTab.data).toEqual({ initialSection: 'general' });
  });

  test('while the application menu is shown its own keys are left to it', async () => {
    await setup();
    nativeMenuShown.value = true;
    expect(press('n').defaultPrevented).toBe(false);
    expect(press(',').defaultPrevented).toBe(false);
    expect(press('k').defaultPrevented).toBe(true);
    await settle();
    expect(seen).toEqual(['vemo:command-palette']);
    expect(useTabsStore().activeTab).toBeNull();
  });

  test.each([
    { name: 'installed', answer: null, owned: true },
    { name: 'refused by the host', answer: { __error: 'the application menu could not be built' }, owned: false },
  ])('a menu $name: Ctrl+N and Ctrl+, are left to it only when it is there', async (c) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await setup();
    fake.setAnswer('set_menu_visible', c.answer);
    await setMenuVisible(true);
    expect(nativeMenuShown.value).toBe(c.owned);
    expect(press('n').defaultPrevented).toBe(!c.owned);
    expect(press(',').defaultPrevented).toBe(!c.owned);
    await settle();
    expect(seen).toEqual(c.owned ? [] : ['vemo:focus-chat']);
  });

  test('Ctrl+4 with three workspaces lets the key through; Ctrl+2 makes the second last active and reloads', async () => {
    const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
    const three = [ws('a.example'), ws('b.example'), ws('c.example')];
    await setup({ workspaces: three, active: 'a.example' });
    expect(press('4').defaultPrevented).toBe(false);
    await settle();
    expect(reload).not.toHaveBeenCalled();
    expect(press('2').defaultPrevented).toBe(true);
    await settle();
    expect(fake.storeFile(WORKSPACES_FILE).lastActiveWorkspace).toBe('b.example');
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test('a workspace switch that fails keeps the page and the workspace', async () => {
    const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await setup({ workspaces: [ws('a.example')], active: 'a.example' });
    store.workspaces = [ws('a.example'), ws('gone.example')];
    press('2');
    await settle();
    expect(reload).not.toHaveBeenCalled();
    expect(store.activeWorkspace.id).toBe('a.example');
  });
});
