// Page tests of sign-in and workspaces: the built shell in headless Chromium with the
// fake host bridge, against the fake workspace server on 127.0.0.1. The browser
// trusts the server's throw-away certificate by its public-key pin only.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from './staticServer.mjs';
import { fakeHostScript } from '../../resources/js/host/fakeHost.js';
import { startFakeWorkspace } from '../../../tests/fake-server/server.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CHROMIUM = process.env.VEMO_CHROMIUM || '/usr/bin/chromium';
const haveChromium = fs.existsSync(CHROMIUM);
let haveOpenssl = true;
try {
  execFileSync('openssl', ['version'], { stdio: 'ignore' });
} catch {
  haveOpenssl = false;
}
if (!haveChromium) console.log(`# skipping sign-in page tests: no Chromium at ${CHROMIUM}`);
if (!haveOpenssl) console.log('# skipping sign-in page tests: no openssl for the test certificate');

const FILE = 'workspaces.json';
const STATE_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-signin-'));

let distDir;
let ownDist = false;
let server;
let fake;
let browser;
let context;

async function closedPort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

function workspaceRecord(address, name = 'Acme Test') {
  return { id: address, domain: address, name, protocol: 'https', addedAt: 1700000000000 };
}

// The store files of a user signed in to the fake workspace with `token`.
function signedInStores(token) {
  return {
    [FILE]: {
      workspaces: [workspaceRecord(fake.address)],
      tokens: { [fake.address]: token },
      lastActiveWorkspace: fake.address,
    },
  };
}

// A tab with the fake host (store files persisted across reloads of the tab).
async function openPage({ stores = {}, answers = {}, before: prepare } = {}) {
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push(`${msg.type()}: ${msg.text()}`));
  await page.addInitScript({
    content: fakeHostScript({
      answers: { get_system_info: { os: 'linux' }, running_from_dmg: false, ...answers },
      stores,
      persist: true,
    }),
  });
  if (prepare) await prepare(page);
  await page.goto(`${server.origin}/`);
  return { page, logs };
}

const fakeCalls = (page, prefix = '') =>
  page.evaluate((p) => window.__VEMO_FAKE__.calls.filter((c) => c.name.startsWith(p)), prefix);
const storeFile = (page) => page.evaluate((f) => window.__VEMO_FAKE__.storeFile(f), FILE);
const emitLinks = (page, urls) => page.evaluate((u) => window.__VEMO_FAKE__.emit('deep-link://new-url', u), urls);
const windowCalls = async (page) =>
  (await fakeCalls(page, 'plugin:window|')).map(
    (c) => `${c.name.slice(14)}${c.args.value ? ` ${c.args.value.width}x${c.args.value.height}` : ''}`,
  );

