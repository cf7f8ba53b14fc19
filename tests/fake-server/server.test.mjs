// The fake workspace server itself: scripted tokens, CORS, the request log and the
// realtime protocol. Only 127.0.0.1 is contacted; the test certificate is trusted
// by passing it as the one authority of each request.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { startFakeWorkspace, PACKAGED_ORIGIN, REALTIME_KEY } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(path.join(here, '../../web/package.json'))('ws');
let haveOpenssl = true;
try { execFileSync('openssl', ['version'], { stdio: 'ignore' }); } catch { haveOpenssl = false; }

let fake;
before(async () => { if (haveOpenssl) fake = await startFakeWorkspace(); });
after(async () => { if (fake) await fake.close(); });

function request(method, p, headers = {}, body = null) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: fake.port, method, path: p, headers, ca: fake.certificate }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch { json = null; }
        resolve({ status: res.statusCode, headers: res.headers, json, text });
      });
    });
    req.on('error', reject);
    if (body) req.end(JSON.stringify(body)); else req.end();
  });
}

const opts = { skip: !haveOpenssl && 'no openssl for the test certificate' };

test('tokens answer by their scripted state', opts, async () => {
  const cases = [
    { kind: 'valid', user: 200, refresh: 401 },
    { kind: 'expired', user: 401, refresh: 200 },
    { kind: 'revoked', user: 401, refresh: 401 },
  ];
  for (const c of cases) {
    const token = fake.issueToken(c.kind);
    const auth = { Authorization: `Bearer ${token}` };
    assert.equal((await request('GET', '/api/user', auth)).status, c.user, `${c.kind} user`);
    const refresh = await request('POST', '/api/auth/desktop-refresh', auth);
    assert.equal(refresh.status, c.refresh, `${c.kind} refresh`);
    if (c.refresh === 200) {
      assert.equal(fake.tokenState(refresh.json.token), 'valid');
      assert.equal(fake.tokenState(token), 'revoked', 'a refreshed token is used up');
    }
  }
  assert.equal((await request('GET', '/api/user')).status, 401);
});

test('the probe needs no token; a scripted status answers instead', opts, async () => {
  assert.equal((await request('GET', '/api/tenant')).status, 200);
  fake.state.tenantStatus = 404;
  try {
    assert.equal((await request('GET', '/api/tenant')).status, 404);
  } finally {
    fake.state.tenantStatus = 200;
  }
});

test('CORS admits the packaged origin and local pages only; every request is logged with headers', opts, async () => {
  fake.clearRequests();
  const cases = [
    [PACKAGED_ORIGIN, PACKAGED_ORIGIN],
    ['http://127.0.0.1:5173', 'http://127.0.0.1:5173'],
    ['https://evil.example', undefined],
  ];
  for (const [origin, allowed] of cases) {
    const res = await request('GET', '/api/tenant', { Origin: origin, 'X-Test': origin });
    assert.equal(res.headers['access-control-allow-origin'], allowed, origin);
  }
  assert.deepEqual(fake.requests.map((r) => r.headers['x-test']), cases.map((c) => c[0]));
});

function nextMessage(ws) {
  return new Promise((resolve) => ws.once('message', (m) => resolve(JSON.parse(String(m)))));
}

test('realtime: connection, ping, private subscription with authorisation, pushed events', opts, async () => {
  const ws = new WebSocket(`wss://127.0.0.1:${fake.port}/app/${REALTIME_KEY}?protocol=7`, { ca: fake.certificate });
  const hello = await nextMessage(ws);
  assert.equal(hello.event, 'pusher:connection_established');
  const socketId = JSON.parse(hello.data).socket_id;

  ws.send(JSON.stringify({ event: 'pusher:ping', data: {} }));
  assert.equal((await nextMessage(ws)).event, 'pusher:pong');

  const channel = 'private-tenant.acme--test';
  ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel, auth: `${REALTIME_KEY}:forged` } }));
  assert.equal((await nextMessage(ws)).event, 'pusher:subscription_error');

  const token = fake.issueToken('valid');
  const denied = await request('POST', '/broadcasting/auth', { 'Content-Type': 'application/json' }, { socket_id: socketId, channel_name: channel });
  assert.equal(denied.status, 401);
  const granted = await request('POST', '/broadcasting/auth', { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, { socket_id: socketId, channel_name: channel });
  assert.equal(granted.status, 200);
  ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel, auth: granted.json.auth } }));
  assert.equal((await nextMessage(ws)).event, 'pusher_internal:subscription_succeeded');
  assert.deepEqual(fake.subscribedChannels(), [channel]);

  const pushed = nextMessage(ws);
  assert.equal(fake.push(channel, '.agent_browser.session', { session_id: 3, kind: 'step' }), 1);
  const msg = await pushed;
  assert.equal(msg.event, '.agent_browser.session');
  assert.deepEqual(JSON.parse(msg.data), { session_id: 3, kind: 'step' });
  ws.close();
});

test('by hand: the certificate is written as PEM, its path printed for the program, and --http refused', opts, async () => {
  const { spawn, spawnSync } = await import('node:child_process');
  const fs = await import('node:fs');
  const os = await import('node:os');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-fake-by-hand-'));
  const cert = path.join(dir, 'workspace.pem');
  const child = spawn(process.execPath, [path.join(here, 'server.mjs'), '--port', '0', '--cert', cert], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    let out = '';
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (c) => {
        out += c;
        if (out.includes('connect link:')) resolve();
      });
      child.on('exit', () => reject(new Error(`ended early: ${out}`)));
    });
    assert.match(out, new RegExp(`certificate: ${cert.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n`));
    assert.match(out, /VEMO_TEST_TRUST_CERT=/);
    const pem = fs.readFileSync(cert, 'utf8');
    assert.match(pem, /^-----BEGIN CERTIFICATE-----\n[\s\S]+-----END CERTIFICATE-----\n?$/);
    const port = Number(/on https:\/\/127\.0\.0\.1:(\d+)/.exec(out)[1]);
    const status = await new Promise((resolve, reject) => {
      https.get({ host: '127.0.0.1', port, path: '/api/tenant', ca: pem }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
    });
    assert.equal(status, 200, 'the printed certificate is the one the server uses');
  } finally {
    child.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const refused = spawnSync(process.execPath, [path.join(here, 'server.mjs'), '--http'], { encoding: 'utf8', timeout: 20000 });
  assert.equal(refused.status, 2);
  assert.match(refused.stderr, /always speaks https/);
});

test('scripted failures: a failing user request and paths that are never answered', opts, async () => {
  const slow = await startFakeWorkspace({ userStatus: 500, hang: ['/api/logout'] });
  try {
    const token = slow.issueToken('valid');
    const get = (p, method = 'GET') => new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port: slow.port, method, path: p, ca: slow.certificate,
        headers: { Authorization: `Bearer ${token}` } }, (res) => { res.resume(); resolve(res.statusCode); });
      req.setTimeout(1500, () => { req.destroy(); resolve('no answer'); });
      req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve('no answer') : reject(e)));
      req.end();
    });
    assert.equal(await get('/api/user'), 500);
    assert.equal(await get('/api/logout', 'POST'), 'no answer');
    assert.deepEqual(slow.requestsTo('/api/logout').map((r) => r.method), ['POST']);
  } finally {
    await slow.close();
  }
});
