// The tenant session: bearer token, user, tenant record and language.
import { defineStore } from 'pinia';
import { useAgentStore } from './agent.js';
import { useTabsStore } from './tabs.js';
import { useExplorerStore } from './explorer.js';
import { resetLayoutPreferences } from '../composables/useLayoutPreferences.js';
import { userTenantChannel } from '../realtime/channels.js';
import { SESSION_STORAGE_KEYS } from './sessionKeys.js';

// Time limit (ms) of the tenant record request.
export const TENANT_TIMEOUT = 15000;

export { SESSION_STORAGE_KEYS };

function echo() {
  return typeof window !== 'undefined' && window.Echo ? window.Echo : null;
}

function removeKeys(keys) {
  for (const key of keys) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      /* no storage */
    }
  }
}

export const useTenantStore = defineStore('tenant', {
  state: () => ({
    token: null,
    user: null,
    tenant: null,
    language: 'en-US',
    permissions: [],
    componentAccess: {},
    userChannel: null,
  }),
  getters: {
    isAuthorised: (state) => !!state.token,
    currentLanguage: (state) => {
      const raw =
        (state.user && state.user.language) || (state.tenant && state.tenant.language) || state.language || 'en-US';
      return String(raw).replaceAll('_', '-');
    },
  },
  actions: {
    leaveChannels() {
      const client = echo();
      if (!client) return;
      if (typeof client.leaveAllChannels === 'function') client.leaveAllChannels();
      else if (client.connector && client.connector.channels) {
        for (const name of Object.keys(client.connector.channels)) client.leave(name);
      }
    },
    // The session's stores: agent, tabs and explorer. The desktop client carries no contacts or
    // extensions store (their screens are not part of it); their saved keys are still removed with
    // SESSION_STORAGE_KEYS, so a value left by another build of the tenant application goes too.
    resetSessionStores() {
      useAgentStore().$reset();
      useTabsStore().$reset();
      useExplorerStore().$reset();
    },
    clearSession() {
      this.user = null;
      this.tenant = null;
      this.permissions = [];
      this.componentAccess = {};
      this.userChannel = null;
    },
    prepareForNewSession() {
      this.leaveChannels();
      this.resetSessionStores();
      this.clearSession();
      resetLayoutPreferences();
      removeKeys(SESSION_STORAGE_KEYS);
    },
    setToken(token) {
      this.token = token || null;
      if (echo()) {
        setTimeout(() => {
          useExplorerStore().subscribeRealtime(this.tenant);
          this.subscribeUserChannel();
        }, 3000);
      }
    },
    async fetchTenant() {
      try {
        const response = await window.axios.get('/api/tenant', { timeout: TENANT_TIMEOUT });
        this.tenant = response.data;
        return this.tenant;
      } catch (err) {
        console.warn('Failed to fetch tenant data:', err);
        return null;
      }
    },
    setUser(user) {
      if (!user || typeof user !== 'object' || user.id === undefined || user.id === null) {
        console.warn('Tenant store: setUser called with invalid user object (no id). Ignoring.');
        return;
      }
      this.user = user;
      this.permissions = Array.isArray(user.permissions) ? user.permissions : [];
      if (this.token && echo()) setTimeout(() => this.subscribeUserChannel(), 150);
    },
    subscribeUserChannel() {
      const client = echo();
      if (!client || !this.user || !this.tenant) return;
      const name = userTenantChannel(this.tenant, this.user.id);
      if (this.userChannel === name) return;
      try {
        client.private(name);
        this.userChannel = name;
      } catch (err) {
        console.warn('User channel subscription failed:', err);
      }
    },
    logout() {
      this.leaveChannels();
      this.resetSessionStores();
      this.token = null;
      this.clearSession();
      this.language = 'en-US';
      removeKeys(SESSION_STORAGE_KEYS.filter((k) => k !== 'tenant'));
      resetLayoutPreferences();
    },
  },
  persist: { pick: ['language'] },
});
