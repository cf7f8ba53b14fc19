// The page's one message catalogue: one vue-i18n instance holding one message tree per
// locale, the loaders of the main tables and the merge rules for extension tables,
// workspace overrides and custom language packs.
//
// The catalogue sits below the request client (the client's session stores merge
// workspace overrides into it), so it never imports the client: the entry installs
// the language-pack loader built on it with installLanguagePackLoader().
import { createI18n } from 'vue-i18n';
import enUS from '../../../lang/en-US.json';
import {
  deepMergeMessages,
  flattenSection,
  isPlainObject,
  resolveMessagePath,
  unflattenMessages,
} from './messageTree.js';
import { DEFAULT_LOCALE, LOCALE_META, SUPPORTED_LOCALES, toVuetifyLocale } from './locales.js';

export { DEFAULT_LOCALE, LOCALE_META, SUPPORTED_LOCALES, toVuetifyLocale };

// Main tables other than en-US are separate files, fetched the first time they are needed.
const lazyTables = import.meta.glob(['../../../lang/*.json', '!../../../lang/en-US.json']);

function buildLoaderMap() {
  const map = { '../lang/en-US.json': () => Promise.resolve({ default: enUS }) };
  for (const [path, load] of Object.entries(lazyTables)) {
    const locale = path.slice(path.lastIndexOf('/') + 1, -'.json'.length);
    if (SUPPORTED_LOCALES.includes(locale)) map[`../lang/${locale}.json`] = load;
  }
  return Object.freeze(map);
}

export const MAIN_TABLE_LOADERS = buildLoaderMap();

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: DEFAULT_LOCALE,
  fallbackLocale: DEFAULT_LOCALE,
  messages: { [DEFAULT_LOCALE]: enUS },
  missingWarn: false,
  fallbackWarn: false,
  messageResolver: resolveMessagePath,
});

export default i18n;

// Who follows the catalogue's locale (the component library, once the shell has
// loaded it); each listener is called with every locale that becomes active.
const localeListeners = [];

export function onLocaleActivated(listener) {
  localeListeners.push(listener);
  listener(currentLocale());
}

// The custom language packs of the workspace (createLanguagePackLoader() of
// languagePacks.js); until one is installed, no locale has a pack.
let languagePacks = null;

export function installLanguagePackLoader(loader) {
  languagePacks = loader || null;
}

export async function loadCustomLanguagePack(locale) {
  return languagePacks ? languagePacks.loadCustomLanguagePack(locale) : null;
}

function currentLocale() {
  return i18n.global.locale.value || DEFAULT_LOCALE;
}

function treeOf(locale) {
  const tree = i18n.global.getLocaleMessage(locale);
  return isPlainObject(tree) ? tree : {};
}

function hasTree(locale) {
  return Object.prototype.hasOwnProperty.call(i18n.global.messages.value, locale);
}

function activate(locale) {
  i18n.global.locale.value = locale;
  for (const listener of localeListeners) {
    try {
      listener(locale);
    } catch {
      // The component library keeps its locale; texts of the catalogue still switch.
    }
  }
}

// Always yields a tree: the main table, else a custom language pack, else en-US.
export async function loadLocaleMessages(locale) {
  const key = `../lang/${locale}.json`;
  if (Object.prototype.hasOwnProperty.call(MAIN_TABLE_LOADERS, key)) {
    try {
      const mod = await MAIN_TABLE_LOADERS[key]();
      return mod.default;
    } catch {
      // Falls through to the workspace's language packs.
    }
  }
  const pack = await loadCustomLanguagePack(locale);
  if (pack !== null) return pack;
  console.warn(`Locale ${locale} not found, falling back to en-US`);
  return enUS;
}

export async function preloadLocale(locale) {
  if (!locale || locale === DEFAULT_LOCALE) return;
  if (hasTree(locale)) {
    activate(locale);
    return;
  }
  try {
    const tree = await loadLocaleMessages(locale);
    i18n.global.setLocaleMessage(locale, tree);
    activate(locale);
  } catch (err) {
    console.warn(`Failed to preload locale ${locale}, using en-US`, err);
  }
}

// Adds a table to the current locale's tree; texts already present win.
export function mergeExtensionMessages(table) {
  if (!isPlainObject(table)) return;
  const locale = currentLocale();
  i18n.global.setLocaleMessage(locale, deepMergeMessages(unflattenMessages(table), treeOf(locale)));
}

// Merges a table over the current locale's tree; the table wins.
export function mergeLangOverrides(table) {
  if (!isPlainObject(table)) return;
  const locale = currentLocale();
  i18n.global.setLocaleMessage(locale, deepMergeMessages(treeOf(locale), unflattenMessages(table)));
}

function sectionName(extensionId) {
  const id = String(extensionId ?? '');
  return id.startsWith('ext_') ? id : `ext_${id}`;
}

export function getPreloadedExtensionMessages(extensionId) {
  const name = sectionName(extensionId);
  const tree = treeOf(currentLocale());
  const section = Object.prototype.hasOwnProperty.call(tree, name) ? tree[name] : undefined;
  if (!isPlainObject(section) || Object.keys(section).length === 0) return null;
  return flattenSection(section, name);
}

function ownValue(map, key) {
  if (!map || typeof map !== 'object' || !Object.prototype.hasOwnProperty.call(map, key)) return undefined;
  return map[key];
}

export function createExtensionTranslator(primary, override) {
  return (key) => {
    const fromOverride = ownValue(override, key);
    if (fromOverride !== undefined) return fromOverride;
    const fromPrimary = ownValue(primary, key);
    if (fromPrimary !== undefined) return fromPrimary;
    const fromTree = ownValue(treeOf(currentLocale()), key);
    if (fromTree !== undefined) return fromTree;
    return key;
  };
}
