// The connect screen with the fake host and a scripted fetch: no request leaves the
// test, and the system browser is the fake host's shell.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';
import { createDesktopRouter } from '../router.js';
import { useDesktopStore } from '../stores/desktop.js';
import { forgetTenantConfig, PROBE_TIMEOUT } from '../services/workspaceProbe.js';
import { i18n } from '../../i18n/index.js';
import WorkspaceConnect from './WorkspaceConnect.vue';
import { KEYRING_PROMPT_EVENT, resetKeyringPromptForTests } from '../services/keyringPrompt.js';
import { resetTlsFailuresForTests, TLS_FAILURE_EVENT } from '../services/certificateTrust.js';

const AUTH_FAILED = 'Authentication failed. Please try again.';

// Answers of the scripted fetch by URL; a function gets (url, options).
let replies;
let fetched;
beforeEach(() => {
  resetKeyringPromptForTests();
  resetTlsFailuresForTests();
  forgetTenantConfig();
  installFakeHost(window);
  fetched = [];
  replies = { '/tenant-config.json': { ok: true, json: async () => ({ name: 'VEMO', generic: true }) } };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, options) => {
      fetched.push(String(url));
      const reply = replies[url];
      if (typeof reply === 'function') return reply(url, options);
      if (!reply) throw new TypeError('Failed to fetch');
      return reply;
    }),
  );
});
let wrapper;
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeFakeHost(window);
});

async function mountAt(path, options = {}) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const store = useDesktopStore();
  store.$patch({ isBooting: false });
  const router = createDesktopRouter(() => store, createMemoryHistory());
  await router.push(path);
  wrapper = mount(WorkspaceConnect, { global: { plugins: [pinia, router, i18n] }, ...options });
  await flushPromises();
  return { store, router };
}

const opened = () => window.__VEMO_FAKE__.calls.filter((c) => c.name.startsWith('plugin:shell|open'));
const errorText = () => (wrapper.find('[data-test=error]').exists() ? wrapper.find('[data-test=error]').text() : '');

test.each([
  { query: '?error=connect_failed&domain=acme.example&name=Acme', error: AUTH_FAILED, pinned: 'acme.example' },
  { query: '?error=auth_failed&domain=acme.example', error: AUTH_FAILED, pinned: 'acme.example' },
  { query: '?error=other&domain=acme.example', error: '', pinned: 'acme.example' },
  { query: '', error: '', pinned: null },
])('the screen opened with $query', async (c) => {
  await mountAt(`/connect${c.query}`);
  expect(errorText()).toBe(c.error);
  const pinned = wrapper.find('[data-test=pinned-address]');
  expect(pinned.exists() ? pinned.text() : null).toBe(c.pinned);
});

test.each([
  { query: '', focused: 'address' },
  { query: '?domain=acme.example', focused: null },
])('the screen opened with $query gives the keyboard to $focused', async (c) => {
  await mountAt(`/connect${c.query}`, { attachTo: document.body });
  const active = document.activeElement;
  expect(active && active !== document.body ? active.dataset.test : null).toBe(c.focused);
});

test.each([
  { typed: 'acme.vemo.app:1@evil.example', invalid: true },
  { typed: 'acme.vemo.app?next=evil.example', invalid: true },
  { typed: 'acme#evil.example', invalid: true },
  { typed: 'acme.vemo.app:99999', invalid: true },
  { typed: 'https://Acme.example:8443/login', invalid: false },
])('a typed address $typed is checked before any request', async (c) => {
  replies['https://acme.example:8443/api/tenant'] = { ok: true, json: async () => ({ name: 'Acme' }) };
  await mountAt('/connect');
  await wrapper.find('[data-test=address]').setValue(c.typed);
  await wrapper.find('[data-test=continue]').trigger('click');
  await flushPromises();
  const probes = fetched.filter((u) => u.endsWith('/api/tenant'));
  if (c.invalid) {
    expect(errorText()).toBe(i18n.global.t('desktop.workspaceInvalid'));
    expect(errorText()).toMatch(/^Invalid address/);
    expect(probes).toEqual([]);
    expect(opened()).toEqual([]);
  } else {
    expect(probes).toEqual(['https://acme.example:8443/api/tenant']);
    expect(opened().map((o) => o.args.path)).toEqual(['https://acme.example:8443/login?desktop=osx']);
  }
});

