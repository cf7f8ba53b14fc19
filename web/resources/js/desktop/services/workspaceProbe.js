// The unauthenticated look at a workspace before sign-in, and the packaged
// "/tenant-config.json" that pins a build to one workspace.
import { addressFromParts } from '../workspaceAddress.js';

// GET "https://<domain>/api/tenant" straight from the page, without credentials.
// Answers { found, unreachable, info }: info is the JSON reply when it is readable.
export async function probeWorkspace(domain) {
  let response;
  try {
    response = await fetch(`https://${domain}/api/tenant`, {
      method: 'GET',
      headers: { Accept: 'application/json' },
      credentials: 'omit',
    });
  } catch {
    return { found: false, unreachable: true, info: null };
  }
  if (!response.ok) return { found: false, unreachable: false, info: null };
  let info = null;
  try {
    info = await response.json();
  } catch {
    info = null;
  }
  return { found: true, unreachable: false, info };
}

export async function fetchTenantConfig() {
  try {
    const response = await fetch('/tenant-config.json', { cache: 'no-store' });
    if (!response.ok) return null;
    const config = await response.json();
    return config && typeof config === 'object' ? config : null;
  } catch {
    return null;
  }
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
