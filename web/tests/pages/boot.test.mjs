// Page tests of the built desktop shell in headless Chromium, with the fake host
// bridge injected before the page's own scripts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { entryScriptPath, startStaticServer } from './staticServer.mjs';
import { fakeHostScript } from '../../resources/js/host/fakeHost.js';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CHROMIUM = process.env.VEMO_CHROMIUM || '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const EMPTY_LINE = '⚠ #app still EMPTY after 6s — the bundle did not mount. Any error above is the cause.';
const SESSION_KEYS = ['tenant', 'agent', 'tabs', 'contacts', 'explorer', 'extensions'];

const haveChromium = fs.existsSync(CHROMIUM);
if (!haveChromium) console.log(`# skipping page tests: no Chromium at ${CHROMIUM}`);

let distDir;
let ownDist = false;
let server;
let browser;
let sharedContext;
let entryPath;

// Clears local storage and seeds it, once per tab (reloads keep what the page wrote).
function storageScript(entries) {
  return `(() => { try { if (!sessionStorage.getItem('__seeded')) { sessionStorage.setItem('__seeded', '1'); localStorage.clear(); ${Object.entries(
    entries,
  )
    .map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`)
    .join(' ')} } } catch (e) {} })();`;
}

// A new tab with the fake host and local storage holding only `storage`. Tabs share
// one browser context (a fresh profile), whose creation is the slow part.
async function openPage({ storage = {}, host = true, answers = {} } = {}) {
  const page = await sharedContext.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push({ type: msg.type(), text: msg.text() }));
  if (host) await page.addInitScript({ content: fakeHostScript({ answers }) });
  await page.addInitScript({ content: storageScript(storage) });
  return { context: page, page, logs };
}

// Holds the entry script's request back until the returned function is called.
async function holdEntry(page) {
  let releaseEntry;
  const entryHeld = new Promise((r) => {
    releaseEntry = r;
  });
  await page.route(`**${entryPath}`, async (route) => {
    await entryHeld;
    await route.continue();
  });
  return releaseEntry;
}

async function waitMounted(page) {
  await page.waitForFunction(() => document.getElementById('app').childNodes.length > 0, null, { timeout: 10000 });
}

describe('boot page and desktop shell', { skip: !haveChromium }, () => {
  before(async () => {
    if (process.env.VEMO_WEB_DIST) {
      distDir = process.env.VEMO_WEB_DIST;
    } else {
      distDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-web-pages-'));
      ownDist = true;
      execFileSync(
        process.execPath,
        [
          path.join(webDir, 'node_modules/vite/bin/vite.js'),
          'build',
          '--outDir',
          distDir,
          '--emptyOutDir',
          '--logLevel',
          'warn',
        ],
        {
          cwd: webDir,
          stdio: 'inherit',
        },
      );
    }
    entryPath = await entryScriptPath(distDir);
    server = await startStaticServer(distDir);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
    sharedContext = await browser.newContext();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
    if (ownDist) fs.rmSync(distDir, { recursive: true, force: true });
  });

  test('splash shows until the shell mounts, then hides; the log stays hidden', async () => {
    const { context, page } = await openPage();
    // Note when #app first gets content and when the splash goes.
    await page.addInitScript({
      content: `(() => {
      window.__marks = {};
      new MutationObserver(() => {
        const app = document.getElementById('app');
        const boot = document.getElementById('__boot');
        if (app && app.childNodes.length && !window.__marks.mounted) window.__marks.mounted = performance.now();
        if (boot && boot.style.display === 'none' && !window.__marks.hidden) window.__marks.hidden = performance.now();
      }).observe(document, { childList: true, subtree: true, attributes: true });
    })();`,
    });
    // Hold the entry back until the splash was seen alone (a fixed delay is too
    // short on a busy machine).
    const releaseEntry = await holdEntry(page);
    await page.goto(`${server.origin}/`, { waitUntil: 'commit' });
    await page.waitForSelector('#__boot-spin', { state: 'visible' });
    assert.equal(await page.title(), 'Vemo');
    assert.equal(await page.evaluate(() => document.getElementById('app').childNodes.length), 0);
    releaseEntry();
    await waitMounted(page);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('__boot')).display === 'none', null, {
      timeout: 10000,
    });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__boot-log')).display), 'none');
    const marks = await page.evaluate(() => window.__marks);
    assert.ok(marks.hidden - marks.mounted <= 250, `splash hidden ${marks.hidden - marks.mounted} ms after the mount`);
    const log = await page.evaluate(() => document.getElementById('__boot-log').textContent);
    const lines = log.split('\n');
    assert.equal(lines[0], 'Vemo starting…');
    assert.match(lines[1], /^build v1\.5\.1053 {2}\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    assert.match(lines[2], /^UA: .*Chrome/);
    assert.match(lines[3], /__VEMO_IPC__=true/);
    assert.match(lines[3], /__VEMO_HOST__=true/);

    // A late error is recorded but does not bring the log back over the shell.
    await page.evaluate(() =>
      setTimeout(() => {
        throw new Error('late failure');
      }, 0),
    );
    await page.waitForFunction(() => document.getElementById('__boot-log').textContent.includes('late failure'));
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__boot-log')).display), 'none');
    await context.close();
  });

  test('an entry that throws shows the log with the error, then the empty-app line', async () => {
    server.override(entryPath, 'throw new Error("entry exploded <b>bold</b>");');
    try {
      const { context, page } = await openPage({ host: false });
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => getComputedStyle(document.getElementById('__boot-log')).display === 'block');
      let log = await page.evaluate(() => document.getElementById('__boot-log').textContent);
      assert.match(
        log,
        /JS ERROR: .*entry exploded <b>bold<\/b>\n {2}at http:\/\/127\.0\.0\.1:\d+\/assets\/[^:]+\.js:1:\d+/,
      );
      assert.match(log, /:1:\d+\nError: entry exploded <b>bold<\/b>\n {4}at /, 'the stack follows the location');
      assert.match(log, /__VEMO_IPC__=false/);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#__boot-log *').length), 0, 'log is text only');
      assert.ok(!log.includes(EMPTY_LINE));
      await page.waitForFunction(
        (line) => document.getElementById('__boot-log').textContent.includes(line),
        EMPTY_LINE,
        { timeout: 8000 },
      );
      log = await page.evaluate(() => document.getElementById('__boot-log').textContent);
      assert.ok(log.includes(`\n\n${EMPTY_LINE}`), 'empty line before the warning');
      await context.close();
    } finally {
      server.clearOverrides();
    }
  });

  test('an unhandled rejection is logged', async () => {
    server.override(entryPath, 'Promise.reject(new Error("nope from entry"));');
    try {
      const { context, page } = await openPage();
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => document.getElementById('__boot-log').textContent.includes('PROMISE REJECT: '));
      const log = await page.evaluate(() => document.getElementById('__boot-log').textContent);
      assert.match(log, /PROMISE REJECT: Error: nope from entry/);
      await context.close();
    } finally {
      server.clearOverrides();
    }
  });

  const brandingCases = [
    { name: 'valid JSON', stored: '{"x":1,"primary_color":"#ff0000"}', expectX: 1 },
    { name: 'not JSON', stored: 'not-json', expectX: undefined },
    { name: 'absent', stored: null, expectX: undefined },
  ];
  for (const c of brandingCases) {
    test(`branding entry ${c.name}`, async () => {
      const storage = c.stored === null ? {} : { vemo_sector_meta: c.stored };
      const { context, page } = await openPage({ storage });
      await page.goto(`${server.origin}/`);
      await waitMounted(page);
      const x = await page.evaluate(() => (window.__sector__ ? window.__sector__.x : undefined));
      assert.equal(x, c.expectX);
      if (c.expectX === undefined) assert.equal(await page.evaluate(() => typeof window.__sector__), 'undefined');
      await context.close();
    });
  }

  test('start-up removes the stale session keys and keeps the desktop store', async () => {
    const storage = { desktop: '{"language":"en-US"}', unrelated: 'stays' };
    for (const k of SESSION_KEYS) storage[k] = '{"stale":true}';
    const { context, page } = await openPage({ storage });
    await page.goto(`${server.origin}/`);
    await waitMounted(page);
    const left = await page.evaluate((keys) => keys.filter((k) => localStorage.getItem(k) !== null), SESSION_KEYS);
    assert.deepEqual(left, []);
    assert.equal(await page.evaluate(() => localStorage.getItem('unrelated')), 'stays');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('desktop'))), { language: 'en-US' });
    await context.close();
  });

  const routeCases = [
    { start: '/terminal', end: '/connect' },
    { start: '/files', end: '/connect' },
    { start: '/', end: '/connect' },
    { start: '/index.html', end: '/connect' },
    { start: '/nope/deeper', end: '/connect' },
    { start: '/settings', end: '/settings', page: 'DesktopSettings' },
  ];
  for (const c of routeCases) {
    test(`route ${c.start} without a workspace ends on ${c.end}`, async () => {
      const { context, page } = await openPage();
      await page.goto(`${server.origin}${c.start}`);
      await waitMounted(page);
      await page.waitForFunction((end) => location.pathname === end, c.end, { timeout: 5000 });
      if (c.page) await page.waitForSelector(`[data-page="${c.page}"]`);
      else await page.waitForSelector('.connect-screen__title');
      await context.close();
    });
  }

  // The first screen paints from the boot page alone and loads only what it shows:
  // no style sheet before the bundle, no component library, tenant runtime or font.
  test('the connect screen loads no style sheet up front, no shell and no font', async () => {
    const html = fs.readFileSync(path.join(distDir, 'index.html'), 'utf8');
    assert.doesNotMatch(html, /rel="stylesheet"/);
    const { context, page } = await openPage();
    const before = server.requests.length;
    await page.goto(`${server.origin}/`);
    await page.waitForSelector('.connect-screen__title');
    await page.waitForLoadState('networkidle');
    const loaded = server.requests.slice(before);
    assert.deepEqual(
      loaded.filter((p) => /\/assets\/(shell|DesktopShell|TenantAppAuthorised)-|\.(ttf|woff2?|eot)$/.test(p)),
      [],
    );
    await context.close();
  });

  // The connect screen's module, style sheet and product mark load beside the entry, not
  // after it has run: with the entry held back, all three are already on their way.
  test('the connect screen is fetched while the entry still loads', async () => {
    const { context, page } = await openPage();
    const releaseEntry = await holdEntry(page);
    const before = server.requests.length;
    await page.goto(`${server.origin}/`, { waitUntil: 'commit' });
    const firstScreen = (p) =>
      /\/assets\/WorkspaceConnect-[^/]+\.(js|css)$/.test(p) || p === '/img/vemo/mark-white.png';
    try {
      await page.waitForFunction(
        () =>
          performance.getEntriesByType('resource').filter((e) => /WorkspaceConnect-|mark-white\.png$/.test(e.name))
            .length >= 3,
        null,
        { timeout: 5000 },
      );
    } finally {
      releaseEntry();
    }
    assert.deepEqual(
      server.requests
        .slice(before)
        .filter(firstScreen)
        .map((p) => path.extname(p))
        .sort(),
      ['.css', '.js', '.png'],
    );
    await page.waitForSelector('.connect-screen__title');
    await context.close();
  });

  // Every family a stack names before the one that resolves is one more font lookup per
  // size and weight for the web engine, which the first paint waits for: the first
  // screen's texts name one family each.
  test('the connect screen draws its texts in one font family', async () => {
    const { context, page } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.waitForSelector('.connect-screen__title');
    const stacks = await page.evaluate(() => {
      const out = {};
      for (const el of [document.body, ...document.querySelectorAll('.connect-screen *')]) {
        const drawsText = el.tagName === 'INPUT' || [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim());
        if (!drawsText) continue;
        out[getComputedStyle(el).fontFamily] = el.className || el.tagName;
      }
      return out;
    });
    const many = Object.keys(stacks).filter((family) => family.includes(','));
    assert.deepEqual(many, [], `font stacks with more than one family: ${JSON.stringify(stacks)}`);
    await context.close();
  });

  test('a stored German language shows German texts and loads the table once', async () => {
    const { context, page } = await openPage({ storage: { desktop: '{"language":"de-DE"}' } });
    const before = server.requests.length;
    await page.goto(`${server.origin}/connect`);
    await page.waitForFunction(
      () => {
        const h = document.querySelector('.connect-screen__title');
        return h && h.textContent.trim() === 'Verbinden Sie Ihren Workspace';
      },
      null,
      { timeout: 8000 },
    );
    // Visit another route: the table is not fetched again.
    await page.evaluate(() => history.pushState({}, '', '/settings'));
    await page.waitForTimeout(200);
    const tableLoads = server.requests.slice(before).filter((p) => /\/assets\/de-DE-[^/]+\.js$/.test(p));
    assert.equal(tableLoads.length, 1);
    await context.close();
  });

  test('an unknown language warns once and shows English', async () => {
    const { context, page, logs } = await openPage({ storage: { desktop: '{"language":"xx-XX"}' } });
    await page.goto(`${server.origin}/connect`);
    await page.waitForSelector('.connect-screen__title');
    await page.waitForFunction(() => true);
    await page.waitForTimeout(500);
    assert.equal(await page.textContent('.connect-screen__title'), 'Connect your workspace');
    const warnings = logs.filter(
      (l) => l.type === 'warning' && l.text.includes('Locale xx-XX not found, falling back to en-US'),
    );
    assert.equal(warnings.length, 1);
    await context.close();
  });

  test('a file drop dispatches desktop:file-drop with the file types; the overlay follows the drag', async () => {
    const { context, page } = await openPage();
    await page.goto(`${server.origin}/settings`);
    await page.waitForSelector('[data-page="DesktopSettings"]');
    await page.waitForFunction(() => window.__VEMO_FAKE__.listenerCount('vemo://drag-drop') === 1);
    await page.evaluate(() => {
      window.__drops = [];
      window.addEventListener('desktop:file-drop', (e) => window.__drops.push(e.detail));
    });
    await page.evaluate(() => window.__VEMO_FAKE__.emit('vemo://drag-enter', { paths: ['/home/u/Report.PDF'] }));
    await page.waitForSelector('[data-test="drop-overlay"]', { state: 'visible' });
    assert.match(await page.textContent('[data-test="drop-overlay"]'), /Drop files here\s*Release to upload/);
    await page.evaluate(() =>
      window.__VEMO_FAKE__.emit('vemo://drag-drop', {
        paths: ['/home/u/Report.PDF', '/home/u/archive.tar.gz', '/home/u/Makefile'],
      }),
    );
    await page.waitForSelector('[data-test="drop-overlay"]', { state: 'detached' });
    await page.evaluate(() => window.__VEMO_FAKE__.emit('vemo://drag-drop', { paths: [] }));
    await page.waitForTimeout(100);
    const drops = await page.evaluate(() => window.__drops);
    assert.deepEqual(drops, [
      {
        paths: ['/home/u/Report.PDF', '/home/u/archive.tar.gz', '/home/u/Makefile'],
        types: ['pdf', 'archive', 'unknown'],
      },
    ]);
    await context.close();
  });
});
