import { createApp } from 'vue';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const get = vi.fn();

const {
  i18n,
  preloadLocale,
  mergeExtensionMessages,
  mergeLangOverrides,
  getPreloadedExtensionMessages,
  createExtensionTranslator,
  toVuetifyLocale,
  SUPPORTED_LOCALES,
  LOCALE_META,
  MAIN_TABLE_LOADERS,
  DEFAULT_LOCALE,
  installLanguagePackLoader,
} = await import('./index.js');
const { createLanguagePackLoader } = await import('./languagePacks.js');
const { vuetify } = await import('../tenant/plugins/vuetify.js');
// The component library follows the catalogue once the desktop shell has installed it.
const { installDesktopShell } = await import('../desktop/shell.js');
installDesktopShell(createApp({}));
const enUS = (await import('../../../lang/en-US.json')).default;

const t = (key) => i18n.global.t(key);

function resetCatalogue() {
  for (const locale of i18n.global.availableLocales) {
    if (locale !== 'en-US') i18n.global.setLocaleMessage(locale, {});
  }
  const messages = i18n.global.messages.value;
  for (const locale of Object.keys(messages)) if (locale !== 'en-US') delete messages[locale];
  i18n.global.setLocaleMessage('en-US', enUS);
  i18n.global.locale.value = 'en-US';
  vuetify.locale.current.value = 'en';
}

beforeEach(() => {
  resetCatalogue();
  installLanguagePackLoader(createLanguagePackLoader({ get: (...a) => get(...a) }));
  get.mockReset();
  get.mockRejectedValue(new Error('offline'));
});
afterEach(() => vi.restoreAllMocks());

describe('locales', () => {
  test('eighteen locales with names, each with a main table loader', () => {
    expect(SUPPORTED_LOCALES).toHaveLength(18);
    expect(SUPPORTED_LOCALES[0]).toBe(DEFAULT_LOCALE);
    expect(SUPPORTED_LOCALES.at(-1)).toBe('pt-PT');
    expect(LOCALE_META['ja-JP']).toEqual({ label: 'Japanese', native: '日本語' });
    expect(Object.keys(MAIN_TABLE_LOADERS).sort()).toEqual(SUPPORTED_LOCALES.map((l) => `../lang/${l}.json`).sort());
  });

  test.each([
    ['de-DE', 'de'],
    ['es-419', 'es'],
    ['pt-BR', 'pt'],
    ['en-GB', 'en'],
    ['sl-SI', 'sl'],
    ['zh-CN', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    ['ja', 'ja'],
    ['xx-XX', 'en'],
  ])('toVuetifyLocale(%s) = %s', (locale, expected) => {
    expect(toVuetifyLocale(locale)).toBe(expected);
  });
});

describe('preloadLocale', () => {
  test.each([[''], ['en-US'], [null]])('%s changes nothing', async (locale) => {
    const spy = vi.spyOn(i18n.global, 'setLocaleMessage');
    await preloadLocale(locale);
    expect(spy).not.toHaveBeenCalled();
    expect(i18n.global.locale.value).toBe('en-US');
  });

  test('a supported locale loads once, then only switches', async () => {
    const spy = vi.spyOn(i18n.global, 'setLocaleMessage');
    await preloadLocale('de-DE');
    expect(t('desktop.workspaceTitle')).toBe('Verbinden Sie Ihren Workspace');
    expect(vuetify.locale.current.value).toBe('de');
    expect(spy).toHaveBeenCalledTimes(1);
    i18n.global.locale.value = 'en-US';
    await preloadLocale('de-DE');
    expect(spy).toHaveBeenCalledTimes(1);
    expect(i18n.global.locale.value).toBe('de-DE');
    expect(get).not.toHaveBeenCalled();
  });

  test('an unknown locale without a pack warns once and shows English', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await preloadLocale('xx-XX');
    expect(warn.mock.calls.filter((c) => c[0] === 'Locale xx-XX not found, falling back to en-US')).toHaveLength(1);
    expect(i18n.global.locale.value).toBe('xx-XX');
    expect(t('desktop.continue')).toBe('Continue');
    expect(vuetify.locale.current.value).toBe('en');
    expect(get.mock.calls.map((c) => c[0])).toEqual([
      '/language-packs/xx-XX/cascade-manifest',
      '/language-packs/xx-XX/manifest',
    ]);
  });

  test('a locale with a custom pack uses it and falls back to en-US per key', async () => {
    get.mockImplementation(async (url) => {
      if (url === '/language-packs/ga-IE/cascade-manifest')
        return { data: { data: { tenant: { sources: ['core'] } } } };
      if (url === '/language-packs/ga-IE/file/core?level=tenant')
        return { data: { data: { desktop: { continue: 'Ar aghaidh' } } } };
      throw new Error(`unexpected ${url}`);
    });
    await preloadLocale('ga-IE');
    expect(t('desktop.continue')).toBe('Ar aghaidh');
    expect(t('desktop.workspaceTitle')).toBe('Connect your workspace');
  });

  test('without an installed pack loader an unknown locale shows English and asks no one', async () => {
    installLanguagePackLoader(null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await preloadLocale('ga-IE');
    expect(warn).toHaveBeenCalledWith('Locale ga-IE not found, falling back to en-US');
    expect(t('desktop.continue')).toBe('Continue');
    expect(get).not.toHaveBeenCalled();
    await preloadLocale('de-DE');
    expect(t('desktop.workspaceTitle')).toBe('Verbinden Sie Ihren Workspace');
  });

  test('a locale path that tries to leave the pack folder is encoded', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await preloadLocale('../../admin');
    expect(get.mock.calls[0][0]).toBe('/language-packs/..%2F..%2Fadmin/cascade-manifest');
  });
});

