import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';

const get = vi.fn();
vi.mock('./http/apiClient.js', () => {
  const client = { get: (...a) => get(...a), post: vi.fn(), delete: vi.fn() };
  return { apiClient: client, default: client };
});

const { default: TenantAppAuthorised } = await import('./TenantAppAuthorised.vue');
const { vuetify } = await import('./plugins/vuetify.js');
const { i18n } = await import('../i18n/index.js');
const { useTabsStore } = await import('./stores/tabs.js');
const { useTenantStore } = await import('./stores/tenant.js');
const { useAgentStore } = await import('./stores/agent.js');
const { initialSectionFor, visibleSections } = await import('./settings/sections.js');
const { requestChatAction, requestChatFocus, takePendingChatRequest } = await import('./chat/chatRequests.js');

let pinia;
let wrapper;

function mountApp() {
  wrapper = mount(TenantAppAuthorised, {
    props: { desktopMode: true },
    global: { plugins: [pinia, vuetify, i18n] },
    attachTo: document.body,
  });
  return wrapper;
}

beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  get.mockReset();
  get.mockResolvedValue({ data: {} });
});
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
});

describe('settings sections', () => {
  test.each([
    ['inbox', { is_admin: false }, 'inbox'],
    ['downloadApps', null, 'downloadApps'],
    ['team', { is_admin: false }, 'team'],
    ['agentGovernance', null, 'agentGovernance'],
    ['nonsense', { is_admin: true }, 'general'],
    [undefined, null, 'general'],
  ])('initialSection %s for %o shows %s', (asked, user, shown) => {
    expect(initialSectionFor(asked, user)).toBe(shown);
  });

  test('all nine sections in menu order', () => {
    expect(visibleSections({ is_admin: false }).map((s) => s.label)).toEqual([
      'General',
      'Security',
      'Agent',
      'Agent Governance',
      'Calendars',
      'Inbox',
      'Team',
      'API Access',
      'Download Apps',
    ]);
  });
});

