// The page driver in a WebKitGTK view (tests/page_driver/webkit_host.cpp,
// named by VEMO_WEBKIT_HOST), on fixtures served from 127.0.0.1. Runs under
// Xvfb (ctest starts it through xvfb-run).
import { after, before, describe, test } from 'node:test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { cases } from './cases.mjs';
import { driverPath, startServer } from './server.mjs';

const HOST = process.env.VEMO_WEBKIT_HOST;
const haveHost = Boolean(HOST && fs.existsSync(HOST) && process.env.DISPLAY);
if (!haveHost) console.log('# skipping WebKitGTK page driver tests: VEMO_WEBKIT_HOST or DISPLAY not set');

describe('page driver in WebKitGTK', { skip: !haveHost }, () => {
  const driver = fs.readFileSync(driverPath, 'utf8');
  let servers;
  let child;
  const waiting = [];

  // One request, one answer line, in order.
  // A busy machine can take long over the first load of a fresh web process.
  function request(message, timeout = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${JSON.stringify(message)}`)), timeout);
      waiting.push((answer) => {
        clearTimeout(timer);
        if (answer.ok) resolve(answer.value);
        else reject(new Error(answer.error));
      });
      child.stdin.write(`${JSON.stringify(message)}\n`);
    });
  }

  before(async () => {
    servers = [await startServer(), await startServer()];
    child = spawn(HOST, [driverPath], { stdio: ['pipe', 'pipe', 'inherit'] });
    const ready = new Promise((resolve) => waiting.push(resolve));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const next = waiting.shift();
      if (next) next(JSON.parse(line));
    });
    await ready;
  });

  after(async () => {
    if (child) {
      child.stdin.end();
      child.kill();
    }
    for (const s of servers || []) await s.close();
  });

  const engine = {
    driver,
    goto: (url) => request({ op: 'goto', url }),
    evaluate: async (js) =>
      JSON.parse(
        await request({
          op: 'eval',
          js: `JSON.stringify((() => { const v = (${js}); return v === undefined ? null : v; })())`,
        }),
      ),
    popups: async () => Number(await request({ op: 'windows' })),
  };

  for (const [name, run] of Object.entries(cases)) {
    test(name, () => run(engine, { origin: servers[0].origin, crossOrigin: servers[1].origin }));
  }
});
