import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { i18n } from '../../i18n/index.js';
import { vuetify } from '../../tenant/plugins/vuetify.js';
import { useDesktopStore } from '../stores/desktop.js';
import { installDesktopShortcuts } from '../menuHandlers.js';
import { pageControl } from '../pageControl.js';
import DesktopCommandPalette from './DesktopCommandPalette.vue';

const blank = { render: () => null };
const ws = (n) => ({
  id: `ws${n}.example`,
  domain: `ws${n}.example`,
  name: `Team ${n}`,
  protocol: 'https',
  addedAt: 1,
});

let wrapper;
let router;
let store;
let removeShortcuts;

async function mountPalette(count = 2) {
  const pinia = createPinia();
  createApp({}).use(pinia);
  setActivePinia(pinia);
  store = useDesktopStore();
  store.workspaces = Array.from({ length: count }, (_, i) => ws(i + 1));
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/connect', '/terminal', '/files', '/settings'].map((path) => ({ path, component: blank })),
  });
  await router.push('/settings');
  wrapper = mount(DesktopCommandPalette, {
    attachTo: document.body,
    global: { plugins: [pinia, router, vuetify, i18n] },
  });
  removeShortcuts = await installDesktopShortcuts(store, router);
}

beforeEach(() => {
  // The dialog's placement reads the visual viewport, which the test window lacks.
  if (!window.visualViewport) {
    vi.stubGlobal('visualViewport', {
      width: 1024,
      height: 768,
      scale: 1,
      offsetLeft: 0,
      offsetTop: 0,
      addEventListener() {},
      removeEventListener() {},
    });
  }
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
});
afterEach(() => {
  if (removeShortcuts) removeShortcuts();
  if (wrapper) wrapper.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const field = () => document.querySelector('[data-test=palette-search]');
const rows = () => [...document.querySelectorAll('.palette__row')];
const labels = () => rows().map((r) => r.querySelector('.palette__label').textContent);
const activeLabel = () => document.querySelector('.palette__row--active .palette__label')?.textContent ?? null;

async function openWithCtrlK() {
  document.body.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }),
  );
  await flushPromises();
  await vi.advanceTimersByTimeAsync(50);
  await flushPromises();
}
async function type(text) {
  const f = field();
  f.value = text;
  f.dispatchEvent(new Event('input'));
  await flushPromises();
}
async function key(name) {
  const e = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  field().dispatchEvent(e);
  await flushPromises();
  return e;
}

test('Ctrl+K opens it with the focus in the search field and every entry in order', async () => {
  await mountPalette(2);
  expect(field()).toBeNull();
  await openWithCtrlK();
  expect(document.activeElement).toBe(field());
  expect(field().placeholder).toBe('Search');
  expect(labels()).toEqual([
    'Go to Home',
    'Open Terminal',
    'Browse Local Files',
    'Settings',
    'New Chat',
    'Notifications',
    'Switch to Team 1',
    'Switch to Team 2',
    'Add Workspace',
    'Disconnect Workspace',
  ]);
  expect(activeLabel()).toBe('Go to Home');
});

test.each([
  ['term', ['Open Terminal']],
  ['shell', ['Open Terminal']],
  ['TEAM 2', ['Switch to Team 2']],
  ['ws1.example', ['Switch to Team 1']],
  ['zzz', []],
])('the query %j leaves %j', async (q, expected) => {
  await mountPalette(2);
  await openWithCtrlK();
  await type(q);
  expect(labels()).toEqual(expected);
  expect(!!document.querySelector('.palette__empty')).toBe(expected.length === 0);
});