describe('merges', () => {
  test('extension tables keep present texts, even empty ones', () => {
    mergeLangOverrides({ 'demo.empty': '' });
    mergeExtensionMessages({ 'desktop.continue': 'X', 'demo.empty': 'filled', 'ext_demo.hello': 'Hello' });
    expect(t('desktop.continue')).toBe('Continue');
    expect(i18n.global.getLocaleMessage('en-US').demo.empty).toBe('');
    expect(t('ext_demo.hello')).toBe('Hello');
  });

  test('the first extension table merged wins', () => {
    mergeExtensionMessages({ 'ext_a.k': 'first' });
    mergeExtensionMessages({ 'ext_a.k': 'second' });
    expect(t('ext_a.k')).toBe('first');
  });

  test('overrides replace texts, also with an empty text, and a text replaces a namespace', () => {
    mergeLangOverrides({ 'desktop.continue': 'Go on' });
    expect(t('desktop.continue')).toBe('Go on');
    mergeLangOverrides({ 'desktop.continue': '' });
    expect(i18n.global.getLocaleMessage('en-US').desktop.continue).toBe('');
    mergeLangOverrides({ common: 'flat' });
    expect(i18n.global.getLocaleMessage('en-US').common).toBe('flat');
  });

  test('merges target the current locale', async () => {
    await preloadLocale('fr-FR');
    mergeLangOverrides({ 'desktop.continue': 'Suivant' });
    expect(t('desktop.continue')).toBe('Suivant');
    expect(i18n.global.getLocaleMessage('en-US').desktop.continue).toBe('Continue');
  });

  test.each([[null], ['text'], [42], [undefined]])('non-object %s is ignored', (table) => {
    const before = JSON.stringify(i18n.global.getLocaleMessage('en-US'));
    mergeExtensionMessages(table);
    mergeLangOverrides(table);
    expect(JSON.stringify(i18n.global.getLocaleMessage('en-US'))).toBe(before);
  });

  test('server tables cannot reach Object.prototype', () => {
    mergeLangOverrides(
      JSON.parse('{"__proto__": {"polluted": "o"}, "__proto__.p2": "o", "constructor.prototype.p3": "o"}'),
    );
    mergeExtensionMessages(JSON.parse('{"__proto__": {"polluted": "e"}, "prototype.p4": "e"}'));
    expect({}.polluted).toBeUndefined();
    expect({}.p2).toBeUndefined();
    expect({}.p3).toBeUndefined();
    expect({}.p4).toBeUndefined();
  });

  test('a nested text and a flat dotted key both resolve', () => {
    mergeLangOverrides({ 'settings.general.language': 'Language' });
    i18n.global.setLocaleMessage('en-US', { ...i18n.global.getLocaleMessage('en-US'), 'flat.only.key': 'Flat' });
    expect(t('settings.general.language')).toBe('Language');
    expect(t('flat.only.key')).toBe('Flat');
    expect(t('no.such.key')).toBe('no.such.key');
  });
});

describe('extension helpers', () => {
  test('getPreloadedExtensionMessages with and without prefix', () => {
    mergeExtensionMessages({ 'ext_demo.title': 'Demo', 'ext_demo.tool.web_search': 'Search the web' });
    const expected = { 'ext_demo.title': 'Demo', 'ext_demo.tool.web_search': 'Search the web' };
    expect(getPreloadedExtensionMessages('demo')).toEqual(expected);
    expect(getPreloadedExtensionMessages('ext_demo')).toEqual(expected);
    expect(getPreloadedExtensionMessages('missing')).toBeNull();
    mergeLangOverrides({ ext_empty: {} });
    expect(getPreloadedExtensionMessages('empty')).toBeNull();
  });

  test.each([
    ['override first', { k: 'P' }, { k: 'O' }, 'k', 'O'],
    ['primary next', { k: 'P' }, {}, 'k', 'P'],
    ['no override map', { k: 'P' }, undefined, 'k', 'P'],
    ['catalogue top-level property', {}, {}, 'top.level', 'Top'],
    ['the key itself', {}, {}, 'nowhere.key', 'nowhere.key'],
    ['no parameter interpolation', { k: 'Hi {name}' }, {}, 'k', 'Hi {name}'],
    ['built-in names are not texts', {}, {}, 'constructor', 'constructor'],
  ])('translator: %s', (_name, primary, override, key, expected) => {
    i18n.global.setLocaleMessage('en-US', { ...enUS, 'top.level': 'Top' });
    expect(createExtensionTranslator(primary, override)(key)).toBe(expected);
  });
});
