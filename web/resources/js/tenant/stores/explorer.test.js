import { beforeEach, expect, test, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

const post = vi.fn();
vi.mock('../http/apiClient.js', () => ({ apiClient: { post: (...a) => post(...a), get: vi.fn() } }));

const { useExplorerStore } = await import('./explorer.js');
const { i18n } = await import('../../i18n/index.js');

beforeEach(() => {
  setActivePinia(createPinia());
  post.mockReset();
});

test('initialize merges the workspace overrides once and counts as initialised', async () => {
  post.mockResolvedValue({
    data: { directories: [{ id: 1 }], sector_lang_overrides: { 'desktop.continue': 'Onwards' } },
  });
  const store = useExplorerStore();
  await store.initialize();
  await store.initialize();
  expect(post).toHaveBeenCalledTimes(1);
  expect(post).toHaveBeenCalledWith('/init', null, { timeout: 15000 });
  expect(store.initialized).toBe(true);
  expect(store.directories).toEqual([{ id: 1 }]);
  expect(i18n.global.t('desktop.continue')).toBe('Onwards');
});

test('a failed bootstrap leaves the store uninitialised', async () => {
  post.mockRejectedValue(new Error('down'));
  const store = useExplorerStore();
  await expect(store.initialize()).rejects.toThrow('down');
  expect(store.initialized).toBe(false);
});
