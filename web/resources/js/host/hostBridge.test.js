import { afterEach, expect, test, vi } from 'vitest';
import { invoke, isDesktopHost, listen, onDragDropEvent } from './hostBridge.js';
import { installFakeHost, removeFakeHost, fakeHostScript } from './fakeHost.js';

afterEach(() => removeFakeHost(window));

test('without a host: not present, and calls reject', async () => {
  expect(isDesktopHost()).toBe(false);
  await expect(invoke('get_system_info')).rejects.toBe('Desktop host not available');
  await expect(listen('menu:help', () => {})).rejects.toBe('Desktop host not available');
});

test('the fake host records calls, answers from its table and rejects with text', async () => {
  const fake = installFakeHost(window, {
    answers: { get_home_dir: '/home/u', cache_get: { __error: 'sqlite open: denied' } },
  });
  expect(isDesktopHost()).toBe(true);
  expect(await invoke('get_home_dir')).toBe('/home/u');
  await expect(invoke('cache_get', { namespace: 'n', key: 'k' })).rejects.toBe('sqlite open: denied');
  expect(await invoke('plugin:window|center')).toBeNull();
  expect(fake.calls).toEqual([
    { name: 'get_home_dir', args: {} },
    { name: 'cache_get', args: { namespace: 'n', key: 'k' } },
    { name: 'plugin:window|center', args: {} },
  ]);
});

test('events reach listeners until they unlisten', async () => {
  const fake = installFakeHost(window);
  const seen = [];
  const un = await listen('menu:new-chat', (e) => seen.push(e));
  fake.emit('menu:new-chat', '');
  un();
  fake.emit('menu:new-chat', 'again');
  expect(seen).toHaveLength(1);
  expect(seen[0]).toMatchObject({ event: 'menu:new-chat', payload: '' });
  expect(typeof seen[0].id).toBe('number');
});

test('drag-and-drop events arrive as one stream', async () => {
  const fake = installFakeHost(window);
  const seen = [];
  const un = await onDragDropEvent((e) => seen.push(e));
  fake.emit('vemo://drag-enter', { paths: ['/a'] });
  fake.emit('vemo://drag-drop', { paths: ['/a', '/b'] });
  fake.emit('vemo://drag-leave', null);
  un();
  fake.emit('vemo://drag-drop', { paths: ['/c'] });
  expect(seen).toEqual([
    { type: 'enter', paths: ['/a'] },
    { type: 'drop', paths: ['/a', '/b'] },
    { type: 'leave', paths: [] },
  ]);
});

test('the injectable script installs the same fake', async () => {
  const run = new Function('window', fakeHostScript({ answers: { running_from_dmg: false } }));
  run(window);
  expect(await window.__VEMO_HOST__.core.invoke('running_from_dmg')).toBe(false);
  expect(window.__VEMO_FAKE__.calls).toEqual([{ name: 'running_from_dmg', args: {} }]);
  expect(window.__VEMO_IPC__).toBeDefined();
});

test('a host whose invoke throws rejects instead of throwing', async () => {
  window.__VEMO_HOST__ = {
    core: {
      invoke: vi.fn(() => {
        throw new Error('boom');
      }),
    },
    event: { listen: vi.fn() },
  };
  await expect(invoke('x')).rejects.toThrow('boom');
});