async function waitFor(fn, what, timeout = 8000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('sign-in and workspaces', { skip: !haveChromium || !haveOpenssl }, () => {
  before(async () => {
    if (process.env.VEMO_WEB_DIST) {
      distDir = process.env.VEMO_WEB_DIST;
    } else {
      distDir = path.join(STATE_DIR, 'dist');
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
    server = await startStaticServer(distDir);
    fake = await startFakeWorkspace();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--ignore-certificate-errors-spki-list=${fake.spkiPin}`,
      ],
    });
  });

  after(async () => {
    if (browser) await browser.close();
    if (fake) await fake.close();
    if (server) await server.close();
    if (ownDist) fs.rmSync(STATE_DIR, { recursive: true, force: true });
  });

  afterEach(async () => {
    if (context) await context.close();
    context = null;
    fake.state.tenantStatus = 200;
    fake.state.refuse.clear();
    fake.clearRequests();
  });

  async function freshContext() {
    context = await browser.newContext();
  }

  test('the typed address normalises into the caption', async () => {
    await freshContext();
    const configLoads = [];
    const { page } = await openPage({
      before: (p) => p.on('request', (r) => r.url().endsWith('/tenant-config.json') && configLoads.push(r.url())),
    });
    await page.waitForSelector('[data-test=address]');
    // The grid covers the whole screen, not only its first cell.
    const repeat = await page.evaluate(
      () => getComputedStyle(document.querySelector('.connect-screen')).backgroundRepeat,
    );
    assert.ok(
      repeat.split(',').every((layer) => layer.trim() === 'repeat'),
      `background-repeat ${repeat}`,
    );
    // The boot and the screen share one read of the packaged configuration.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(configLoads.length, 1, `tenant-config.json read ${configLoads.length} times`);
    const cases = [
      ['Acme', 'acme.vemo.app'],
      ['  https://Team.Example.com/login?x=1 ', 'team.example.com'],
      ['127.0.0.1:8443', '127.0.0.1:8443'],
    ];
    for (const [typed, shown] of cases) {
      await page.fill('[data-test=address]', typed);
      assert.equal((await page.textContent('[data-test=caption]')).trim(), shown, typed);
    }
    await page.fill('[data-test=address]', '   ');
    assert.equal(await page.isDisabled('[data-test=continue]'), true);
    assert.equal(fake.requests.length, 0);
  });

  test('Continue probes once without credentials, opens the sign-in page and waits; Reopen does not probe', async () => {
    await freshContext();
    const { page } = await openPage();
    await page.fill('[data-test=address]', fake.address);
    await page.click('[data-test=continue]');
    await page.waitForSelector('text=Waiting for sign-in…');
    const probes = fake.requestsTo('/api/tenant');
    assert.equal(probes.length, 1);
    assert.equal(probes[0].headers.authorization, undefined);
    assert.equal(probes[0].headers.accept, 'application/json');
    const signIn = `https://${fake.address}/login?desktop=osx`;
    assert.deepEqual(
      (await fakeCalls(page, 'plugin:shell|')).map((c) => c.args.path),
      [signIn],
    );

    await page.click('[data-test=reopen]');
    await waitFor(async () => (await fakeCalls(page, 'plugin:shell|')).length === 2, 'a second open');
    assert.deepEqual(
      (await fakeCalls(page, 'plugin:shell|')).map((c) => c.args.path),
      [signIn, signIn],
    );
    assert.equal(fake.requestsTo('/api/tenant').length, 1);

    await page.click('[data-test=start-over]');
    await page.waitForSelector('[data-test=continue]');
  });

  const probeFailures = [
    {
      name: 'unknown workspace',
      setup: async () => {
        fake.state.tenantStatus = 404;
        return fake.address;
      },
      text: "That workspace doesn't exist. Check the address and try again.",
    },
    {
      name: 'unreachable workspace',
      setup: async () => `127.0.0.1:${await closedPort()}`,
      text: "Couldn't reach that workspace. Check the address and your connection.",
    },
  ];
  for (const c of probeFailures) {
    test(`Continue with an ${c.name} shows the error and opens no browser`, async () => {
      await freshContext();
      const address = await c.setup();
      const { page } = await openPage();
      await page.fill('[data-test=address]', address);
      await page.click('[data-test=continue]');
      await page.waitForSelector('[data-test=error]');
      assert.equal((await page.textContent('[data-test=error]')).trim(), c.text);
      assert.equal((await fakeCalls(page, 'plugin:shell|')).length, 0);
      assert.equal(await page.isVisible('[data-test=waiting]'), false);
    });
  }

  test('a connect link with a token asks first: declining changes nothing, confirming signs in', async () => {
    await freshContext();
    const token = fake.issueToken('valid');
    const { page, logs } = await openPage();
    await page.waitForSelector('[data-test=address]');
    const link = `vemo://connect?domain=${encodeURIComponent(fake.address)}&name=Acme%20Test&token=${token}`;

    const filesBefore = await storeFile(page);
    const requestsBefore = fake.requests.length;
    await emitLinks(page, [link]);
    await page.waitForSelector('.connect-confirm');
    const dialog = await page.textContent('.connect-confirm');
    assert.match(dialog, /Acme Test/);
    assert.ok(dialog.includes(fake.address), dialog);
    await page.click('.connect-confirm__cancel');
    await page.waitForSelector('.connect-confirm', { state: 'detached' });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await storeFile(page), filesBefore);
    assert.equal(fake.requests.length, requestsBefore);
    assert.equal((await fakeCalls(page, 'plugin:window|')).length, 0);

    await emitLinks(page, [link]);
    await page.waitForSelector('.connect-confirm');
    await page.click('.connect-confirm__ok');
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the bootstrap request');
    await page.waitForFunction(() => window.location.pathname === '/');

    const file = await storeFile(page);
    assert.equal(file.lastActiveWorkspace, fake.address);
    assert.deepEqual(file.tokens, { [fake.address]: token });
    assert.equal(file.workspaces.length, 1);
    assert.deepEqual(
      { ...file.workspaces[0], addedAt: 0 },
      { id: fake.address, domain: fake.address, name: 'Acme Test', protocol: 'https', addedAt: 0 },
    );
    assert.deepEqual(await windowCalls(page), ['set_min_size 1024x680', 'set_size 1440x900', 'center']);

    for (const p of ['/api/user', '/api/tenant', '/api/init']) {
      const seen = fake.requestsTo(p).filter((r) => r.headers.authorization);
      assert.ok(seen.length >= 1, `${p} was sent with a token`);
      assert.ok(
        seen.every((r) => r.headers.authorization === `Bearer ${token}`),
        p,
      );
    }
    // Realtime: the channel is authorised, then subscribed on the socket.
    await waitFor(() => fake.requestsTo('/broadcasting/auth').length > 0, 'channel authorisation');
    const auth = fake.requestsTo('/broadcasting/auth')[0];
    assert.equal(auth.headers.authorization, `Bearer ${token}`);
    assert.match(auth.body.channel_name, /^private-tenant\.acme--test/);
    await waitFor(
      () => fake.subscribedChannels().some((c) => c.startsWith('private-tenant.acme--test')),
      'the tenant channel subscription',
    );
    await page.waitForFunction(() => document.querySelector('.connect-screen') === null);
    assert.ok(!logs.some((l) => l.includes(token)), 'the token never reaches the log');
  });

  test('an expired token is refreshed once, the request retried with the new token, and the token stored', async () => {
    await freshContext();
    const expired = fake.issueToken('expired');
    const stores = signedInStores(expired);
    const { page } = await openPage({ stores });
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the session bring-up');
    const refreshes = fake.requestsTo('/api/auth/desktop-refresh');
    assert.equal(refreshes.length, 1);
    assert.equal(refreshes[0].headers.authorization, `Bearer ${expired}`);
    const users = fake.requestsTo('/api/user');
    assert.equal(users[0].headers.authorization, `Bearer ${expired}`);
    const fresh = users[1].headers.authorization.slice(7);
    assert.equal(fake.tokenState(fresh), 'valid');
    await waitFor(
      async () => (await storeFile(page)).tokens[fake.address] === fresh,
      'the new token in the store file',
    );
    assert.deepEqual(await windowCalls(page), ['set_min_size 1024x680', 'set_size 1440x900', 'center']);
    assert.equal(await page.evaluate(() => window.location.pathname), '/');
  });

  test('a refused refresh disconnects: one refresh, no retry, compact window', async () => {
    await freshContext();
    const revoked = fake.issueToken('revoked');
    const stores = signedInStores(revoked);
    const { page } = await openPage({ stores });
    await page.waitForSelector('.connect-screen');
    await waitFor(async () => (await windowCalls(page)).length >= 3, 'the compact window');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(fake.requestsTo('/api/auth/desktop-refresh').length, 1);
    assert.equal(fake.requestsTo('/api/user').length, 1);
    // The failed refresh and the failed check each compact the window; it never widens.
    const calls = await windowCalls(page);
    assert.ok(calls.length % 3 === 0, calls.join(', '));
    for (let i = 0; i < calls.length; i += 3) {
      assert.deepEqual(calls.slice(i, i + 3), ['set_min_size 400x500', 'set_size 540x700', 'center']);
    }
    // Disconnecting keeps the stored token for the next start.
    assert.equal((await storeFile(page)).tokens[fake.address], revoked);
  });

  test('a feature call that keeps answering 401 signs out once: server told, token forgotten, connect screen', async () => {
    await freshContext();
    const token = fake.issueToken('valid');
    // The session check accepts the token; the feature call refuses it, and so does
    // the refresh (only an expired token is renewed).
    fake.state.refuse.add('/api/init/extension-lang');
    const stores = signedInStores(token);
    const { page } = await openPage({ stores });
    await waitFor(() => fake.requestsTo('/api/logout').length > 0, 'the logout call', 15000);
    const logouts = fake.requestsTo('/api/logout');
    assert.equal(logouts[0].headers.authorization, `Bearer ${token}`);
    await page.waitForSelector('.connect-screen');
    const file = await storeFile(page);
    assert.equal((file.tokens || {})[fake.address], undefined);
    assert.equal(file.lastActiveWorkspace, undefined);
    // It stays there: no further start of the session, no second sign-out.
    const users = fake.requestsTo('/api/user').length;
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(fake.requestsTo('/api/user').length, users);
    assert.equal(fake.requestsTo('/api/logout').length, 1);
    assert.equal(await page.evaluate(() => window.location.pathname), '/connect');
  });

  test('a start that cannot reconnect says why on the connect screen: unreachable, then a refused token', async () => {
    await freshContext();
    const address = `127.0.0.1:${await closedPort()}`;
    const { page } = await openPage({
      stores: {
        [FILE]: {
          workspaces: [workspaceRecord(address, 'Gone Co')],
          tokens: { [address]: 'some-token' },
          lastActiveWorkspace: address,
        },
      },
    });
    await page.waitForSelector('[data-test=connect-problem]', { timeout: 20000 });
    assert.match(await page.textContent('[data-test=connect-problem]'), /Couldn't reach Gone Co\./);
    assert.equal((await page.textContent('[data-test=connect-problem-action]')).trim(), 'Try again');
    assert.equal((await storeFile(page)).tokens[address], 'some-token');
    await page.close();

    const revoked = fake.issueToken('revoked');
    const second = await openPage({
      stores: signedInStores(revoked),
    });
    await second.page.waitForSelector('[data-test=connect-problem]', { timeout: 20000 });
    assert.match(await second.page.textContent('[data-test=connect-problem]'), /Sign-in expired for Acme Test\./);
    await second.page.click('[data-test=connect-problem-action]');
    await waitFor(
      async () => (await fakeCalls(second.page, 'plugin:shell|open')).length === 1,
      'the sign-in page opened',
    );
    const [open] = await fakeCalls(second.page, 'plugin:shell|open');
    assert.equal(open.args.path, `https://${fake.address}/login?desktop=osx`);
  });

  test('a reload with a saved workspace reconnects without the connect screen', async () => {
    await freshContext();
    const token = fake.issueToken('valid');
    const stores = signedInStores(token);
    const watchConnect = async (page) =>
      page.addInitScript({
        content: `new MutationObserver(() => { if (document.querySelector('.connect-screen')) window.__sawConnect = true; }).observe(document, { childList: true, subtree: true });`,
      });
    const { page } = await openPage({ stores, before: watchConnect });
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the session bring-up');
    fake.clearRequests();
    await page.reload();
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the bring-up after the reload');
    assert.equal(await page.evaluate(() => window.__sawConnect === true), false);
    assert.equal(await page.evaluate(() => window.location.pathname), '/');
    assert.ok(fake.requestsTo('/api/user').every((r) => r.headers.authorization === `Bearer ${token}`));
  });

  test('links arriving while booting: only the first is handled after boot', async () => {
    await freshContext();
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    const { page } = await openPage({
      before: (p) =>
        p.route('**/tenant-config.json', async (route) => {
          await held;
          await route.continue();
        }),
    });
    await page.waitForFunction(() => window.__VEMO_FAKE__.listenerCount('deep-link://new-url') > 0);
    await emitLinks(page, [
      'vemo://connect?domain=first.example&name=First',
      'vemo://connect?domain=second.example&name=Second',
      'vemo://connect?domain=third.example&name=Third',
    ]);
    release();
    await page.waitForSelector('[data-test=pinned-address]');
    assert.equal((await page.textContent('[data-test=pinned-address]')).trim(), 'first.example');
    assert.equal((await page.textContent('.connect-screen__title')).trim(), 'First');
    const url = new URL(page.url());
    assert.equal(url.pathname, '/connect');
    assert.equal(url.searchParams.get('domain'), 'first.example');
    // A pinned screen has no address field and probes nothing.
    assert.equal(await page.isVisible('[data-test=address]'), false);
    assert.equal(fake.requests.length, 0);
  });

  test('a route query pins name and logo placement but not the button colour', async () => {
    await freshContext();
    const page = await context.newPage();
    await page.addInitScript({ content: fakeHostScript({ answers: { get_system_info: { os: 'linux' } } }) });
    await page.goto(`${server.origin}/connect?domain=pin.example&name=Pinned&primary_color=%23ff0000`);
    await page.waitForSelector('[data-test=pinned-address]');
    assert.equal((await page.textContent('.connect-screen__title')).trim(), 'Pinned');
    const background = await page.$eval('[data-test=continue]', (el) => getComputedStyle(el).backgroundColor);
    assert.notEqual(background, 'rgb(255, 0, 0)');
  });

  test('saved workspace chips: open with a stored token, sign in again without one, remove with ✕', async () => {
    await freshContext();
    const token = fake.issueToken('valid');
    const other = workspaceRecord('beta.example', 'beta');
    const stores = {
      [FILE]: { workspaces: [workspaceRecord(fake.address), other], tokens: { [fake.address]: token } },
    };
    const { page } = await openPage({ stores });
    await page.waitForSelector('[data-test=chip]');
    const chips = await page.$$eval('[data-test=chip]', (els) =>
      els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
    );
    assert.deepEqual(chips, ['AAcme Test✕', 'Bbeta✕']);

    // No stored token: the sign-in page of that workspace opens and the screen waits.
    await page.click('[data-test=chip]:nth-child(2) .connect-screen__chip-name');
    await page.waitForSelector('[data-test=waiting]');
    assert.deepEqual(
      (await fakeCalls(page, 'plugin:shell|')).map((c) => c.args.path),
      ['https://beta.example/login?desktop=osx'],
    );
    await page.click('[data-test=start-over]');

    // ✕ forgets the workspace without opening it.
    await page.click('[data-test=chip]:nth-child(2) [data-test=chip-remove]');
    await waitFor(async () => (await storeFile(page)).workspaces.length === 1, 'the removed workspace');
    assert.equal((await fakeCalls(page, 'plugin:shell|')).length, 1);
    assert.equal(await page.locator('[data-test=chip]').count(), 1);

    // With a stored token the chip connects, widens the window and shows the workspace.
    await page.click('[data-test=chip]');
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the session bring-up');
    await page.waitForFunction(() => window.location.pathname === '/');
    assert.deepEqual(await windowCalls(page), ['set_min_size 1024x680', 'set_size 1440x900', 'center']);
    assert.equal((await storeFile(page)).lastActiveWorkspace, fake.address);
  });

  test('the create-workspace dialog opens, closes on its backdrop, and Get started opens the website', async () => {
    await freshContext();
    const { page } = await openPage();
    await page.click('[data-test=create]');
    await page.waitForSelector('[data-test=create-dialog]');
    await page.mouse.click(5, 5);
    await page.waitForSelector('[data-test=create-dialog]', { state: 'detached' });
    await page.click('[data-test=create]');
    await page.click('[data-test=create-cta]');
    await page.waitForSelector('[data-test=create-dialog]', { state: 'detached' });
    assert.deepEqual(
      (await fakeCalls(page, 'plugin:shell|')).map((c) => c.args.path),
      ['https://vemo.app/'],
    );
  });

  test('oauth-complete with context=billing marks the open settings tabs for refresh', async () => {
    await freshContext();
    const token = fake.issueToken('valid');
    const stores = signedInStores(token);
    const { page } = await openPage({ stores });
    await waitFor(() => fake.requestsTo('/api/init').length > 0, 'the session bring-up');
    await page.waitForFunction(() => window.location.pathname === '/');
    await page.evaluate(() => {
      const store = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('tabs');
      store.openTab({ type: 'settings', resourceId: 'settings', data: {} });
      store.openTab({ type: 'inbox', resourceId: '1', data: {} });
      for (const t of store.tabs) t.needsRefresh = false;
    });
    await emitLinks(page, ['vemo://oauth-complete?provider=stripe&context=billing']);
    const flags = () =>
      page.evaluate(() =>
        document
          .getElementById('app')
          .__vue_app__.config.globalProperties.$pinia._s.get('tabs')
          .tabs.map((t) => [t.type, t.needsRefresh]),
      );
    await waitFor(async () => (await flags())[0][1] === true, 'the settings tab marked');
    assert.deepEqual(await flags(), [
      ['settings', true],
      ['inbox', false],
    ]);
    assert.equal((await fakeCalls(page, 'plugin:window|set_focus')).length, 1);
  });
});
