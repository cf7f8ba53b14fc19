import { defineStore } from 'pinia';

export const useAgentStore = defineStore('agent', {
  state: () => ({ currentAgentId: null }),
  actions: {
    selectAgent(id) {
      this.currentAgentId = id === undefined ? null : id;
    },
  },
  persist: true,
});
