import { expect, test, vi } from 'vitest';
import { nextTick, ref } from 'vue';

vi.mock('../tenant/http/apiClient.js', () => ({ apiClient: { get: vi.fn() } }));
const { defineExtensionLang } = await import('./defineExtensionLang.js');

function fakeCatalogue(locale) {
  return { global: { locale: ref(locale) } };
}

test('merges the current locale once, then every new locale, with en-US and en-GB fallbacks', async () => {
  const merged = [];
  const catalogue = fakeCatalogue('de-DE');
  const useLang = defineExtensionLang(
    {
      './lang/en-US.json': { default: { 'ext_demo.title': 'Demo' } },
      './lang/de-DE.json': { default: { 'ext_demo.title': 'Demo DE' } },
      './lang/en-US.server.json': { default: { 'ext_demo.secret': 'no' } },
      './lang/_meta.json': { default: { 'ext_demo.meta': 'no' } },
    },
    { merge: (t) => merged.push(t), catalogue },
  );
  useLang();
  useLang();
  expect(merged).toEqual([{ 'ext_demo.title': 'Demo DE' }]);
  catalogue.global.locale.value = 'fr-FR';
  await nextTick();
  catalogue.global.locale.value = 'de-DE';
  await nextTick();
  expect(merged).toEqual([{ 'ext_demo.title': 'Demo DE' }, { 'ext_demo.title': 'Demo' }]);
});

test('en-GB stands in when there is no en-US table', () => {
  const merged = [];
  const useLang = defineExtensionLang(
    { 'en-GB': { 'ext_x.k': 'colour' } },
    { merge: (t) => merged.push(t), catalogue: fakeCatalogue('ja-JP') },
  );
  useLang();
  expect(merged).toEqual([{ 'ext_x.k': 'colour' }]);
});
