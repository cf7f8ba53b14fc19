// The page driver in headless Chromium (Debian's /usr/bin/chromium through
// playwright-core), on fixtures served from 127.0.0.1.
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { cases } from './cases.mjs';
import { driverPath, startServer } from './server.mjs';

const CHROMIUM = process.env.VEMO_CHROMIUM || '/usr/bin/chromium';
const haveChromium = fs.existsSync(CHROMIUM);
if (!haveChromium) console.log(`# skipping page driver tests: no Chromium at ${CHROMIUM}`);
const require = createRequire(fileURLToPath(new URL('../../web/package.json', import.meta.url)));

describe('page driver in Chromium', { skip: !haveChromium }, () => {
  const driver = fs.readFileSync(driverPath, 'utf8');
  let servers;
  let browser;
  let context;
  let page;

  before(async () => {
    const { chromium } = require('playwright-core');
    servers = [await startServer(), await startServer()];
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    // Chromium runs init scripts in every frame; the agent views install the
    // driver in the top frame only.
    await context.addInitScript({ content: `if (window.top === window) {\n${driver}\n}` });
    page = await context.newPage();
  });

  after(async () => {
    if (browser) await browser.close();
    for (const s of servers || []) await s.close();
  });

  const engine = {
    driver,
    goto: async (url) => {
      await page.goto(url, { waitUntil: 'load' });
    },
    evaluate: async (js) => {
      const text = await page.evaluate(`JSON.stringify((() => { const v = (${js}); return v === undefined ? null : v; })())`);
      return JSON.parse(text);
    },
    popups: async () => context.pages().length - 1,
  };

  for (const [name, run] of Object.entries(cases)) {
    test(name, () => run(engine, { origin: servers[0].origin, crossOrigin: servers[1].origin }));
  }
});
