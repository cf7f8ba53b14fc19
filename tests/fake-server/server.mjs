// A stand-in workspace server for tests and local development. It listens on
// 127.0.0.1 only, over HTTPS with a certificate made on the spot by openssl, and
// answers the session calls of the desktop shell: the unauthenticated tenant probe,
// the user, the bootstrap, token refresh, logout, channel authorisation and a
// sign-in page. Tokens are scripted: each one is "valid", "expired" (401 until it
// is refreshed) or "revoked" (401, and its refresh is refused too). The same port
// carries a realtime server speaking the Pusher protocol over WebSocket.
//
// It also answers the agent-browser calls (tool catalogue, plan, sessions, history,
// control and the desktop driver's next-step, whose replies tests script per session
// with `scriptPlans`) and the server-side browser tab calls (session, screenshot,
// navigate, click, scroll, keyboard, and a screencast address whose WebSocket on the
// same port sends one JPEG frame on connect and records what the client sends).
//
// Every request is recorded with its method, path, query and headers. Scripted
// failures: `userStatus` answers GET /api/user with that status, every path in
// `hang` is read and then never answered (the connection stays open), and every
// path in `refuse` answers 401 whatever the token, and with `refreshValid` the
// refresh also renews a valid token (using it up), as a server that renews every
// session it is asked to would.
//
// By hand:  node tests/fake-server/server.mjs [--port 8443] [--cert <file.pem> [--key <key.pem>]]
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

// A 4 x 3 JPEG in the workspace colour: the frame of the fake screencasts and the
// fake screenshot.
export const FRAME_JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDREN' +
  'Dg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ' +
  'EBAQEBAQEBAQEBAQEBD/wAARCAADAAQDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAA' +
  'AAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAHCP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ACReYsf/2Q==',
  'base64',
);

export const TOOL_CATALOGUE = [
  { key: 'browser_drive', icon: 'mdi-monitor', needs_desktop: true, default_on: false },
  { key: 'web_search', icon: 'mdi-magnify', needs_desktop: false, default_on: true },
  { key: 'web_read', icon: 'mdi-book-open-variant', needs_desktop: false, default_on: true },
  { key: 'local_files', icon: 'mdi-folder', needs_desktop: true, default_on: false },
  { key: 'email', icon: 'mdi-email-outline', needs_desktop: false, default_on: false },
];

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

// The certificate of an earlier start, from its two PEM files, so that several
// fake workspaces (or one restarted) are trusted through one certificate; null
// when either file is missing.
export function readCertificate(certFile, keyFile) {
  if (!fs.existsSync(certFile) || !fs.existsSync(keyFile)) return null;
  const cert = fs.readFileSync(certFile, 'utf8');
  const key = fs.readFileSync(keyFile, 'utf8');
  const spki = new crypto.X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
  return { key, cert, spkiPin: crypto.createHash('sha256').update(spki).digest('base64') };
}

