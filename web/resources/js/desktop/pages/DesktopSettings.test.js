import { afterEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { vuetify } from '../../tenant/plugins/vuetify.js';
import { useDesktopStore } from '../stores/desktop.js';
import DesktopSettings from './DesktopSettings.vue';

let wrapper;
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  vi.restoreAllMocks();
});

async function mountPage(state) {
  const pinia = createPinia();
  createApp({}).use(pinia);
  setActivePinia(pinia);
  const store = useDesktopStore();
  store.$patch(state);
  const blank = { render: () => null };
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/connect', component: blank },
      { path: '/settings', component: blank },
    ],
  });
  await router.push('/settings');
  wrapper = mount(DesktopSettings, { global: { plugins: [pinia, router, vuetify] } });
  await flushPromises();
  return { store, router };
}
const text = (sel) => (wrapper.find(`[data-test=${sel}]`).exists() ? wrapper.find(`[data-test=${sel}]`).text() : null);

test.each([
  [{ os: 'linux', arch: 'x86_64', version: '0.5.65' }, 'linux x86_64', '0.5.65', 'VEMO Desktop v0.5.65'],
  [null, '', '—', 'VEMO Desktop v—'],
])('system information %o shows the OS %j, the version %j and the footer %j', async (info, os, version, footer) => {
  await mountPage({ systemInfo: info });
  expect(text('os')).toBe(os);
  expect(text('version')).toBe(version);
  expect(text('footer')).toBe(footer);
  expect(wrapper.text()).toContain('No workspace connected');
});

test('the active workspace shows its initial, name and domain; Disconnect goes to /connect', async () => {
  const { store, router } = await mountPage({
    activeWorkspace: { id: 'acme.example', domain: 'acme.example', name: 'acme Corp', token: 't' },
  });
  const disconnect = vi.spyOn(store, 'disconnect').mockResolvedValue();
  expect(wrapper.find('.desktop-settings__avatar').text()).toBe('A');
  expect(text('workspace')).toContain('acme Corp');
  expect(text('address')).toBe('acme.example');
  await wrapper.find('[data-test=disconnect]').trigger('click');
  await flushPromises();
  expect(disconnect).toHaveBeenCalledTimes(1);
  expect(router.currentRoute.value.fullPath).toBe('/connect');
});
