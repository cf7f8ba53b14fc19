// Open tabs of the tenant application: every screen is a tab.
import { defineStore } from 'pinia';

let counter = 0;
function newTabId() {
  counter += 1;
  return `tab-${Date.now().toString(36)}-${counter}`;
}

export const useTabsStore = defineStore('tabs', {
  state: () => ({ tabs: [], activeTabId: null }),
  getters: {
    activeTab: (state) => state.tabs.find((t) => t.id === state.activeTabId) || null,
  },
  actions: {
    // Opens the tab of that type and resource id, or activates it and merges `data`. Activating an
    // open tab leaves `needsRefresh` alone: only a data change the view cannot see (a deep link's
    // refresh rule) marks it.
    openTab({ type, resourceId, data } = {}) {
      if (!type) throw new Error('openTab needs a tab type');
      const resource = resourceId === undefined || resourceId === null ? '' : String(resourceId);
      let tab = this.tabs.find((t) => t.type === type && t.resource_id === resource);
      if (tab) {
        tab.data = { ...(tab.data || {}), ...(data || {}) };
      } else {
        tab = {
          id: newTabId(),
          type,
          resource_id: resource,
          order: this.tabs.length,
          is_active: false,
          is_preview: false,
          state: {},
          data: { ...(data || {}) },
          needsRefresh: false,
        };
        this.tabs.push(tab);
      }
      this.activate(tab.id);
      return tab;
    },
    activate(id) {
      this.activeTabId = id;
      for (const t of this.tabs) t.is_active = t.id === id;
    },
    closeTab(id) {
      const at = this.tabs.findIndex((t) => t.id === id);
      if (at < 0) return;
      this.tabs.splice(at, 1);
      this.tabs.forEach((t, i) => {
        t.order = i;
      });
      if (this.activeTabId === id) {
        const next = this.tabs[Math.min(at, this.tabs.length - 1)];
        this.activate(next ? next.id : null);
      }
    },
    markRefreshed(id) {
      const tab = this.tabs.find((t) => t.id === id);
      if (tab) tab.needsRefresh = false;
    },
  },
  persist: true,
});
