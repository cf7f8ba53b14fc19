// Which workspaces refused us on their certificate. Page script sees such a refusal
// as a bare network error, the same as an unreachable server; the host sees the
// request fail on the certificate and tells the page with the event
// "shell:tls-failure" {host, port, reason}, so the connect screen can say why.
import { isDesktopHost, listen } from '../../host/hostBridge.js';

export const TLS_FAILURE_EVENT = 'shell:tls-failure';
// How long (ms) a network failure waits for the host's word: the event travels
// apart from the failed request and may arrive a little after it.
export const TLS_WORD_WAIT = 800;

// "host" or "host:port" as the connect screen writes addresses (no port for 443).
const failures = new Map(); // address → { reason, at }
const waiters = new Set();
let installed = null;

function addressKey(host, port) {
  const h = String(host || '')
    .toLowerCase()
    .replace(/^\[(.*)\]$/, '$1');
  if (!h) return '';
  return port === null || port === undefined || port === '' || Number(port) === 443 ? h : `${h}:${Number(port)}`;
}

// The key of a workspace address ("acme.example.com", "127.0.0.1:8443").
export function keyOfAddress(address) {
  try {
    const url = new URL(`https://${String(address || '').trim()}`);
    return addressKey(url.hostname, url.port);
  } catch {
    return '';
  }
}

// Records the host's word; answers whether it named a server.
export function noteTlsFailure(payload) {
  if (!payload || typeof payload !== 'object') return false;
  const key = addressKey(payload.host, payload.port);
  if (!key) return false;
  failures.set(key, { reason: typeof payload.reason === 'string' ? payload.reason : 'invalid', at: Date.now() });
  for (const wake of [...waiters]) wake();
  return true;
}

// Listens once per page; later calls share the first subscription.
export function watchTlsFailures() {
  if (!isDesktopHost()) return Promise.resolve();
  if (!installed) {
    installed = listen(TLS_FAILURE_EVENT, (event) => {
      noteTlsFailure(event && event.payload);
    }).catch((err) => {
      installed = null;
      console.warn('certificate failure listener failed:', err);
    });
  }
  return installed;
}

function recorded(key, since) {
  const entry = failures.get(key);
  return entry && entry.at >= since ? entry.reason : null;
}

// The reason the certificate of `address` was refused by a request that started at
// `since` (ms since the epoch) or later, or null. Waits up to `wait` ms for the word.
export function certificateFailureSince(address, since, wait = TLS_WORD_WAIT) {
  const key = keyOfAddress(address);
  if (!key) return Promise.resolve(null);
  const now = recorded(key, since);
  if (now || wait <= 0) return Promise.resolve(now);
  return new Promise((resolve) => {
    let timer = null;
    const wake = () => {
      const reason = recorded(key, since);
      if (!reason) return;
      clearTimeout(timer);
      waiters.delete(wake);
      resolve(reason);
    };
    timer = setTimeout(() => {
      waiters.delete(wake);
      resolve(null);
    }, wait);
    waiters.add(wake);
  });
}

// Tests start each case without a subscription or a recorded failure.
export function resetTlsFailuresForTests() {
  installed = null;
  failures.clear();
  waiters.clear();
}