describe('tenant frame', () => {
  test('renders open tabs and the settings tab on its initial section', async () => {
    useTenantStore().$patch({ user: { id: 1, is_admin: true } });
    const tabs = useTabsStore();
    tabs.openTab({ type: 'task', resourceId: 4, data: { name: 'Call Ann' } });
    tabs.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'apiAccess' } });
    mountApp();
    await flushPromises();
    expect(wrapper.findAll('[role="tab"]').map((t) => t.attributes('data-tab-type'))).toEqual(['task', 'settings']);
    expect(wrapper.find('[data-current-section]').attributes('data-current-section')).toBe('apiAccess');
    tabs.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'downloadApps' } });
    await nextTick();
    expect(wrapper.find('[data-current-section]').attributes('data-current-section')).toBe('downloadApps');
    expect(tabs.tabs).toHaveLength(2);
    // Asked for the same section again after the user moved on: back to it.
    await wrapper.find('[data-section="team"]').trigger('click');
    expect(wrapper.find('[data-current-section]').attributes('data-current-section')).toBe('team');
    tabs.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'downloadApps' } });
    await nextTick();
    expect(wrapper.find('[data-current-section]').attributes('data-current-section')).toBe('downloadApps');
  });

  test('merges the extension tables of /init/extension-lang', async () => {
    get.mockResolvedValue({ data: { ext_demo: { 'ext_demo.hello': 'Hello demo' }, broken: 'text', other: null } });
    mountApp();
    await flushPromises();
    expect(get).toHaveBeenCalledWith('/init/extension-lang');
    expect(i18n.global.t('ext_demo.hello')).toBe('Hello demo');
  });

  test('a suspended tenant does not ask for extension tables; a failure is ignored', async () => {
    useTenantStore().$patch({ tenant: { id: 't', is_suspended: true } });
    mountApp();
    await flushPromises();
    expect(get).not.toHaveBeenCalled();
    wrapper.unmount();
    useTenantStore().$patch({ tenant: { id: 't' } });
    get.mockRejectedValue(new Error('down'));
    mountApp();
    await flushPromises();
    expect(wrapper.find('.tenant-app').exists()).toBe(true);
  });

  test('the chat panel opens on vemo:focus-chat with the agent and focuses its input on new-chat', async () => {
    mountApp();
    await flushPromises();
    expect(wrapper.find('[data-test="chat-panel"]').exists()).toBe(false);
    window.dispatchEvent(new CustomEvent('vemo:focus-chat', { detail: { agentId: 12 } }));
    await flushPromises();
    expect(wrapper.find('[data-test="chat-panel"]').exists()).toBe(true);
    expect(useAgentStore().currentAgentId).toBe(12);
    document.body.focus();
    window.dispatchEvent(new CustomEvent('desktop:menu', { detail: { action: 'new-chat', arg: '' } }));
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.find('[data-test="chat-input"]').element);
  });

  // A menu or tray item goes to the workspace page and asks for the chat at once;
  // the panel may mount only afterwards, and must still act on it.
  test.each([
    ['a focus request', () => requestChatFocus({ agentId: 7 }), 0, true, 7],
    ['a chat action', () => requestChatAction('new-chat'), 0, true, null],
    ['a request older than 10 s', () => requestChatFocus({ agentId: 7 }), 10_001, false, null],
  ])('%s sent before the panel mounted is taken when it mounts', async (_name, send, age, focused, agentId) => {
    takePendingChatRequest();
    const now = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(now);
    send();
    clock.mockReturnValue(now + age);
    mountApp();
    await flushPromises();
    clock.mockRestore();
    const input = wrapper.find('[data-test="chat-input"]');
    expect(input.exists() && document.activeElement === input.element).toBe(focused);
    if (agentId !== null) expect(useAgentStore().currentAgentId).toBe(agentId);
    // Taken once: a second panel does not act on it again.
    expect(takePendingChatRequest()).toBeNull();
  });

  test('a request a mounted panel took is not kept for a later one', async () => {
    takePendingChatRequest();
    mountApp();
    await flushPromises();
    requestChatFocus();
    await flushPromises();
    expect(wrapper.find('[data-test="chat-panel"]').exists()).toBe(true);
    expect(takePendingChatRequest()).toBeNull();
  });

  test('toggle-sidebar shows the chat panel and hides it again', async () => {
    mountApp();
    await flushPromises();
    for (const shown of [true, false, true]) {
      window.dispatchEvent(new CustomEvent('desktop:menu', { detail: { action: 'toggle-sidebar', arg: '' } }));
      await flushPromises();
      expect(wrapper.find('[data-test="chat-panel"]').exists()).toBe(shown);
    }
  });

  test('start-voice reports an unavailable voice session; other actions are ignored; unmount stops listening', async () => {
    mountApp();
    await flushPromises();
    window.dispatchEvent(new CustomEvent('desktop:menu', { detail: { action: 'no-such-action' } }));
    await flushPromises();
    expect(wrapper.find('[data-test="chat-panel"]').exists()).toBe(false);
    window.dispatchEvent(new CustomEvent('desktop:menu', { detail: { action: 'start-voice' } }));
    await flushPromises();
    expect(wrapper.find('.chat-panel__error').text()).toMatch(/not available/);
    wrapper.unmount();
    wrapper = null;
    expect(() => window.dispatchEvent(new CustomEvent('vemo:focus-chat'))).not.toThrow();
  });

  test('the navigation opens the agent browser on its list; with no tab the page names the workspace', async () => {
    const tenant = useTenantStore();
    tenant.$patch({ tenant: { id: 'acme.test', name: 'Acme' } });
    tenant.setUser({ id: 7, name: 'Ada Lovelace' });
    mountApp();
    await flushPromises();
    expect(wrapper.find('[data-test="workspace-empty"]').text()).toContain('Acme');
    expect(wrapper.find('[data-test="workspace-empty"]').text()).toContain('Ada Lovelace');
    await wrapper.find('[data-nav="agent-browser"]').trigger('click');
    const tabs = useTabsStore();
    expect(tabs.tabs.map((t) => [t.type, t.resource_id, t.data])).toEqual([
      ['native_browser_tab', 'list', { name: 'Agent Browser', open_session_id: null }],
    ]);
    expect(tabs.activeTab.type).toBe('native_browser_tab');
    await flushPromises();
    expect(wrapper.find('[data-test="workspace-empty"]').exists()).toBe(false);
    expect(wrapper.find('[role="tab"] span').text()).toBe('Agent Browser');
    // A second click activates the same tab.
    tabs.openTab({ type: 'settings' });
    await wrapper.find('[data-nav="agent-browser"]').trigger('click');
    expect(tabs.tabs.length).toBe(2);
    expect(tabs.activeTab.type).toBe('native_browser_tab');
  });

  test('the agent-browser tab types render their screens with the tab data', async () => {
    get.mockImplementation((path) =>
      Promise.resolve({ data: path === '/agent-browser/sessions' ? { data: [{ id: 3, task: 'Listed task' }] } : {} }),
    );
    const tabs = useTabsStore();
    tabs.openTab({ type: 'native_browser_tab', resourceId: 'browser' });
    mountApp();
    await vi.waitFor(() => expect(wrapper.find('.bt').exists()).toBe(true), { timeout: 30000 });
    await flushPromises();
    expect(wrapper.find('[data-session="3"]').text()).toContain('Listed task');
    expect(wrapper.find('[role="tab"] span').text()).toBe(i18n.global.t('ext_browser_tab.title'));

    tabs.openTab({
      type: 'browser_session',
      resourceId: 's9',
      data: { session: { current_url: 'https://a.example/' } },
    });
    await vi.waitFor(() => expect(wrapper.find('.bsv').exists()).toBe(true), { timeout: 30000 });
    expect(get.mock.calls.map((c) => c[0])).toContain('/browser-tab/sessions/s9');
    expect(wrapper.findAll('[role="tab"] span').map((t) => t.text())).toContain('a.example');
  });
});
