import { expect, test, vi } from 'vitest';

vi.mock('./http/apiClient.js', () => ({ apiClient: { get: vi.fn() } }));
const { createExtensionLangLoader, groupExtensionLoaders } = await import('./extensionLang.js');

const loader = (name) => Object.assign(() => Promise.resolve({ default: { [name]: 'x' } }), { tag: name });

test('grouping leaves out server tables, shared folders and non-locale names', () => {
  const keys = [
    '../../extensions/crm/lang/en-US.json',
    '../../extensions/crm/lang/de-DE.json',
    '../../extensions/crm/lang/en-US.server.json',
    '../../extensions/crm/lang/_template.json',
    '../../extensions/_standard/lang/en-US.json',
    '../../extensions/crm/_sub_extension/deals/lang/en-US.json',
    '../../extensions/browser_tab/lang/en-US.json',
    '../../extensions/browser_tab/lang/readme.txt',
  ];
  const groups = groupExtensionLoaders(Object.fromEntries(keys.map((k) => [k, loader(k)])));
  const tags = Object.fromEntries(Object.entries(groups).map(([l, list]) => [l, list.map((f) => f.tag)]));
  expect(tags).toEqual({
    'en-US': ['../../extensions/crm/lang/en-US.json', '../../extensions/browser_tab/lang/en-US.json'],
    'de-DE': ['../../extensions/crm/lang/de-DE.json'],
  });
});

test('a locale loads at most once, falls back to en-US and skips failing tables', async () => {
  const merged = [];
  const ok = vi.fn(() => Promise.resolve({ default: { 'ext_a.k': 'A' } }));
  const bad = vi.fn(() => Promise.reject(new Error('404')));
  const de = vi.fn(() => Promise.resolve({ default: { 'ext_a.k': 'DE' } }));
  const load = createExtensionLangLoader({ 'en-US': [bad, ok], 'de-DE': [de] }, (t) => merged.push(t));
  await load('fr-FR');
  await load('fr-FR');
  await load('de-DE');
  expect(ok).toHaveBeenCalledTimes(1);
  expect(bad).toHaveBeenCalledTimes(1);
  expect(merged).toEqual([{ 'ext_a.k': 'A' }, { 'ext_a.k': 'DE' }]);
});
