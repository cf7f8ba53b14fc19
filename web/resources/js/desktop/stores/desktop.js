// The desktop shell's state: active workspace, booting flag, system information and
// the language to preload. Only `language` survives a reload.
import { defineStore } from 'pinia';
import { invoke, isDesktopHost } from '../../host/hostBridge.js';

export const useDesktopStore = defineStore('desktop', {
  state: () => ({
    workspaces: [],
    activeWorkspace: null,
    isBooting: true,
    systemInfo: null,
    language: 'en-US',
  }),
  getters: {
    isConnected: (state) => !!state.activeWorkspace,
  },
  actions: {
    async boot() {
      try {
        if (isDesktopHost()) this.systemInfo = await invoke('get_system_info');
      } catch (err) {
        console.error('Desktop boot error:', err);
      } finally {
        this.isBooting = false;
      }
    },
  },
  persist: { pick: ['language'] },
});
