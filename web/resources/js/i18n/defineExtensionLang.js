// Builds the `use<Extension>Lang` loader of an extension that ships its own tables:
// each locale gets its own table, else en-US, else en-GB, merged into the catalogue
// once per locale, following the catalogue's current locale.
import { watch } from 'vue';
import { i18n, mergeExtensionMessages } from './index.js';

function localeOfPath(path) {
  const file = path.slice(path.lastIndexOf('/') + 1);
  return file.endsWith('.json') ? file.slice(0, -'.json'.length) : file;
}

// `tables`: path or locale -> table (or a module whose default export is the table).
export function defineExtensionLang(tables, { merge = mergeExtensionMessages, catalogue = i18n } = {}) {
  const byLocale = {};
  for (const [path, mod] of Object.entries(tables || {})) {
    if (path.includes('.server.json')) continue;
    const locale = localeOfPath(path);
    if (!locale || locale.startsWith('_')) continue;
    byLocale[locale] = mod && typeof mod === 'object' && 'default' in mod ? mod.default : mod;
  }
  const merged = new Set();
  let watching = false;

  function mergeFor(locale) {
    if (!locale || merged.has(locale)) return;
    const table = byLocale[locale] || byLocale['en-US'] || byLocale['en-GB'];
    merged.add(locale);
    if (table) merge(table);
  }

  return function useExtensionLang() {
    mergeFor(catalogue.global.locale.value);
    if (!watching) {
      watching = true;
      watch(
        () => catalogue.global.locale.value,
        (locale) => mergeFor(locale),
      );
    }
  };
}
