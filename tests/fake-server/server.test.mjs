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
import { startFakeWorkspace, FRAME_JPEG, PACKAGED_ORIGIN, REALTIME_KEY } from './server.mjs';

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

test('with refreshValid a valid token is renewed too, and a refused path stays refused', opts, async () => {
  fake.state.refreshValid = true;
  fake.state.refuse.add('/api/feature');
  try {
    const token = fake.issueToken('valid');
    const refresh = await request('POST', '/api/auth/desktop-refresh', { Authorization: `Bearer ${token}` });
    assert.equal(refresh.status, 200);
    assert.equal(fake.tokenState(token), 'revoked');
    const fresh = { Authorization: `Bearer ${refresh.json.token}` };
    assert.equal((await request('GET', '/api/user', fresh)).status, 200);
    assert.equal((await request('GET', '/api/feature', fresh)).status, 401);
    const revoked = await request('POST', '/api/auth/desktop-refresh', { Authorization: `Bearer ${token}` });
    assert.equal(revoked.status, 401, 'a used-up token is not renewed again');
  } finally {
    fake.state.refreshValid = false;
    fake.state.refuse.delete('/api/feature');
  }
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
    // The start-up text gives the whole command of a program that sends nothing off the machine.
    assert.match(out, new RegExp(`VEMO_TEST_TRUST_CERT=${cert.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} `));
    assert.match(out, /VEMO_TEST_UPDATER_ENDPOINT=https:\/\/127\.0\.0\.1:9\/latest\.json/);
    // The opener and its list are in a folder of the user's own, never at a fixed name in /tmp.
    assert.match(out, /VEMO_TEST_OPENER="\$d\/opener" build\/vemo-desktop/);
    assert.match(out, /d="\$\{XDG_RUNTIME_DIR:-\$\{TMPDIR:-\/tmp\}\}\/vemo-try-\$\(id -u\)"; mkdir -p -m 700 "\$d"/);
    assert.doesNotMatch(out, /\/tmp\/vemo-opene/);
    assert.match(out, /a new certificate at every start: restart the program/);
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

test('by hand: --cert with --key serves the same certificate at every start, so one trust covers two workspaces', opts, async () => {
  const { spawn } = await import('node:child_process');
  const fs = await import('node:fs');
  const os = await import('node:os');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-fake-two-'));
  const cert = path.join(dir, 'workspace.pem');
  const key = path.join(dir, 'workspace.key');
  const start = () =>
    new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [path.join(here, 'server.mjs'), '--port', '0', '--cert', cert, '--key', key], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      let out = '';
      child.stdout.on('data', (c) => {
        out += c;
        if (out.includes('connect link:')) resolve({ child, out, port: Number(/on https:\/\/127\.0\.0\.1:(\d+)/.exec(out)[1]) });
      });
      child.on('exit', () => reject(new Error(`ended early: ${out}`)));
    });
  const servers = [];
  try {
    servers.push(await start());
    const pem = fs.readFileSync(cert, 'utf8');
    assert.equal(fs.statSync(key).mode & 0o777, 0o600, 'the key file is the user\'s alone');
    servers.push(await start());
    assert.match(servers[1].out, /\(reused\)/);
    assert.doesNotMatch(servers[1].out, /a new certificate/);
    assert.equal(fs.readFileSync(cert, 'utf8'), pem, 'the certificate file is left as it was');
    for (const { port } of servers) {
      const status = await new Promise((resolve, reject) => {
        https.get({ host: '127.0.0.1', port, path: '/api/tenant', ca: pem }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
      });
      assert.equal(status, 200, `the workspace on ${port} serves the first start's certificate`);
    }
  } finally {
    for (const { child } of servers) child.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  }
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

function authed(method, p, body = null) {
  const token = fake.issueToken('valid');
  const headers = { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) };
  return request(method, p, headers, body);
}

test('agent-browser calls: catalogue, plan, sessions, control, history', opts, async () => {
  const created = await authed('POST', '/api/agent-browser/sessions', { task: 'Read the news', enabled_tools: ['web_read'], env: 'desktop' });
  assert.equal(created.json.success, true);
  const id = created.json.data.id;
  const cases = [
    { method: 'GET', path: '/api/agent-browser/tool-catalogue', check: (j) => assert.ok(j.data.some((t) => t.key === 'browser_drive' && t.needs_desktop)) },
    { method: 'POST', path: '/api/agent-browser/plan', body: { task: 'tidy my files' }, check: (j) => assert.deepEqual([j.success, j.tools], [true, ['local_files']]) },
    { method: 'GET', path: '/api/agent-browser/sessions', check: (j) => assert.ok(j.data.some((s) => s.id === id && s.task === 'Read the news')) },
    { method: 'GET', path: `/api/agent-browser/sessions/${id}`, check: (j) => assert.deepEqual([j.success, j.data.status, j.data.env], [true, 'running', 'desktop']) },
    { method: 'POST', path: `/api/agent-browser/sessions/${id}/control`, body: { action: 'pause' }, check: (j) => assert.deepEqual(j.data, { status: 'paused' }) },
    { method: 'POST', path: `/api/agent-browser/sessions/${id}/control`, body: { action: 'explode' }, status: 422 },
    { method: 'GET', path: '/api/agent-browser/history?page=1', check: (j) => assert.deepEqual([j.success, j.page, j.last_page, j.data[0].id], [true, 1, 1, id]) },
    { method: 'GET', path: '/api/agent-browser/sessions/999', status: 404 },
    { method: 'DELETE', path: `/api/agent-browser/sessions/${id}`, check: (j) => assert.equal(j.success, true) },
    { method: 'GET', path: `/api/agent-browser/sessions/${id}`, status: 404 },
  ];
  for (const c of cases) {
    const res = await authed(c.method, c.path, c.body || null);
    assert.equal(res.status, c.status || 200, `${c.method} ${c.path}`);
    if (c.check) c.check(res.json);
  }
  assert.equal((await request('GET', '/api/agent-browser/sessions')).status, 401, 'needs a token');
});

test('next-step answers the scripted plans of its session, then done', opts, async () => {
  const a = fake.addAgentSession({ task: 'a' });
  const b = fake.addAgentSession({ task: 'b' });
  const navigate = { success: true, action: { tool: 'browserNavigate', args: { url: 'http://127.0.0.1:1/' } } };
  fake.scriptPlans(a.id, [navigate, { status: 500 }]);
  fake.scriptPlans('*', [{ success: true, needs_human: true, reason: 'captcha' }]);
  const step = (s) => authed('POST', `/api/agent-browser/sessions/${s.id}/next-step`, { snapshot: { nodes: [] }, last_error: null, extracted: null, steer: 'hi' });
  const got = [];
  for (const s of [a, a, a, b, b]) {
    const res = await step(s);
    got.push([s.task, res.status, res.json && (res.json.action ? res.json.action.tool : res.json.needs_human ? 'human' : res.json.done ? 'done' : '?')]);
  }
  assert.deepEqual(got, [
    ['a', 200, 'browserNavigate'],
    ['a', 500, '?'],
    ['a', 200, 'done'],
    ['b', 200, 'human'],
    ['b', 200, 'done'],
  ]);
  assert.equal(fake.agentSession(a.id).status, 'done');

  // An interaction that names its element gets the reference from the snapshot sent.
  const c = fake.addAgentSession({ task: 'c' });
  const byName = (name) => ({ success: true, action: { tool: 'browserInteract', args: { action: 'click', ref_by_name: name } } });
  fake.scriptPlans(c.id, [byName('Press me'), byName('Missing')]);
  const snapshot = { nodes: [{ ref: 'e1', role: 'link', name: 'Home' }, { ref: 'e2', role: 'button', name: 'Press me' }] };
  const asked = [];
  for (let i = 0; i < 2; i += 1) {
    const res = await authed('POST', `/api/agent-browser/sessions/${c.id}/next-step`, { snapshot, last_error: null, extracted: null, steer: null });
    asked.push(res.json.action.args);
  }
  assert.deepEqual(asked, [{ action: 'click', ref: 'e2' }, { action: 'click' }]);
  const sent = fake.requestsTo(`/api/agent-browser/sessions/${a.id}/next-step`).map((r) => r.body.steer);
  assert.deepEqual(sent, ['hi', 'hi', 'hi']);
  fake.scriptPlans('*', []);
});

test('browser-tab calls: session, screenshot, navigate and input', opts, async () => {
  fake.addBrowserTab('t1', { current_url: 'https://start.test/' });
  const base = '/api/browser-tab/sessions/t1';
  const cases = [
    { method: 'GET', path: base, check: (j) => assert.equal(j.data.data.current_url, 'https://start.test/') },
    { method: 'GET', path: `${base}/screenshot`, check: (j) => assert.deepEqual([j.data.format, Buffer.from(j.data.base64, 'base64').equals(FRAME_JPEG)], ['jpeg', true]) },
    { method: 'POST', path: `${base}/navigate`, body: { url: 'https://next.test/' }, check: (j) => assert.equal(j.success, true) },
    { method: 'POST', path: `${base}/navigate`, body: { url: 'file:///etc/passwd' }, check: (j) => assert.deepEqual([j.success, j.error], [false, 'Only http and https addresses']) },
    { method: 'POST', path: `${base}/click-at`, body: { x: 3, y: 4 } },
    { method: 'POST', path: `${base}/scroll`, body: { deltaX: 0, deltaY: 120 } },
    { method: 'POST', path: `${base}/keyboard`, body: { key: 'Enter' } },
    { method: 'GET', path: '/api/browser-tab/sessions/none/screenshot', status: 404 },
  ];
  for (const c of cases) {
    const res = await authed(c.method, c.path, c.body || null);
    assert.equal(res.status, c.status || 200, `${c.method} ${c.path}`);
    if (c.check) c.check(res.json);
  }
  assert.equal(fake.browserTab('t1').current_url, 'https://next.test/');
  assert.deepEqual(fake.requestsTo(`${base}/click-at`).map((r) => r.body), [{ x: 3, y: 4 }]);
});

test('screencast: the address opens a socket on 127.0.0.1 that sends a JPEG and records input', opts, async () => {
  fake.addBrowserTab('t2');
  const res = await authed('GET', '/api/browser-tab/sessions/t2/screencast-url?quality=80&maxWidth=1280&fps=15');
  const address = res.json.data.url;
  assert.match(address, new RegExp(`^wss://127\\.0\\.0\\.1:${fake.port}/screencast/t2$`));
  const ws = new WebSocket(address, { ca: fake.certificate });
  const [frame, isBinary] = await new Promise((resolve) => ws.once('message', (m, bin) => resolve([m, bin])));
  assert.equal(isBinary, true);
  assert.deepEqual(Buffer.from(frame).subarray(0, 3), Buffer.from([0xff, 0xd8, 0xff]));
  ws.send(JSON.stringify({ type: 'click', x: 1, y: 2 }));
  await new Promise((resolve) => setTimeout(resolve, 200));
  const conn = fake.screencasts().find((c) => c.id === 't2');
  assert.deepEqual(conn.received.map((m) => JSON.parse(m)), [{ type: 'click', x: 1, y: 2 }]);
  ws.close();

  const session = fake.addAgentSession({ env: 'web' });
  const none = await authed('GET', `/api/agent-browser/sessions/${session.id}/screencast-url`);
  assert.equal(none.json.success, false, 'a session without a server-side tab has no screencast');
  session.tab_id = 't2';
  const some = await authed('GET', `/api/agent-browser/sessions/${session.id}/screencast-url`);
  assert.match(some.json.url, /\/screencast\/t2$/);
});
