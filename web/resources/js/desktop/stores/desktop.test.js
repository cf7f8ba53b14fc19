import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createApp, nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import piniaPluginPersistedstate from 'pinia-plugin-persistedstate';
import { useDesktopStore } from './desktop.js';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';

beforeEach(() => {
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
