// A stand-in workspace server for tests and local development. It listens on
// 127.0.0.1 only, over HTTPS with a certificate made on the spot by openssl, and
// answers the session calls of the desktop shell: the unauthenticated tenant probe,
// the user, the bootstrap, token refresh, logout, channel authorisation and a
// sign-in page. Tokens are scripted: each one is "valid", "expired" (401 until it
// is refreshed) or "revoked" (401, and its refresh is refused too). The same port
// carries a realtime server speaking the Pusher protocol over WebSocket.
//
// Every request is recorded with its method, path, query and headers. Scripted
// failures: `userStatus` answers GET /api/user with that status, and every path in
// `hang` is read and then never answered (the connection stays open).
//
// By hand:  node tests/fake-server/server.mjs [--port 8443] [--cert <file.pem>]
// writes the certificate to <file.pem> (default: a file in the temporary folder)
// for the program's VEMO_TEST_TRUST_CERT.
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
const { WebSocketServer } = require('ws');

export const PACKAGED_ORIGIN = 'vemo-app://localhost';
export const REALTIME_KEY = 'fake-realtime-key';
const REALTIME_SECRET = 'fake-realtime-secret';

// Makes a throw-away certificate for 127.0.0.1; answers its PEM texts and the
// Base64 SHA-256 of its public key (the pin a browser can be told to trust).
export function makeCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-fake-cert-'));
  const keyFile = path.join(dir, 'key.pem');
  const certFile = path.join(dir, 'cert.pem');
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', keyFile, '-out', certFile,
    ], { stdio: 'ignore' });
    const key = fs.readFileSync(keyFile, 'utf8');
    const cert = fs.readFileSync(certFile, 'utf8');
    const spki = new crypto.X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
    return { key, cert, spkiPin: crypto.createHash('sha256').update(spki).digest('base64') };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function allowedOrigin(origin) {
  if (!origin) return null;
  if (origin === PACKAGED_ORIGIN) return origin;
  // Pages served for tests from another port of this machine.
  if (/^https?:\/\/127\.0\.0\.1(:\d+)?$/.test(origin)) return origin;
  return null;
}