// options: port (0 = any), tls (default true), certificate ({key, cert} PEM texts
// to serve instead of a new one), tenant (record fields), tenantStatus (status of
// GET /api/tenant, default 200), bootstrap (extra fields of POST /api/init).
export async function startFakeWorkspace(options = {}) {
  const tls = options.tls !== false;
  const cert = tls ? options.certificate || makeCertificate() : null;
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
    refuse: new Set(options.refuse || []),
    refreshValid: options.refreshValid === true,
  };
  const hanging = new Set();
  // Agent-browser sessions by id (text), newest last; plan replies scripted per
  // session id ('*' for any session), each one a reply body or { status, body }.
  const agentSessions = new Map();
  const planScripts = new Map();
  let sessionCounter = 0;
  // Server-side browser tabs by id: { current_url }; screencast connections with
  // the text messages each received.
  const browserTabs = new Map();
  const screencasts = [];

  const api = {
    requests,
    state,
    spkiPin: cert ? cert.spkiPin : null,
    certificate: cert ? cert.cert : null,
    certificateKey: cert ? cert.key : null,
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
    // Scripts the next-step replies of a session ('*': any session without its own
    // script). Once a script is used up the reply is { success: true, done: true }.
    scriptPlans(sessionId, replies) { planScripts.set(String(sessionId), replies.slice()); },
    agentSession(id) { return agentSessions.get(String(id)) || null; },
    addAgentSession(fields = {}) { return newAgentSession(fields); },
    browserTab(id) { return browserTabs.get(String(id)) || null; },
    addBrowserTab(id, fields = {}) {
      const tab = { current_url: 'about:blank', ...fields };
      browserTabs.set(String(id), tab);
      return tab;
    },
    screencasts() { return screencasts.slice(); },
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

  function newAgentSession(fields) {
    sessionCounter += 1;
    const session = {
      id: sessionCounter,
      task: '',
      status: 'running',
      env: 'desktop',
      step_log: [],
      assets: [],
      cost_usd_cents: 0,
      current_url: null,
      summary: null,
      blocked: false,
      created_at: new Date().toISOString(),
      ...fields,
    };
    agentSessions.set(String(session.id), session);
    return session;
  }

  // A scripted interaction may name its element instead of giving its reference
  // (args.ref_by_name): the reference is then taken from the snapshot sent, as a
  // planner would, or left out when no node has that name.
  function resolveRefs(reply, snapshot) {
    const args = reply && reply.action && reply.action.args;
    if (!args || args.ref_by_name === undefined) return reply;
    const nodes = snapshot && Array.isArray(snapshot.nodes) ? snapshot.nodes : [];
    const node = nodes.find((n) => n && n.name === args.ref_by_name);
    const { ref_by_name: _name, ...rest } = args;
    return { ...reply, action: { ...reply.action, args: node ? { ...rest, ref: node.ref } : rest } };
  }

  function nextPlan(sessionId, request) {
    const script = planScripts.get(String(sessionId)) || planScripts.get('*');
    const next = script && script.length ? script.shift() : { success: true, done: true };
    if (next && typeof next.status === 'number') return { status: next.status, body: next.body || { message: 'Server Error' } };
    return { status: 200, body: resolveRefs(next, request && request.snapshot) };
  }

  // The agent-browser and browser-tab calls; answers true when it replied.
  function agentCalls(req, p, b, url, reply) {
    const m = req.method;
    if (m === 'GET' && p === '/api/agent-browser/tool-catalogue') return reply(200, { data: TOOL_CATALOGUE }), true;
    if (m === 'POST' && p === '/api/agent-browser/plan') {
      const task = String(b.task || '');
      const tools = /file|folder/i.test(task) ? ['local_files'] : ['web_read'];
      return reply(200, { success: true, summary: `Plan: ${task.slice(0, 60)}`, tools }), true;
    }
    if (m === 'GET' && p === '/api/agent-browser/sessions') {
      const live = [...agentSessions.values()].filter((s) => ['queued', 'running', 'paused'].includes(s.status));
      return reply(200, { data: live.reverse() }), true;
    }
    if (m === 'POST' && p === '/api/agent-browser/sessions') {
      const session = newAgentSession({
        task: String(b.task || ''),
        enabled_tools: Array.isArray(b.enabled_tools) ? b.enabled_tools : [],
        env: b.env === 'web' ? 'web' : 'desktop',
      });
      return reply(200, { success: true, data: session }), true;
    }
    if (m === 'GET' && p === '/api/agent-browser/history') {
      const all = [...agentSessions.values()].reverse();
      const page = Math.max(1, Number(url.searchParams.get('page')) || 1);
      const per = 10;
      return reply(200, {
        success: true,
        data: all.slice((page - 1) * per, page * per),
        page,
        last_page: Math.max(1, Math.ceil(all.length / per)),
      }), true;
    }
    let hit = /^\/api\/agent-browser\/sessions\/([^/]+)(\/[a-z-]+)?$/.exec(p);
    if (hit) {
      const id = decodeURIComponent(hit[1]);
      const session = agentSessions.get(id);
      const tail = hit[2] || '';
      if (!session) return reply(404, { success: false, error: 'Session not found' }), true;
      if (m === 'GET' && tail === '') return reply(200, { success: true, data: session }), true;
      if (m === 'DELETE' && tail === '') {
        agentSessions.delete(id);
        return reply(200, { success: true }), true;
      }
      if (m === 'POST' && tail === '/control') {
        const status = { pause: 'paused', resume: 'running', cancel: 'cancelled' }[b.action];
        if (!status) return reply(422, { success: false, error: 'Unknown action' }), true;
        session.status = status;
        return reply(200, { success: true, data: { status } }), true;
      }
      if (m === 'POST' && tail === '/next-step') {
        const planned = nextPlan(id, b);
        if (planned.status === 200 && planned.body && planned.body.done) session.status = 'done';
        return reply(planned.status, planned.body), true;
      }
      if (m === 'GET' && tail === '/screencast-url') {
        if (!session.tab_id) return reply(200, { success: false }), true;
        return reply(200, { success: true, url: screencastUrl(session.tab_id) }), true;
      }
    }
    hit = /^\/api\/browser-tab\/sessions\/([^/]+)(\/[a-z-]+)?$/.exec(p);
    if (hit) {
      const id = decodeURIComponent(hit[1]);
      const tab = browserTabs.get(id);
      const tail = hit[2] || '';
      if (!tab) return reply(404, { success: false, error: 'Browser session not found' }), true;
      if (m === 'GET' && tail === '') return reply(200, { success: true, data: { data: { id, ...tab } } }), true;
      if (m === 'DELETE' && tail === '') {
        browserTabs.delete(id);
        return reply(200, { success: true }), true;
      }
      if (m === 'GET' && tail === '/screenshot') {
        return reply(200, { success: true, data: { base64: FRAME_JPEG.toString('base64'), format: 'jpeg' } }), true;
      }
      if (m === 'GET' && tail === '/screencast-url') return reply(200, { success: true, data: { url: screencastUrl(id) } }), true;
      if (m === 'POST' && tail === '/navigate') {
        const target = String(b.url || '');
        if (!/^https?:\/\//i.test(target)) return reply(200, { success: false, error: 'Only http and https addresses' }), true;
        tab.current_url = target;
        return reply(200, { success: true, data: { url: target } }), true;
      }
      if (m === 'POST' && ['/click-at', '/scroll', '/keyboard'].includes(tail)) return reply(200, { success: true }), true;
    }
    return false;
  }

  function screencastUrl(id) {
    return `${tls ? 'wss' : 'ws'}://127.0.0.1:${api.port}/screencast/${encodeURIComponent(id)}`;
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
      const kind = token ? tokens.get(token) : null;
      const renewable = kind === 'expired' || (state.refreshValid && kind === 'valid');
      if (!renewable) return reply(401, { message: 'Unauthenticated.' });
      tokens.set(token, 'revoked');
      return reply(200, { token: api.issueToken('valid') });
    }
    if (p.startsWith('/api/') || p === '/broadcasting/auth') {
      if (!authorised(req) || state.refuse.has(p)) return reply(401, { message: 'Unauthenticated.' });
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
    if (agentCalls(req, p, (body && body.json) || {}, url, reply)) return;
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
    const cast = /^\/screencast\/([^/]+)$/.exec(url.pathname);
    if (cast) {
      wss.handleUpgrade(req, socket, head, (ws) => {
        const conn = { id: decodeURIComponent(cast[1]), query: Object.fromEntries(url.searchParams), received: [], ws };
        screencasts.push(conn);
        ws.on('message', (raw, isBinary) => { if (!isBinary) conn.received.push(String(raw)); });
        ws.send(FRAME_JPEG, { binary: true });
      });
      return;
    }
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
    for (const c of screencasts) c.ws.terminate();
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
  // With --cert and --key naming files of an earlier start, that certificate is
  // served again: one VEMO_TEST_TRUST_CERT then trusts every such workspace.
  const certArg = valueOf('--cert');
  const keyArg = valueOf('--key');
  const reused = certArg && keyArg ? readCertificate(path.resolve(certArg), path.resolve(keyArg)) : null;
  const fake = await startFakeWorkspace({ port, certificate: reused || undefined });
  const certFile = path.resolve(certArg || path.join(os.tmpdir(), `vemo-fake-workspace-${fake.port}.pem`));
  if (!reused) {
    fs.writeFileSync(certFile, fake.certificate, { mode: 0o600 });
    if (keyArg) fs.writeFileSync(path.resolve(keyArg), fake.certificateKey, { mode: 0o600 });
  }
  const token = fake.issueToken('valid');
  console.log(`fake workspace on ${fake.origin}`);
  console.log(`certificate: ${certFile}${reused ? ' (reused)' : ''}`);
  if (!reused) {
    // The program reads the certificate it trusts once, at its start.
    console.log(
      keyArg
        ? '  a new certificate: restart a program that trusted an earlier one; later starts with these --cert and --key reuse it'
        : '  a new certificate at every start: restart the program after restarting this server,' +
            ' or give this server --cert <file.pem> --key <file.key> at every start to keep one',
    );
  }
  // Nothing leaves the machine: the update check goes to an address that refuses at once,
  // and the addresses the program would open in the system browser are written to a file.
  // The opener and its list live in a folder of the current user (scripts/try uses the same).
  console.log('  start the program (the test-hook build) with scripts/try, or by hand with:');
  console.log('    d="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/vemo-try-$(id -u)"; mkdir -p -m 700 "$d"');
  console.log(`    printf '#!/bin/sh\\necho "$1" >> "%s/opened.txt"\\n' "$d" > "$d/opener" && chmod +x "$d/opener"`);
  console.log(
    `    VEMO_TEST_TRUST_CERT=${certFile} VEMO_TEST_UPDATER_ENDPOINT=https://127.0.0.1:9/latest.json \\\n` +
      '      VEMO_TEST_OPENER="$d/opener" build/vemo-desktop',
  );
  console.log(`valid token: ${token}   expired: ${fake.issueToken('expired')}   revoked: ${fake.issueToken('revoked')}`);
  console.log(`connect link: vemo://connect?domain=${encodeURIComponent(fake.address)}&name=Acme%20Test&token=${token}`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