test('while a check runs, Enter and Continue start nothing more; while waiting, Enter does nothing', async () => {
  let answer;
  replies['https://acme.example/api/tenant'] = () =>
    new Promise((resolve) => {
      answer = () => resolve({ ok: true, json: async () => ({}) });
    });
  await mountAt('/connect');
  const field = wrapper.find('[data-test=address]');
  await field.setValue('acme.example');
  await field.trigger('keydown', { key: 'Enter' });
  await field.trigger('keydown', { key: 'Enter' });
  await wrapper.find('[data-test=continue]').trigger('click');
  await flushPromises();
  expect(fetched.filter((u) => u.endsWith('/api/tenant'))).toHaveLength(1);
  answer();
  await flushPromises();
  expect(opened()).toHaveLength(1);
  expect(wrapper.find('[data-test=waiting]').exists()).toBe(true);
  await field.trigger('keydown', { key: 'Enter' });
  await flushPromises();
  expect(opened()).toHaveLength(1);
  await wrapper.find('[data-test=reopen]').trigger('click');
  await flushPromises();
  expect(opened()).toHaveLength(2);
  expect(fetched.filter((u) => u.endsWith('/api/tenant'))).toHaveLength(1);
});

test.each([
  { name: 'no reply at all', headers: false },
  { name: 'headers but never a body', headers: true },
])('a check against a server that never answers ($name) ends after 8 s as unreachable', async (c) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  replies['https://acme.example/api/tenant'] = (_url, options) =>
    new Promise((resolve, reject) => {
      const never = new Promise((_r, fail) =>
        options.signal.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError'))),
      );
      if (c.headers) resolve({ ok: true, json: () => never });
      else never.catch(reject);
    });
  await mountAt('/connect');
  await wrapper.find('[data-test=address]').setValue('acme.example');
  await wrapper.find('[data-test=continue]').trigger('click');
  await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT - 100);
  expect(errorText()).toBe('');
  await vi.advanceTimersByTimeAsync(200);
  await flushPromises();
  expect(errorText()).toBe(i18n.global.t('desktop.workspaceUnreachable'));
  expect(opened()).toEqual([]);
  expect(wrapper.find('[data-test=continue]').attributes('disabled')).toBeUndefined();
});

test.each([
  { name: 'unreachable', reply: null, error: 'desktop.workspaceUnreachable' },
  { name: 'not found', reply: { ok: false, status: 404 }, error: 'desktop.workspaceNotFound' },
])('after a check that ends $name the keyboard is back in the address field', async (c) => {
  // The engine drops the focus of the Continue button once the running check disables it.
  replies['https://acme.example/api/tenant'] = async () => {
    document.activeElement.blur();
    if (!c.reply) throw new TypeError('Failed to fetch');
    return c.reply;
  };
  await mountAt('/connect', { attachTo: document.body });
  await wrapper.find('[data-test=address]').setValue('acme.example');
  const button = wrapper.find('[data-test=continue]').element;
  button.focus();
  button.click();
  await vi.waitFor(() => expect(errorText()).not.toBe(''), { timeout: 3000 });
  await flushPromises();
  expect(errorText()).toBe(i18n.global.t(c.error));
  expect(document.activeElement).toBe(wrapper.find('[data-test=address]').element);
});

test('the packaged configuration is read once for the boot and the screen', async () => {
  const { store } = await mountAt('/connect');
  installFakeHost(window, { answers: { get_system_info: {} } });
  await store.boot();
  expect(fetched.filter((u) => u === '/tenant-config.json')).toHaveLength(1);
});

test.each([
  { kind: 'unreachable', text: "Couldn't reach Acme. Check your connection and try again.", action: 'Try again' },
  { kind: 'expired', text: 'Sign-in expired for Acme. Sign in again to continue.', action: 'Sign in again' },
])('a start that could not reconnect ($kind) says why and offers the way back', async (c) => {
  const { store, router } = await mountAt('/connect');
  store.workspaces = [{ id: 'acme.example', domain: 'acme.example', name: 'Acme' }];
  store.connectProblem = { kind: c.kind, id: 'acme.example', name: 'Acme', detail: 'x' };
  await flushPromises();
  expect(wrapper.find('[data-test=connect-problem]').text()).toContain(c.text);
  const action = wrapper.find('[data-test=connect-problem-action]');
  expect(action.text()).toBe(c.action);
  const reconnect = vi.spyOn(store, 'reconnect').mockResolvedValue(true);
  const push = vi.spyOn(router, 'push').mockResolvedValue();
  await action.trigger('click');
  await flushPromises();
  if (c.kind === 'expired') {
    expect(opened().map((o) => o.args.path)).toEqual(['https://acme.example/login?desktop=osx']);
    expect(wrapper.find('[data-test=waiting]').exists()).toBe(true);
    expect(reconnect).not.toHaveBeenCalled();
  } else {
    expect(reconnect).toHaveBeenCalledWith('acme.example');
    expect(push).toHaveBeenCalledWith('/');
  }
});

