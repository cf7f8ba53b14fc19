import { defineStore } from 'pinia';
import { apiClient } from '../http/apiClient.js';

export const useInboxStore = defineStore('inbox', {
  state: () => ({ inboxes: [], loading: false }),
  actions: {
    // Reloads the user's mailboxes; keeps the last list when the server fails.
    async loadInboxes() {
      this.loading = true;
      try {
        const { data } = await apiClient.get('/inboxes');
        const list = data && Array.isArray(data.data) ? data.data : Array.isArray(data) ? data : [];
        this.inboxes = list;
      } catch (err) {
        console.warn('Failed to load inboxes:', err);
      } finally {
        this.loading = false;
      }
    },
  },
});
