// Every locale's main message table carries every key of the en-US table, translated
// with the same placeholders, so no text falls back to English or loses its value.
import { describe, expect, test } from 'vitest';

const tables = import.meta.glob('../../../lang/*.json', { eager: true, import: 'default' });
const enUS = tables['../../../lang/en-US.json'];

function flatten(node, prefix = '', out = {}) {
  for (const [key, value] of Object.entries(node)) {
    if (value && typeof value === 'object') flatten(value, `${prefix}${key}.`, out);
    else out[`${prefix}${key}`] = value;
  }
  return out;
}

function placeholders(text) {
  return [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}

const english = flatten(enUS);
const others = Object.entries(tables)
  .filter(([path]) => !path.endsWith('/en-US.json'))
  .map(([path, table]) => [path.replace(/^.*\/(.*)\.json$/, '$1'), flatten(table)]);

describe('main message tables', () => {
  test('every locale besides en-US has its table', () => {
    expect(others.map(([locale]) => locale)).toContain('de-DE');
    expect(others.map(([locale]) => locale)).toContain('ja-JP');
  });

  test.each(others)('%s has every en-US key, with the same placeholders', (locale, messages) => {
    const missing = Object.keys(english).filter((key) => !(key in messages));
    expect(missing).toEqual([]);
    const changed = Object.keys(english).filter(
      (key) => placeholders(messages[key]).join() !== placeholders(english[key]).join(),
    );
    expect(changed).toEqual([]);
  });

  // The update card's texts are shown only in the desktop client, where an English
  // line in a translated card stands out.
  test.each(others.filter(([locale]) => !locale.startsWith('en-')))(
    '%s translates the update card',
    (locale, messages) => {
      for (const key of ['desktop.update.available', 'desktop.update.upToDate', 'desktop.update.now']) {
        expect(messages[key], key).toBeTruthy();
        expect(messages[key], key).not.toBe(english[key]);
      }
    },
  );
});