test.each([
  { os: 'macos', mod: '⌘', fixed: ['⌘T', '⇧⌘F', '⌘,', '⌘N'] },
  { os: 'linux', mod: 'Ctrl+', fixed: ['Ctrl+T', 'Ctrl+Shift+F', 'Ctrl+,', 'Ctrl+N'] },
  { os: 'windows', mod: 'Ctrl+', fixed: ['Ctrl+T', 'Ctrl+Shift+F', 'Ctrl+,', 'Ctrl+N'] },
])('on $os the key labels read $fixed; of twelve workspaces the first nine carry one', async (c) => {
  await mountPalette(12);
  store.systemInfo = { os: c.os };
  await openWithCtrlK();
  const shortcutOf = (r) => r.querySelector('.palette__shortcut')?.textContent ?? null;
  const fixed = rows()
    .filter((r) => ['terminal', 'files', 'settings', 'new-chat'].includes(r.dataset.entry))
    .map(shortcutOf);
  expect(fixed).toEqual(c.fixed);
  const shortcuts = rows()
    .filter((r) => r.dataset.entry.startsWith('workspace-'))
    .map(shortcutOf);
  expect(shortcuts).toEqual([...Array.from({ length: 9 }, (_, i) => `${c.mod}${i + 1}`), null, null, null]);
});

test('Up and Down stay within the shown entries, a new query starts at the top, Enter runs the active one', async () => {
  await mountPalette(0);
  await openWithCtrlK();
  expect((await key('ArrowUp')).defaultPrevented).toBe(true);
  expect(activeLabel()).toBe('Go to Home');
  await type('o');
  for (let i = 0; i < 20; i++) await key('ArrowDown');
  expect(activeLabel()).toBe('Disconnect Workspace');
  await type('files');
  expect(activeLabel()).toBe('Browse Local Files');
  await key('Enter');
  await vi.advanceTimersByTimeAsync(50);
  expect(wrapper.vm.open).toBe(false);
  expect(router.currentRoute.value.fullPath).toBe('/files');
});

test('every key that moves the active row brings it into sight of the list', async () => {
  const revealed = [];
  Element.prototype.scrollIntoView = function scrollIntoView(options) {
    revealed.push([this.dataset.entry, options]);
  };
  try {
    await mountPalette(12);
    await openWithCtrlK();
    expect(rows()).toHaveLength(20);
    for (let i = 0; i < 19; i++) await key('ArrowDown');
    expect(activeLabel()).toBe('Disconnect Workspace');
    expect(revealed).toHaveLength(19);
    expect(revealed.at(-1)).toEqual(['disconnect', { block: 'nearest' }]);
    await key('ArrowUp');
    expect(revealed.at(-1)).toEqual(['add-workspace', { block: 'nearest' }]);
    // A new query starts at the top again, and the top is brought back.
    await type('o');
    await flushPromises();
    expect(revealed.at(-1)).toEqual(['home', { block: 'nearest' }]);
  } finally {
    delete Element.prototype.scrollIntoView;
  }
});

test('Enter with no results does nothing and stays open; Esc closes', async () => {
  await mountPalette(0);
  await openWithCtrlK();
  await type('nothing here');
  await key('Enter');
  expect(wrapper.vm.open).toBe(true);
  expect(router.currentRoute.value.fullPath).toBe('/settings');
  await key('Escape');
  expect(wrapper.vm.open).toBe(false);
});

test.each([
  ['Esc', () => key('Escape')],
  ['Ctrl+K again', () => openWithCtrlK()],
])('closing with %s gives the keyboard back to what had it before', async (_how, close) => {
  await mountPalette(1);
  // Stands for the terminal's input or a focused row of the file list.
  const before = document.createElement('textarea');
  document.body.appendChild(before);
  before.focus();
  await openWithCtrlK();
  expect(document.activeElement).toBe(field());
  await close();
  await vi.advanceTimersByTimeAsync(50);
  await flushPromises();
  expect(wrapper.vm.open).toBe(false);
  expect(document.activeElement).toBe(before);
});

test('a "Switch to" entry connects and reloads; a failing one leaves the page', async () => {
  const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await mountPalette(2);
  const connect = vi.spyOn(store, 'connectWorkspace').mockRejectedValueOnce(new Error('no token'));
  await openWithCtrlK();
  await type('team 2');
  await key('Enter');
  await flushPromises();
  expect(connect).toHaveBeenCalledWith('ws2.example');
  expect(reload).not.toHaveBeenCalled();
  expect(wrapper.vm.open).toBe(false);
  connect.mockResolvedValueOnce();
  await openWithCtrlK();
  await type('team 1');
  await key('Enter');
  await flushPromises();
  expect(reload).toHaveBeenCalledTimes(1);
});