function bearerOf(req) {
  const value = req.headers.authorization || '';
  const m = /^Bearer (.+)$/.exec(value);
  return m ? m[1] : null;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try { json = text ? JSON.parse(text) : null; } catch { json = null; }
      if (json === null && text && /application\/x-www-form-urlencoded/.test(req.headers['content-type'] || '')) {
        json = Object.fromEntries(new URLSearchParams(text));
      }
      resolve({ text, json });
    });
  });
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// options: port (0 = any), tls (default true), tenant (record fields), tenantStatus
// (status of GET /api/tenant, default 200), bootstrap (extra fields of POST /api/init).
export async function startFakeWorkspace(options = {}) {
  const tls = options.tls !== false;
  const cert = tls ? makeCertificate() : null;
  const requests = [];
  const tokens = new Map();
  const sockets = new Set();
  let tokenCounter = 0;
  const state = {
    tenantStatus: options.tenantStatus || 200,
    tenant: {
      id: 'acme.test',
      name: 'Acme Test',
      company_name: 'Acme Test Ltd',
      bar_color: '#3355ff',
      sector_meta: { portal: 'acme', primary_color: '#3355ff' },
      ...(options.tenant || {}),
    },
    user: { id: 7, name: 'Ada Tester', email: 'ada@example.test', language: 'en_US' },
    bootstrap: options.bootstrap || {},
    realtime: options.realtime !== false,
    userStatus: options.userStatus || 200,
    hang: new Set(options.hang || []),
  };
  const hanging = new Set();

  const api = {
    requests,
    state,
    spkiPin: cert ? cert.spkiPin : null,
    certificate: cert ? cert.cert : null,
    // A new token in the given state ("valid", "expired", "revoked").
    issueToken(kind = 'valid') {
      tokenCounter += 1;
      const token = `${kind}-token-${tokenCounter}-${crypto.randomBytes(4).toString('hex')}`;
      tokens.set(token, kind);
      return token;
    },
    setToken(token, kind) { tokens.set(token, kind); },
    tokenState(token) { return tokens.get(token) || null; },
    requestsTo(p) { return requests.filter((r) => r.path === p); },
    clearRequests() { requests.length = 0; },
    realtimeClients() { return [...sockets]; },
    // Sends an event on a channel to every connection subscribed to it.
    push(channel, event, data) {
      let sent = 0;
      for (const s of sockets) {
        if (!s.channels.has(channel)) continue;
        s.ws.send(JSON.stringify({ event, channel, data: JSON.stringify(data) }));
        sent += 1;
      }
      return sent;
    },
  };

  function record(req, url, body) {
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      body: body ? body.json ?? body.text : null,
      at: Date.now(),
    };
    requests.push(entry);
    return entry;
  }

  function send(res, status, body, headers = {}) {
    const isText = typeof body === 'string';
    res.writeHead(status, {
      'Content-Type': isText ? 'text/html; charset=utf-8' : 'application/json',
      ...headers,
    });
    res.end(isText ? body : JSON.stringify(body));
  }

  function authorised(req) {
    const token = bearerOf(req);
    return token !== null && tokens.get(token) === 'valid';
  }

  function realtimeSettings() {
    return { key: REALTIME_KEY, host: '127.0.0.1', port: api.port, scheme: tls ? 'https' : 'http' };
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const origin = allowedOrigin(req.headers.origin);
    const cors = origin ? {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept, X-Requested-With, X-VEMO-Client, X-Socket-Id',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
      Vary: 'Origin',
    } : {};
    if (req.method === 'OPTIONS') {
      res.writeHead(origin ? 204 : 403, cors);
      res.end();
      return;
    }
    const body = req.method === 'GET' ? null : await readBody(req);
    record(req, url, body);
    const reply = (status, payload) => send(res, status, payload, cors);
    const p = url.pathname;
    if (state.hang.has(p)) {
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return;
    }

    if (req.method === 'GET' && p === '/api/tenant') {
      if (state.tenantStatus !== 200) return reply(state.tenantStatus, { message: 'No such workspace' });
      return reply(200, state.tenant);
    }
    if (req.method === 'GET' && p === '/login') {
      const token = api.issueToken('valid');
      const link = `vemo://connect?domain=${encodeURIComponent(`127.0.0.1:${api.port}`)}&name=${encodeURIComponent(state.tenant.name)}&token=${encodeURIComponent(token)}`;
      return send(res, 200, `<!doctype html><title>Sign in</title><p>Signed in as ${escapeHtml(state.user.name)}.</p><p><a id="open" href="${escapeHtml(link)}">Open the desktop app</a></p>`);
    }
    if (req.method === 'POST' && p === '/api/auth/desktop-refresh') {
      const token = bearerOf(req);
      if (!token || tokens.get(token) !== 'expired') return reply(401, { message: 'Unauthenticated.' });
      tokens.set(token, 'revoked');
      return reply(200, { token: api.issueToken('valid') });
    }
    if (p.startsWith('/api/') || p === '/broadcasting/auth') {
      if (!authorised(req)) return reply(401, { message: 'Unauthenticated.' });
    }
    if (req.method === 'GET' && p === '/api/user') {
      if (state.userStatus !== 200) return reply(state.userStatus, { message: 'Server Error' });
      return reply(200, { data: state.user });
    }
    if (req.method === 'POST' && p === '/api/init') {
      return reply(200, { ...(state.realtime ? { reverb: realtimeSettings() } : {}), directories: [], ...state.bootstrap });
    }
    if (req.method === 'POST' && p === '/api/logout') {
      tokens.set(bearerOf(req), 'revoked');
      return reply(200, { ok: true });
    }
    if (req.method === 'GET' && p === '/api/init/extension-lang') return reply(200, {});
    if (req.method === 'POST' && p === '/broadcasting/auth') {
      const b = (body && body.json) || {};
      const socketId = String(b.socket_id || '');
      const channel = String(b.channel_name || '');
      if (!socketId || !channel.startsWith('private-')) return reply(403, { message: 'Forbidden' });
      const sig = crypto.createHmac('sha256', REALTIME_SECRET).update(`${socketId}:${channel}`).digest('hex');
      return reply(200, { auth: `${REALTIME_KEY}:${sig}` });
    }
    if (p.startsWith('/api/')) return reply(200, { data: [] });
    return reply(404, { message: 'Not found' });
  }

  const server = tls
    ? https.createServer({ key: cert.key, cert: cert.cert }, (req, res) => { handle(req, res).catch(() => res.end()); })
    : http.createServer((req, res) => { handle(req, res).catch(() => res.end()); });

  // Realtime: /app/<key>, Pusher protocol 7.
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== `/app/${REALTIME_KEY}`) { socket.destroy(); return; }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });
  wss.on('connection', (ws) => {
    const socketId = `${crypto.randomInt(1e6, 1e7)}.${crypto.randomInt(1e6, 1e7)}`;
    const conn = { ws, socketId, channels: new Set(), log: [] };
    sockets.add(conn);
    ws.on('close', () => sockets.delete(conn));
    ws.send(JSON.stringify({ event: 'pusher:connection_established', data: JSON.stringify({ socket_id: socketId, activity_timeout: 30 }) }));
    ws.on('message', (raw) => {
      let msg;
      try { msg = JSON.parse(String(raw)); } catch { return; }
      conn.log.push(msg);
      const data = typeof msg.data === 'string' ? (() => { try { return JSON.parse(msg.data); } catch { return {}; } })() : (msg.data || {});
      if (msg.event === 'pusher:ping') {
        ws.send(JSON.stringify({ event: 'pusher:pong', data: {} }));
      } else if (msg.event === 'pusher:subscribe') {
        const channel = String(data.channel || '');
        if (channel.startsWith('private-')) {
          const expected = `${REALTIME_KEY}:${crypto.createHmac('sha256', REALTIME_SECRET).update(`${socketId}:${channel}`).digest('hex')}`;
          if (data.auth !== expected) {
            ws.send(JSON.stringify({ event: 'pusher:subscription_error', channel, data: JSON.stringify({ type: 'AuthError', status: 403 }) }));
            return;
          }
        }
        conn.channels.add(channel);
        ws.send(JSON.stringify({ event: 'pusher_internal:subscription_succeeded', channel, data: '{}' }));
      } else if (msg.event === 'pusher:unsubscribe') {
        conn.channels.delete(String(data.channel || ''));
      }
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, '127.0.0.1', resolve);
  });
  api.port = server.address().port;
  api.address = `127.0.0.1:${api.port}`;
  api.origin = `${tls ? 'https' : 'http'}://${api.address}`;
  api.subscribedChannels = () => [...sockets].flatMap((s) => [...s.channels]);
  api.close = () => new Promise((resolve) => {
    for (const s of sockets) s.ws.terminate();
    for (const res of hanging) res.destroy();
    wss.close();
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  return api;
}

// Started by hand: writes the certificate file and prints its path, the address,
// tokens and a ready connect link.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const valueOf = (name) => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined);
  if (args.includes('--http')) {
    console.error('--http is not offered: the program always speaks https to a workspace.');
    process.exit(2);
  }
  const port = valueOf('--port') !== undefined ? Number(valueOf('--port')) : 8443;
  const fake = await startFakeWorkspace({ port });
  const certFile = path.resolve(valueOf('--cert') || path.join(os.tmpdir(), `vemo-fake-workspace-${fake.port}.pem`));
  fs.writeFileSync(certFile, fake.certificate, { mode: 0o600 });
  const token = fake.issueToken('valid');
  console.log(`fake workspace on ${fake.origin}`);
  console.log(`certificate: ${certFile}`);
  console.log(`  start the program with: VEMO_TEST_TRUST_CERT=${certFile} build/vemo-desktop`);
  console.log(`valid token: ${token}   expired: ${fake.issueToken('expired')}   revoked: ${fake.issueToken('revoked')}`);
  console.log(`connect link: vemo://connect?domain=${encodeURIComponent(fake.address)}&name=Acme%20Test&token=${token}`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
