// The unauthenticated look at a workspace before sign-in, and the packaged
// "/tenant-config.json" that pins a build to one workspace.
import { addressFromParts } from '../workspaceAddress.js';

// Time limit (ms) of the probe, for the whole request: connection, reply and body.
export const PROBE_TIMEOUT = 8000;

class TimeLimitError extends Error {
  constructor(ms) {
    super(`No answer within ${ms} ms`);
    this.name = 'TimeLimitError';
  }
}

// Runs `work(signal)` and aborts it when it has not ended within `ms`; the limit
// covers everything `work` awaits, the body of a reply included.
async function withTimeLimit(ms, work) {
  const controller = new AbortController();
  let timer = null;
  const expired = new Promise((_resolve, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new TimeLimitError(ms));
    }, ms);
  });
  try {
    return await Promise.race([work(controller.signal), expired]);
  } finally {
    clearTimeout(timer);
  }
}

// GET "https://<domain>/api/tenant" straight from the page, without credentials.
// Answers { found, unreachable, info }: info is the JSON reply when it is readable.
// A server that does not answer in time counts as unreachable, with `timedOut`.
export async function probeWorkspace(domain) {
  try {
    return await withTimeLimit(PROBE_TIMEOUT, async (signal) => {
      const response = await fetch(`https://${domain}/api/tenant`, {
        method: 'GET',
        headers: { Accept: 'application/json' },
        credentials: 'omit',
        signal,
      });
      if (!response.ok) return { found: false, unreachable: false, info: null };
      let info = null;
      try {
        info = await response.json();
      } catch (err) {
        if (signal.aborted) throw err;
        info = null;
      }
      return { found: true, unreachable: false, info };
    });
  } catch (err) {
    return { found: false, unreachable: true, timedOut: err instanceof TimeLimitError, info: null };
  }
}

// The packaged tenant configuration, read once per page load (the boot and the connect
// screen share it); null when it is missing or unreadable.
let tenantConfig = null;

export function fetchTenantConfig() {
  if (tenantConfig === null) {
    tenantConfig = withTimeLimit(PROBE_TIMEOUT, async (signal) => {
      const response = await fetch('/tenant-config.json', { cache: 'no-store', signal });
      if (!response.ok) return null;
      const config = await response.json();
      return config && typeof config === 'object' ? config : null;
    }).catch(() => null);
  }
  return tenantConfig;
}

// Tests start each case with a fresh page load.
export function forgetTenantConfig() {
  tenantConfig = null;
}

// The workspace a build is pinned to, or null for a generic build.
export function pinnedFromConfig(config) {
  if (!config || typeof config !== 'object') return null;
  if (config.generic === true || config.tenant === 'tenant') return null;
  const domain = config.domain ? String(config.domain) : addressFromParts({ tenant: config.tenant, host: config.host });
  if (!domain) return null;
  return {
    domain,
    name: config.name || domain,
    primary_color: config.primary_color || '',
    logo_placement: config.logo_placement || '',
  };
}
