import { defineStore } from 'pinia';

export const useVoiceStore = defineStore('voice', {
  state: () => ({ voice: 'coral' }),
  persist: true,
});
