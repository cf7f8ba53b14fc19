// The agent-browser tables: one per supported locale, each carrying exactly the en-US keys,
// every text valid message syntax; the loader merges the table of the catalogue's locale.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import { baseCompile } from '@intlify/message-compiler';
import { SUPPORTED_LOCALES } from '../../../resources/js/i18n/locales.js';

const langDir = path.resolve(__dirname, '../../../extensions/browser_tab/lang');
const read = (locale) => JSON.parse(fs.readFileSync(path.join(langDir, `${locale}.json`), 'utf8'));
const keysOf = (table) => Object.keys(table).filter((k) => k !== '_note');
const english = read('en-US');

describe('ext_browser_tab tables', () => {
  test.each(SUPPORTED_LOCALES)('%s has the en-US keys and compiles', (locale) => {
    const table = read(locale);
    expect(keysOf(table).sort()).toEqual(keysOf(english).sort());
    for (const key of keysOf(table)) {
      expect(key.startsWith('ext_browser_tab.')).toBe(true);
      expect(typeof table[key]).toBe('string');
      expect(table[key].trim()).not.toBe('');
      const errors = [];
      baseCompile(table[key], { onError: (e) => errors.push(e.message) });
      expect(errors, `${locale} ${key}`).toEqual([]);
    }
    if (locale !== 'en-US') expect(typeof table._note).toBe('string');
  });

  test('the keys the screens use are all there', () => {
    const needed = [
      'title',
      'startPageIntro',
      'status_queued',
      'status_running',
      'status_paused',
      'status_done',
      'status_failed',
      'status_cancelled',
      'step_working',
      'step_user_steer',
      'step_agent_say',
      'tool.web_search',
      'tool.web_read',
      'tool.browser_drive',
      'tool.create_document',
      'tool.send_email',
      'tool.create_task',
      'tool.create_invoice',
      'tool.create_job',
      'budget',
      'takeControl',
      'handBack',
      'navigateTo',
      'streamError',
      'typeHere',
    ];
    for (const key of needed) expect(english[`ext_browser_tab.${key}`], key).toBeTruthy();
  });
});
