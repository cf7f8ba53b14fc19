// The session bootstrap (POST "/init"): directories, indexes, preferences and the
// workspace's message overrides.
import { defineStore } from 'pinia';
import { apiClient } from '../http/apiClient.js';
import { mergeLangOverrides } from '../../i18n/index.js';
import { isPlainObject } from '../../i18n/messageTree.js';
import { tenantChannel } from '../realtime/channels.js';

// Time limit (ms) of the bootstrap request.
export const BOOTSTRAP_TIMEOUT = 15000;

export const useExplorerStore = defineStore('explorer', {
  state: () => ({ initialized: false, payload: null, directories: [], indexes: {} }),
  actions: {
    applyPayload(payload) {
      this.payload = isPlainObject(payload) ? payload : null;
      this.directories = this.payload && Array.isArray(this.payload.directories) ? this.payload.directories : [];
      this.indexes = this.payload && isPlainObject(this.payload.indexes) ? this.payload.indexes : {};
    },
    async initialize() {
      if (this.initialized) return this.payload;
      const { data } = await apiClient.post('/init', null, { timeout: BOOTSTRAP_TIMEOUT });
      const overrides = data ? data.sector_lang_overrides : null;
      if (isPlainObject(overrides) && Object.keys(overrides).length > 0) mergeLangOverrides(overrides);
      this.applyPayload(data);
      this.initialized = true;
      return this.payload;
    },
    async refreshAllIndexes() {
      const { data } = await apiClient.post('/init');
      this.applyPayload(data);
    },
    subscribeRealtime(tenant) {
      if (typeof window === 'undefined' || !window.Echo || !tenant) return;
      try {
        window.Echo.private(tenantChannel(tenant, 'explorer')).listen('.explorer.updated', () => {
          this.refreshAllIndexes().catch(() => {});
        });
      } catch (err) {
        console.warn('Explorer realtime subscription failed:', err);
      }
    },
  },
  persist: { pick: ['directories'] },
});
