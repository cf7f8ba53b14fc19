// Bulk loader of the extensions' message tables: loaders grouped by locale, each locale
// loaded at most once and merged into the catalogue.
import { watch } from 'vue';
import { i18n, mergeExtensionMessages } from '../i18n/index.js';

const rawLoaders = import.meta.glob('../../../extensions/*/lang/*.json');

const KEY_PREFIX = '../../extensions/';

// Rewrites glob keys to "../../extensions/<name>/lang/<locale>.json".
function normaliseKeys(loaders) {
  const out = {};
  for (const [key, load] of Object.entries(loaders)) {
    const at = key.indexOf('extensions/');
    if (at >= 0) out[KEY_PREFIX + key.slice(at + 'extensions/'.length)] = load;
  }
  return out;
}

// Groups loaders by locale, leaving out server-side companions, shared folders and
// file names that are not locales.
export function groupExtensionLoaders(loaders) {
  const groups = {};
  for (const [key, load] of Object.entries(loaders)) {
    if (key.includes('.server.json') || key.includes('/_standard/') || key.includes('/_sub_extension/')) continue;
    const file = key.slice(key.lastIndexOf('/') + 1);
    if (!file.endsWith('.json')) continue;
    const locale = file.slice(0, -'.json'.length);
    if (locale === '' || locale.startsWith('_')) continue;
    if (!groups[locale]) groups[locale] = [];
    groups[locale].push(load);
  }
  return groups;
}

export function createExtensionLangLoader(groups, merge = mergeExtensionMessages) {
  const loaded = new Set();
  return async function loadExtensionLocale(locale) {
    if (loaded.has(locale)) return;
    loaded.add(locale);
    const group = groups[locale] || groups['en-US'] || [];
    const results = await Promise.allSettled(group.map((load) => load()));
    for (const r of results) {
      if (r.status === 'fulfilled' && r.value) merge(r.value.default ?? r.value);
    }
  };
}

let started = false;
const loadExtensionLocale = createExtensionLangLoader(groupExtensionLoaders(normaliseKeys(rawLoaders)));

// Loads the current locale's extension tables and follows later locale changes.
export function startExtensionLangLoading() {
  if (started) return;
  started = true;
  loadExtensionLocale(i18n.global.locale.value);
  watch(
    () => i18n.global.locale.value,
    (locale) => {
      loadExtensionLocale(locale);
    },
  );
}
