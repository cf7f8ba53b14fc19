// Stops a request that keeps failing from hammering the workspace server: after
// `threshold` failures of one method and path within `windowMs`, that method and path
// is blocked for `baseBlockMs`; each further trip doubles the block, up to `maxBlockMs`.
// A success of the method and path forgets its history.

export const FLOOD_GUARD_EVENT = 'vemo:flood-guard-tripped';

export class FloodBlockedError extends Error {
  constructor(key, retryInMs) {
    super(`Request blocked after repeated failures: ${key} (retry in ${Math.ceil(retryInMs / 1000)} s)`);
    this.name = 'FloodBlockedError';
    this.isFloodBlocked = true;
    this.retryInMs = retryInMs;
  }
}

export function createFloodGuard({
  threshold = 8,
  windowMs = 10_000,
  baseBlockMs = 10_000,
  maxBlockMs = 120_000,
  now = () => Date.now(),
  announce = defaultAnnounce,
} = {}) {
  const entries = new Map();

  function entryOf(key) {
    let entry = entries.get(key);
    if (!entry) {
      entry = { failures: [], blockedUntil: 0, trips: 0 };
      entries.set(key, entry);
    }
    return entry;
  }

  return {
    // Milliseconds the key stays blocked, 0 when it may be sent.
    blockedFor(key) {
      const entry = entries.get(key);
      if (!entry) return 0;
      const left = entry.blockedUntil - now();
      return left > 0 ? left : 0;
    },
    recordFailure(key) {
      const entry = entryOf(key);
      const t = now();
      if (entry.blockedUntil > t) return;
      entry.failures = entry.failures.filter((at) => t - at < windowMs);
      entry.failures.push(t);
      if (entry.failures.length >= threshold) {
        const blockMs = Math.min(baseBlockMs * 2 ** entry.trips, maxBlockMs);
        entry.trips += 1;
        entry.blockedUntil = t + blockMs;
        entry.failures = [];
        announce({ key, blockMs, trips: entry.trips });
      }
    },
    recordSuccess(key) {
      entries.delete(key);
    },
  };
}

function defaultAnnounce(detail) {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  try {
    window.dispatchEvent(new CustomEvent(FLOOD_GUARD_EVENT, { detail }));
  } catch {
    // Announcing is a courtesy; the block holds either way.
  }
}

// The guard's key for a request: upper-case method and the path without query.
export function requestKey(config) {
  const method = String(config.method || 'get').toUpperCase();
  const base = config.baseURL || '';
  const url = config.url || '';
  const full = /^[a-z][a-z0-9+.-]*:\/\//i.test(url)
    ? url
    : `${base.replace(/\/+$/, '')}${url.startsWith('/') || !base ? '' : '/'}${url}`;
  let path = full;
  try {
    path = new URL(full, 'http://page.invalid').pathname;
  } catch {
    path = full.split('?')[0];
  }
  return `${method} ${path}`;
}

// Puts the guard in front of an axios instance.
export function installFloodGuard(instance, guard) {
  instance.interceptors.request.use((config) => {
    const key = requestKey(config);
    const left = guard.blockedFor(key);
    if (left > 0) throw new FloodBlockedError(key, left);
    return config;
  });
  instance.interceptors.response.use(
    (response) => {
      if (response && response.config) guard.recordSuccess(requestKey(response.config));
      return response;
    },
    (error) => {
      const cancelled = error && (error.code === 'ERR_CANCELED' || error.name === 'CanceledError');
      if (error && error.config && !error.isFloodBlocked && !cancelled) {
        guard.recordFailure(requestKey(error.config));
      }
      return Promise.reject(error);
    },
  );
  return instance;
}
