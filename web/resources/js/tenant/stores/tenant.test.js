import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useTenantStore } from './tenant.js';
import { useTabsStore } from './tabs.js';
import { useAgentStore } from './agent.js';
import { useExplorerStore } from './explorer.js';
import { LAYOUT_PREFERENCES_KEY } from '../composables/useLayoutPreferences.js';

const KEYS = ['tenant', 'agent', 'tabs', 'contacts', 'explorer', 'extensions'];

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  window.Echo = null;
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  window.Echo = null;
});

function seedStorage() {
  for (const k of [...KEYS, LAYOUT_PREFERENCES_KEY, 'desktop']) localStorage.setItem(k, '{}');
}

describe('tenant store', () => {
  test.each([
    [{ user: { language: 'de_DE' }, tenant: { language: 'fr-FR' } }, 'de-DE'],
    [{ user: {}, tenant: { language: 'fr_FR' } }, 'fr-FR'],
    [{ language: 'it_IT' }, 'it-IT'],
    [{ language: '' }, 'en-US'],
    [{}, 'en-US'],
  ])('currentLanguage of %o is %s', (state, expected) => {
    const store = useTenantStore();
    store.$patch(state);
    expect(store.currentLanguage).toBe(expected);
  });

  test('setUser ignores a record without id', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = useTenantStore();
    store.setUser({ name: 'x' });
    store.setUser(null);
    expect(store.user).toBeNull();
    expect(warn).toHaveBeenCalledWith('Tenant store: setUser called with invalid user object (no id). Ignoring.');
    store.setUser({ id: 7, name: 'Ann' });
    expect(store.user.id).toBe(7);
  });

  test('prepareForNewSession resets the session stores and removes their keys', () => {
    seedStorage();
    const leaveAllChannels = vi.fn();
    window.Echo = { leaveAllChannels };
    const store = useTenantStore();
    const tabs = useTabsStore();
    const agent = useAgentStore();
    tabs.openTab({ type: 'task', resourceId: 3 });
    agent.selectAgent(5);
    const explorer = useExplorerStore();
    explorer.$patch({ initialized: true, directories: [{ id: 1 }] });
    store.$patch({ user: { id: 1 }, tenant: { id: 't' } });
    store.prepareForNewSession();
    expect(explorer.initialized).toBe(false);
    expect(explorer.directories).toEqual([]);
    expect(leaveAllChannels).toHaveBeenCalled();
    expect(tabs.tabs).toEqual([]);
    expect(agent.currentAgentId).toBeNull();
    expect(store.user).toBeNull();
    expect(KEYS.filter((k) => localStorage.getItem(k) !== null)).toEqual([]);
    expect(localStorage.getItem(LAYOUT_PREFERENCES_KEY)).toBeNull();
    expect(localStorage.getItem('desktop')).toBe('{}');
  });

  test('logout clears token and language and ends isAuthorised', () => {
    seedStorage();
    const store = useTenantStore();
    store.setToken('tok');
    store.$patch({ language: 'de-DE', user: { id: 1 } });
    expect(store.isAuthorised).toBe(true);
    store.logout();
    expect(store.isAuthorised).toBe(false);
    expect(store.language).toBe('en-US');
    expect(store.user).toBeNull();
    expect(
      ['agent', 'tabs', 'contacts', 'explorer', 'extensions'].filter((k) => localStorage.getItem(k) !== null),
    ).toEqual([]);
  });

  test('fetchTenant stores the record, and a failure yields null with a warning', async () => {
    const store = useTenantStore();
    const get = vi
      .spyOn(window.axios, 'get')
      .mockResolvedValueOnce({ data: { id: 'acme', sector_meta: { portal: 'x' } } });
    expect(await store.fetchTenant()).toEqual({ id: 'acme', sector_meta: { portal: 'x' } });
    expect(get).toHaveBeenCalledWith('/api/tenant', { timeout: 15000 });
    get.mockRejectedValueOnce(new Error('down'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await store.fetchTenant()).toBeNull();
    expect(warn.mock.calls[0][0]).toBe('Failed to fetch tenant data:');
  });

  test('with a realtime client, setToken and setUser subscribe the user channel later', () => {
    vi.useFakeTimers();
    const joined = [];
    window.Echo = {
      private: (name) => {
        joined.push(name);
        return { listen: () => ({}) };
      },
    };
    const store = useTenantStore();
    store.$patch({ tenant: { id: 'acme.co' } });
    store.setUser({ id: 9 });
    store.setToken('tok');
    store.setUser({ id: 9 });
    vi.advanceTimersByTime(149);
    expect(joined).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(joined).toEqual(['tenant.acme--co.user.9']);
    vi.advanceTimersByTime(3000);
    expect(joined).toContain('tenant.acme--co.explorer');
    expect(joined.filter((n) => n === 'tenant.acme--co.user.9')).toHaveLength(1);
  });
});

describe('tabs store', () => {
  test('openTab opens, reuses by type and resource and merges data; closeTab moves on', () => {
    const tabs = useTabsStore();
    const a = tabs.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'general' } });
    const b = tabs.openTab({ type: 'file', resourceId: 12, data: { name: 'a.pdf' } });
    expect(tabs.activeTabId).toBe(b.id);
    expect(b.resource_id).toBe('12');
    const again = tabs.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'inbox' } });
    expect(again.id).toBe(a.id);
    expect(tabs.tabs).toHaveLength(2);
    expect(again.data).toEqual({ initialSection: 'inbox' });
    expect(again.needsRefresh).toBe(false);
    expect(tabs.activeTabId).toBe(a.id);
    expect(tabs.tabs.filter((t) => t.is_active).map((t) => t.id)).toEqual([a.id]);
    tabs.closeTab(a.id);
    expect(tabs.activeTabId).toBe(b.id);
    tabs.closeTab(b.id);
    expect(tabs.activeTabId).toBeNull();
    tabs.closeTab('missing');
    expect(tabs.tabs).toEqual([]);
  });
});