test('while the host waits for the keyring prompt the screen says so, and stops once it is answered', async () => {
  await mountAt('/connect');
  const hint = () => wrapper.find('[data-test=keyring-hint]');
  expect(hint().exists()).toBe(false);
  window.__VEMO_FAKE__.emit(KEYRING_PROMPT_EVENT, true);
  await flushPromises();
  expect(hint().text()).toBe(i18n.global.t('desktop.keyringPrompt'));
  expect(hint().text()).toMatch(/keyring/);
  window.__VEMO_FAKE__.emit(KEYRING_PROMPT_EVENT, false);
  await flushPromises();
  expect(hint().exists()).toBe(false);
});

test('the keyring prompt is the one message while it waits: an earlier error goes, a start problem waits', async () => {
  const { store } = await mountAt('/connect?error=auth_failed');
  const shown = () =>
    wrapper.findAll('[data-test=keyring-hint], [data-test=error], [data-test=connect-problem]').map((e) => e.text());
  expect(shown()).toEqual([AUTH_FAILED]);
  store.connectProblem = { kind: 'untrusted', id: 'acme.example', name: 'Acme', detail: 'x' };
  window.__VEMO_FAKE__.emit(KEYRING_PROMPT_EVENT, true);
  await flushPromises();
  expect(shown()).toEqual([i18n.global.t('desktop.keyringPrompt')]);
  window.__VEMO_FAKE__.emit(KEYRING_PROMPT_EVENT, false);
  await flushPromises();
  expect(shown()).toEqual([expect.stringContaining("The certificate of Acme isn't trusted.")]);
});

const REFUSED = { host: '127.0.0.1', port: 8443, reason: 'unknown-issuer' };
test.each([
  { name: 'the host saw its certificate refused', word: REFUSED, untrusted: true },
  { name: 'the word arrives after the failure', word: REFUSED, delay: 300, untrusted: true },
  { name: 'the address was typed with its scheme', word: REFUSED, typed: 'HTTPS://127.0.0.1:8443/', untrusted: true },
  { name: 'the refusal was of another port', word: { ...REFUSED, port: 9443 }, untrusted: false },
  { name: 'the refusal came before this check', word: REFUSED, early: true, untrusted: false },
  { name: 'the host said nothing', word: null, untrusted: false },
])('a check that fails on the network: $name', async (c) => {
  const emit = () => window.__VEMO_FAKE__.emit(TLS_FAILURE_EVENT, c.word);
  replies['https://127.0.0.1:8443/api/tenant'] = () => {
    if (c.word && !c.early) setTimeout(emit, c.delay || 0);
    throw new TypeError('Failed to fetch');
  };
  await mountAt('/connect');
  if (c.early) {
    emit();
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  await wrapper.find('[data-test=address]').setValue(c.typed || '127.0.0.1:8443');
  await wrapper.find('[data-test=continue]').trigger('click');
  await vi.waitFor(() => expect(errorText()).not.toBe(''), { timeout: 3000 });
  if (c.untrusted) {
    expect(errorText()).toBe(i18n.global.t('desktop.workspaceUntrusted', { address: '127.0.0.1:8443' }));
    expect(errorText()).toMatch(/certificate isn't trusted \(127\.0\.0\.1:8443\)/);
  } else {
    expect(errorText()).toBe(i18n.global.t('desktop.workspaceUnreachable'));
  }
  expect(opened()).toEqual([]);
});

test('a start that could not reconnect because of the certificate says so and offers to try again', async () => {
  const { store } = await mountAt('/connect');
  store.workspaces = [{ id: 'acme.example', domain: 'acme.example', name: 'Acme' }];
  store.connectProblem = { kind: 'untrusted', id: 'acme.example', name: 'Acme', detail: 'certificate expired' };
  await flushPromises();
  expect(wrapper.find('[data-test=connect-problem]').text()).toContain(
    "The certificate of Acme isn't trusted. Ask the workspace's administrator, then try again.",
  );
  expect(wrapper.find('[data-test=connect-problem-action]').text()).toBe('Try again');
});
