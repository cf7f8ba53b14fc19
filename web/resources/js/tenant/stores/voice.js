import { defineStore } from 'pinia';

export const VOICE_STORAGE_KEY = 'vemo.voice';
// Earlier builds saved the voice store under its store id.
const LEGACY_VOICE_STORAGE_KEY = 'voice';

// Moves a value saved under the old key to the new one, once: a value already under the new key wins,
// and the old key is removed either way so it is never read again.
export function carryOverLegacyVoice(storage = globalThis.localStorage) {
  try {
    if (!storage) return;
    const legacy = storage.getItem(LEGACY_VOICE_STORAGE_KEY);
    if (legacy === null) return;
    if (storage.getItem(VOICE_STORAGE_KEY) === null) storage.setItem(VOICE_STORAGE_KEY, legacy);
    storage.removeItem(LEGACY_VOICE_STORAGE_KEY);
  } catch {
    /* no storage: the default voice applies */
  }
}

export const useVoiceStore = defineStore('voice', {
  state: () => ({ voice: 'coral' }),
  persist: {
    key: VOICE_STORAGE_KEY,
    beforeHydrate: () => carryOverLegacyVoice(),
  },
});
