import { afterEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('../tenant/http/apiClient.js', () => ({ apiClient: { get: vi.fn(), post: vi.fn() } }));

const { default: DesktopApp } = await import('./DesktopApp.vue');
const { createDesktopRouter } = await import('./router.js');
const { useDesktopStore } = await import('./stores/desktop.js');
const { vuetify } = await import('../tenant/plugins/vuetify.js');
const { default: vuetifyComponents } = await import('../tenant/plugins/vuetifyComponents.js');
const { i18n } = await import('../i18n/index.js');

let wrapper;
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
});

async function mountAt(path, { booting, connected }) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const store = useDesktopStore();
  store.$patch({ isBooting: booting, activeWorkspace: connected ? { id: 'acme', token: 't' } : null });
  const router = createDesktopRouter(() => store, createMemoryHistory());
  await router.push(path);
  wrapper = mount(DesktopApp, { global: { plugins: [pinia, vuetify, vuetifyComponents, router, i18n] } });
  await flushPromises();
  return { store, router };
}

test.each([
  ['/connect', { booting: true, connected: false }, 'spinner'],
  ['/connect', { booting: false, connected: false }, 'bare page'],
  ['/settings', { booting: true, connected: false }, 'spinner'],
  ['/settings', { booting: false, connected: false }, 'frame'],
  ['/terminal', { booting: false, connected: true }, 'frame'],
  ['/connect', { booting: false, connected: true }, 'frame'],
])('%s with %o shows the %s', async (path, state, shown) => {
  await mountAt(path, state);
  const seen = {
    spinner: wrapper.find('.desktop-boot-spin').exists(),
    frame: wrapper.find('.v-application').exists(),
    page: wrapper.find('.connect-screen, .desktop-placeholder-page, [data-page]').exists(),
  };
  if (shown === 'spinner') expect(seen).toEqual({ spinner: true, frame: false, page: false });
  if (shown === 'bare page') expect(seen).toEqual({ spinner: false, frame: false, page: true });
  if (shown === 'frame') expect(seen).toMatchObject({ spinner: false, frame: true, page: true });
});

test('the frame shows a progress circle instead of the page while booting', async () => {
  const { store } = await mountAt('/settings', { booting: false, connected: false });
  store.$patch({ activeWorkspace: { id: 'acme' }, isBooting: true });
  await flushPromises();
  expect(wrapper.find('.v-progress-circular').exists()).toBe(true);
  expect(wrapper.find('.desktop-placeholder-page').exists()).toBe(false);
});
