import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('../tenant/http/apiClient.js', () => ({
  apiClient: { get: vi.fn(), post: vi.fn() },
  installTenantSession: vi.fn(),
}));

const { default: DesktopApp } = await import('./DesktopApp.vue');
const { createDesktopRouter } = await import('./router.js');
const { useDesktopStore } = await import('./stores/desktop.js');
const { i18n } = await import('../i18n/index.js');
const { installFakeHost, removeFakeHost } = await import('../host/fakeHost.js');
const { forgetTenantConfig } = await import('./services/workspaceProbe.js');
const { confirmConnect } = await import('./composables/confirmConnect.js');

// The shell talks to the fake host only; fetch answers the packaged configuration and
// refuses everything else, so no request leaves the test.
let fetched;
beforeEach(() => {
  forgetTenantConfig();
  installFakeHost(window);
  fetched = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) => {
      fetched.push(String(url));
      if (url === '/tenant-config.json') return { ok: true, json: async () => ({ name: 'VEMO', generic: true }) };
      throw new TypeError('Failed to fetch');
    }),
  );
});

let wrapper;
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  vi.unstubAllGlobals();
  removeFakeHost(window);
  expect(fetched.filter((u) => u !== '/tenant-config.json')).toEqual([]);
});

async function mountAt(path, { booting, connected }) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const store = useDesktopStore();
  store.$patch({ isBooting: booting, activeWorkspace: connected ? { id: 'acme', token: 't' } : null });
  const router = createDesktopRouter(() => store, createMemoryHistory());
  await router.push(path);
  // The component library comes with the shell, which loads when a workspace is up.
  wrapper = mount(DesktopApp, { attachTo: document.body, global: { plugins: [pinia, router, i18n] } });
  await flushPromises();
  await import('./shell.js');
  await import('./components/ConnectConfirmDialog.vue');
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
    page: wrapper.find('.connect-screen, .desktop-placeholder-page, .desktop-settings, [data-page]').exists(),
  };
  if (shown === 'spinner') expect(seen).toEqual({ spinner: true, frame: false, page: false });
  if (shown === 'bare page') expect(seen).toEqual({ spinner: false, frame: false, page: true });
  if (shown === 'frame') expect(seen).toMatchObject({ spinner: false, frame: true, page: true });
});

test('the frame shows a progress circle instead of the page while booting', async () => {
  const { store } = await mountAt('/settings', { booting: false, connected: false });
  store.$patch({ activeWorkspace: { id: 'acme' }, isBooting: true });
  await flushPromises();
  await import('./shell.js');
  await flushPromises();
  expect(wrapper.find('.v-progress-circular').exists()).toBe(true);
  expect(wrapper.find('.desktop-placeholder-page').exists()).toBe(false);
});

test.each([
  ['/connect', { booting: false, connected: false }],
  ['/terminal', { booting: false, connected: true }],
])(
  "on %s the confirmation is the shell's own dialog: catalogue texts, focus on Cancel, one at a time",
  async (path, state) => {
    await mountAt(path, state);
    const first = confirmConnect({ name: 'First', address: 'first.example' });
    await flushPromises();
    const dialog = () => wrapper.find('.connect-confirm');
    expect(dialog().exists()).toBe(true);
    expect(dialog().find('.connect-confirm__title').text()).toBe('Connect to First?');
    expect(dialog().find('.connect-confirm__address').text()).toBe('first.example');
    expect(dialog().find('.connect-confirm__cancel').text()).toBe(i18n.global.t('desktop.connectConfirm.cancel'));
    expect(dialog().find('.connect-confirm__ok').text()).toBe(i18n.global.t('desktop.connectConfirm.connect'));
    expect(document.activeElement).toBe(dialog().find('.connect-confirm__cancel').element);

    // A second link replaces the first, which counts as declined.
    const second = confirmConnect({ name: 'Second', address: 'second.example' });
    await flushPromises();
    await expect(first).resolves.toBe(false);
    expect(wrapper.findAll('.connect-confirm')).toHaveLength(1);
    expect(dialog().find('.connect-confirm__title').text()).toBe('Connect to Second?');
    expect(document.activeElement).toBe(dialog().find('.connect-confirm__cancel').element);

    // Cancel declines; only Connect confirms.
    await dialog().find('.connect-confirm__cancel').trigger('click');
    await expect(second).resolves.toBe(false);
    expect(dialog().exists()).toBe(false);
    const third = confirmConnect({ name: 'Third', address: 'third.example' });
    await flushPromises();
    await dialog().find('.connect-confirm__ok').trigger('click');
    await expect(third).resolves.toBe(true);
    await flushPromises();
    expect(dialog().exists()).toBe(false);
  },
);

test('the confirmation keeps Tab on its buttons, Escape declines, and the keyboard goes back where it was', async () => {
  await mountAt('/connect', { booting: false, connected: false });
  const before = document.createElement('input');
  document.body.appendChild(before);
  before.focus();
  const answer = confirmConnect({ name: 'First', address: 'first.example' });
  await flushPromises();
  const ok = document.querySelector('.connect-confirm__ok');
  ok.focus();
  const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
  ok.dispatchEvent(tab);
  expect(tab.defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(document.querySelector('.connect-confirm__cancel'));
  document.activeElement.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
  );
  await expect(answer).resolves.toBe(false);
  await flushPromises();
  expect(document.querySelector('.connect-confirm')).toBeNull();
  expect(document.activeElement).toBe(before);
  before.remove();
});
