// The locales that ship a main message table, in display order.

export const DEFAULT_LOCALE = 'en-US';

export const LOCALE_META = Object.freeze({
  'en-US': { label: 'English (US)', native: 'English (US)' },
  'en-GB': { label: 'English (UK)', native: 'English (UK)' },
  'de-DE': { label: 'German', native: 'Deutsch' },
  'es-ES': { label: 'Spanish (Spain)', native: 'Español (España)' },
  'es-419': { label: 'Spanish (Latin America)', native: 'Español (Latinoamérica)' },
  'fr-FR': { label: 'French', native: 'Français' },
  'it-IT': { label: 'Italian', native: 'Italiano' },
  'ja-JP': { label: 'Japanese', native: '日本語' },
  'pt-BR': { label: 'Portuguese (Brazil)', native: 'Português (Brasil)' },
  'nl-NL': { label: 'Dutch', native: 'Nederlands' },
  'el-GR': { label: 'Greek', native: 'Ελληνικά' },
  'fi-FI': { label: 'Finnish', native: 'Suomi' },
  'et-EE': { label: 'Estonian', native: 'Eesti' },
  'lv-LV': { label: 'Latvian', native: 'Latviešu' },
  'lt-LT': { label: 'Lithuanian', native: 'Lietuvių' },
  'sk-SK': { label: 'Slovak', native: 'Slovenčina' },
  'sl-SI': { label: 'Slovene', native: 'Slovenščina' },
  'pt-PT': { label: 'Portuguese (Portugal)', native: 'Português (Portugal)' },
});

export const SUPPORTED_LOCALES = Object.freeze(Object.keys(LOCALE_META));

// Language packs of the component library.
export const COMPONENT_LOCALES = Object.freeze([
  'de',
  'el',
  'en',
  'es',
  'et',
  'fi',
  'fr',
  'it',
  'ja',
  'lt',
  'lv',
  'nl',
  'pt',
  'sk',
  'sl',
]);

export function toVuetifyLocale(locale) {
  if (typeof locale !== 'string' || locale === '') return 'en';
  const lang = locale.split('-')[0];
  return COMPONENT_LOCALES.includes(lang) ? lang : 'en';
}
