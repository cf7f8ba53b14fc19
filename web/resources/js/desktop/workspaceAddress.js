// Workspace addresses: what the user types, what links carry, and the origin that
// the shell's requests go to.

// The product's parent domain: a bare workspace name lives under it.
export const PARENT_DOMAIN = 'vemo.app';
export const PRODUCT_WEBSITE = 'https://vemo.app/';

export function normalizeWorkspaceAddress(text) {
  let s = String(text ?? '')
    .trim()
    .toLowerCase();
  s = s.replace(/^https?:\/\//, '');
  const slash = s.indexOf('/');
  if (slash >= 0) s = s.slice(0, slash);
  if (s === '') return '';
  if (!s.includes('.')) s = `${s}.${PARENT_DOMAIN}`;
  return s;
}

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

// True for a host name or IPv4 address, optionally followed by ":" and a port, and
// nothing else: no scheme, user, path, query or blanks.
export function isHostPort(text) {
  if (typeof text !== 'string' || text.length === 0 || text.length > 260) return false;
  const m = /^([^:]+)(?::(\d{1,5}))?$/.exec(text);
  if (!m) return false;
  if (m[2] !== undefined) {
    const port = Number(m[2]);
    if (port < 1 || port > 65535) return false;
  }
  const host = m[1].toLowerCase();
  if (host.length > 253) return false;
  const labels = host.split('.');
  if (labels.some((l) => !LABEL.test(l))) return false;
  if (labels.every((l) => /^\d+$/.test(l))) {
    return labels.length === 4 && labels.every((l) => Number(l) <= 255);
  }
  return true;
}

// The address a `connect` link or query names: `domain`, else `tenant` when it
// holds a dot, else `tenant` + "." + `host`; null when there is none.
export function addressFromParts({ domain, tenant, host } = {}) {
  if (domain) return String(domain);
  if (tenant) {
    const t = String(tenant);
    if (t.includes('.')) return t;
    if (host) return `${t}.${host}`;
  }
  return null;
}

// The address a saved record is shown by.
export function recordAddress(record) {
  if (!record) return '';
  if (record.domain) return record.domain;
  return addressFromParts({ tenant: record.tenant, host: record.host }) || record.id || '';
}

export function workspaceOrigin(record) {
  if (!record) return null;
  return `${record.protocol || 'https'}://${record.domain}`;
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

// The origin an axios request config goes to (absolute URL, else its base URL, else
// this page's own origin).
export function requestOrigin(config) {
  const url = String((config && config.url) || '');
  if (/^[a-z][a-z\d+\-.]*:\/\//i.test(url) || url.startsWith('//')) {
    return originOf(url.startsWith('//') ? `https:${url}` : url);
  }
  if (config && config.baseURL) return originOf(config.baseURL);
  return typeof window !== 'undefined' && window.location ? window.location.origin : null;
}
