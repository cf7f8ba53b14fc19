// Every main message table carries every text the desktop shell needs, with valid
// message syntax and the placeholders of the en-US table.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import { baseCompile } from '@intlify/message-compiler';
import { SUPPORTED_LOCALES } from './locales.js';

const langDir = path.resolve(__dirname, '../../../lang');

const REQUIRED = [
  'desktop.workspaceTitle',
  'desktop.workspaceSubtitle',
  'desktop.subtitle',
  'desktop.workspacePlaceholderEx',
  'desktop.continue',
  'desktop.workspaceNotFound',
  'desktop.workspaceUnreachable',
  'desktop.waitingForSignIn',
  'desktop.browserOpenedHint',
  'desktop.reopenBrowser',
  'desktop.startOver',
  'desktop.unpinWorkspace',
  'desktop.newToVemo',
  'desktop.createWorkspace',
  'desktop.createTitle',
  'desktop.createBody',
  'desktop.createCta',
  'desktop.createFree',
  'desktop.bootFailedTitle',
  'desktop.bootRetry',
  'desktop.bootBack',
  'desktop.workspaceInvalid',
  'desktop.connectConfirm.title',
  'desktop.connectConfirm.body',
  'desktop.connectConfirm.cancel',
  'desktop.connectConfirm.connect',
  'desktop.dmgWarn.title',
  'desktop.dmgWarn.sub',
  'desktop.update.available',
  'desktop.update.installing',
  'desktop.update.preparing',
  'desktop.update.downloadingPct',
  'desktop.update.versionLine',
  'desktop.update.failed',
  'desktop.update.now',
  'desktop.update.download',
  'common.close',
  'common.refresh',
  'common.search',
  'settings.download.featureTerminal',
];

function leaves(node, prefix = '') {
  const out = {};
  for (const [k, v] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') Object.assign(out, leaves(v, key));
    else out[key] = v;
  }
  return out;
}

function placeholders(text) {
  return [...text.matchAll(/\{\s*([A-Za-z_][\w]*)\s*\}/g)].map((m) => m[1]).sort();
}

function load(locale) {
  return JSON.parse(fs.readFileSync(path.join(langDir, `${locale}.json`), 'utf8'));
}

const english = leaves(load('en-US'));

describe.each(SUPPORTED_LOCALES)('table %s', (locale) => {
  const table = load(locale);
  const flat = leaves(table);

  test('has every required text', () => {
    const missing = REQUIRED.filter((k) => typeof flat[k] !== 'string' || flat[k].trim() === '');
    expect(missing).toEqual([]);
  });

  test('every text compiles and keeps the en-US placeholders', () => {
    const problems = [];
    for (const [key, text] of Object.entries(flat)) {
      if (key === '_note') continue;
      const errors = [];
      baseCompile(text, { onError: (e) => errors.push(e.message), jit: true });
      if (errors.length) problems.push(`${key}: ${errors.join('; ')}`);
      if (key in english && placeholders(text).join() !== placeholders(english[key]).join()) {
        problems.push(`${key}: placeholders ${placeholders(text)} differ from en-US`);
      }
      if (/<[a-z][^>]*>/i.test(text)) problems.push(`${key}: contains markup`);
    }
    expect(problems).toEqual([]);
  });

  test('a translated table carries a note, en-US none', () => {
    if (locale === 'en-US') expect(table._note).toBeUndefined();
    else expect(typeof table._note).toBe('string');
  });
});

test('no table has a key that en-US lacks', () => {
  const extra = [];
  for (const locale of SUPPORTED_LOCALES) {
    for (const key of Object.keys(leaves(load(locale)))) {
      if (key !== '_note' && !(key in english)) extra.push(`${locale}: ${key}`);
    }
  }
  expect(extra).toEqual([]);
});

test('en-US texts are the product texts', () => {
  expect(english['desktop.update.downloadingPct']).toBe('Downloading… {pct}%');
  expect(english['desktop.update.versionLine']).toBe('Version {version} · VEMO');
  expect(english['desktop.dmgWarn.title']).toBe('Move VEMO to Applications');
  expect(english['settings.download.featureTerminal']).toBe('Terminal');
});

test.each([['Hi {name'], ['Broken @:'], ['{}']])('the syntax check rejects %s', (text) => {
  const errors = [];
  baseCompile(text, { onError: (e) => errors.push(e), jit: true });
  expect(errors.length).toBeGreaterThan(0);
});
