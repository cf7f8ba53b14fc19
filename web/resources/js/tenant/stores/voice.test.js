import { beforeEach, describe, expect, test } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import piniaPluginPersistedstate from 'pinia-plugin-persistedstate';
import { createApp, nextTick } from 'vue';
import { useVoiceStore } from './voice.js';

beforeEach(() => {
  localStorage.clear();
  const pinia = createPinia();
  pinia.use(piniaPluginPersistedstate);
  // Pinia applies plugins once it is installed in an app, as the desktop entry does.
  createApp({}).use(pinia);
  setActivePinia(pinia);
});

describe('voice store persistence', () => {
  test.each([
    ['nothing stored', {}, 'coral', { 'vemo.voice': null, voice: null }],
    ['the new key', { 'vemo.voice': '{"voice":"sage"}' }, 'sage', { voice: null }],
    ['only the old key is carried over', { voice: '{"voice":"ash"}' }, 'ash', { voice: null }],
    [
      'the new key wins over the old one',
      { 'vemo.voice': '{"voice":"sage"}', voice: '{"voice":"ash"}' },
      'sage',
      { 'vemo.voice': '{"voice":"sage"}', voice: null },
    ],
  ])('%s', (_name, stored, expected, after) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(useVoiceStore().voice).toBe(expected);
    for (const [k, v] of Object.entries(after)) expect(localStorage.getItem(k)).toBe(v);
  });

  test('a change is saved under "vemo.voice"', async () => {
    const store = useVoiceStore();
    store.voice = 'verse';
    await nextTick();
    expect(JSON.parse(localStorage.getItem('vemo.voice'))).toEqual({ voice: 'verse' });
    expect(localStorage.getItem('voice')).toBeNull();
  });
});
