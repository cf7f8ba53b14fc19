// The deep-link router: links of the `vemo` scheme handed to the running program
// arrive as the host event "deep-link://new-url" and become actions of the shell.
// While the desktop store boots one link is held back and replayed after boot.
// The router works on the desktop store and page router it is given; the link held
// back belongs to the installed handler, so the module itself keeps nothing.
import { currentWindow, isDesktopHost, listen } from '../host/hostBridge.js';
import { addressFromParts, isHostPort } from './workspaceAddress.js';
import { confirmConnect } from './composables/confirmConnect.js';
import { pageControl } from './pageControl.js';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

// What each `oauth-complete` context reloads and which open tabs it marks.
export const OAUTH_CONTEXTS = Object.freeze({
  inbox: { reloadInboxes: true, tabs: (type) => type === 'inbox_settings' || type === 'inbox' },
  calendar: { reloadInboxes: true, tabs: (type) => type === 'inbox_settings' || type === 'inbox' },
  ecommerce: { reloadInboxes: false, tabs: (type) => type.startsWith('ecommerce') },
  slack: { reloadInboxes: false, tabs: (type) => type === 'native_slack' || type === 'slack_channel' },
  billing: { reloadInboxes: false, tabs: (type) => type === 'settings' },
});

// Link text fit for the log: the bearer token is never written out.
export function redactLink(text) {
  return String(text).replace(/(\b(?:token|access_token|code)=)[^&#\s]*/gi, '$1[redacted]');
}

// Splits "scheme://host/path?query" without relying on how the engine treats hosts
// of a non-special scheme.
function linkParts(text) {
  const url = new URL(text);
  const scheme = url.protocol.replace(/:$/, '').toLowerCase();
  const rest = String(text)
    .slice(String(text).indexOf(':') + 1)
    .replace(/^\/\//, '');
  const end = rest.search(/[/?#]/);
  const host = (end < 0 ? rest : rest.slice(0, end)).toLowerCase();
  const afterHost = end < 0 ? '' : rest.slice(end);
  const pathEnd = afterHost.search(/[?#]/);
  const rawPath = pathEnd < 0 ? afterHost : afterHost.slice(0, pathEnd);
  let pathName = rawPath;
  try {
    pathName = decodeURIComponent(rawPath);
  } catch {
    /* keep it as it came */
  }
  return { scheme, host, path: pathName, query: url.searchParams };
}

// Performs one link's action on the desktop store and router; rejects when the text is
// not a URL. `confirm` asks the user before a token link connects (the shell's dialog
// unless given).
export async function handleDeepLink(text, { store, router, confirm = confirmConnect }) {
  const parts = linkParts(text);
  if (!parts.scheme.startsWith('vemo')) return;
  const ctx = { store, router, confirm };
  switch (parts.host) {
    case 'connect':
      return connectLink(parts.query, ctx);
    case 'workspace':
      return workspaceLink(parts.path, ctx);
    case 'oauth-complete':
      return oauthComplete(parts.query);
    case 'auth':
      console.warn('Received legacy vemo://auth deep link, ignoring exchange flow');
      return undefined;
    default:
      console.warn('Unknown deep link action:', parts.host);
      return undefined;
  }
}

// Going to "/" keeps a tenant session that is already up, so a switch away from a
// connected workspace starts the page over for the new one instead.
async function arriveAt(ctx, previousId) {
  if (previousId) pageControl.reload();
  else await ctx.router.push('/');
}

async function connectLink(query, ctx) {
  const raw = addressFromParts({ domain: query.get('domain'), tenant: query.get('tenant'), host: query.get('host') });
  if (!raw) {
    console.error('Deep link missing required params: domain (or tenant+host)');
    return;
  }
  const address = raw.trim().toLowerCase();
  if (!isHostPort(address)) {
    console.error('Deep link rejected: the workspace address is not a host name with an optional port');
    return;
  }
  const name = (query.get('name') || '').trim();
  const token = query.get('token');
  if (!token) {
    await ctx.router.push({ path: '/connect', query: { domain: address, name: name || address } });
    return;
  }
  const confirmed = await ctx.confirm({ name: name || address, address });
  if (!confirmed) return;

  const { store } = ctx;
  const previous = store.activeWorkspace ? store.activeWorkspace.id : null;
  const record = { id: address, domain: address, name: name || address, protocol: 'https', addedAt: Date.now() };
  try {
    await store.saveWorkspace(record, token);
  } catch (err) {
    console.error('Store save failed:', err);
  }
  try {
    try {
      await store.connectWorkspace(address, token);
    } catch (err) {
      console.error('connectWorkspace failed:', err);
      throw err;
    }
    try {
      await store.expandWindow();
    } catch (err) {
      console.warn('Window expand failed (non-fatal):', err);
    }
    await arriveAt(ctx, previous);
  } catch (err) {
    console.error('Connect deep link failed:', err);
    await ctx.router.push({
      path: '/connect',
      query: { domain: address, name: name || address, error: 'connect_failed' },
    });
  }
}

async function workspaceLink(pathName, ctx) {
  const id = pathName.replace(/^\//, '');
  if (!id) return;
  const { store } = ctx;
  const previous = store.activeWorkspace ? store.activeWorkspace.id : null;
  try {
    await store.connectWorkspace(id);
    await store.expandWindow();
    await arriveAt(ctx, previous);
  } catch (err) {
    console.error('Workspace switch failed:', err);
  }
}

async function oauthComplete(query) {
  try {
    await currentWindow().setFocus();
    const context = query.get('context') || 'inbox';
    const rule = Object.prototype.hasOwnProperty.call(OAUTH_CONTEXTS, context) ? OAUTH_CONTEXTS[context] : null;
    // The tenant's stores load with the workspace, never for the connect screen.
    const [{ useInboxStore }, { useTabsStore }, { useExplorerStore }] = await Promise.all([
      import('../tenant/stores/inbox.js'),
      import('../tenant/stores/tabs.js'),
      import('../tenant/stores/explorer.js'),
    ]);
    if (rule && rule.reloadInboxes) await useInboxStore().loadInboxes();
    if (rule) {
      for (const tab of useTabsStore().tabs) {
        if (tab && typeof tab.type === 'string' && rule.tabs(tab.type)) tab.needsRefresh = true;
      }
    }
    const explorer = useExplorerStore();
    if (explorer.initialized) await explorer.refreshAllIndexes();
  } catch (err) {
    console.error('OAuth complete handler error:', err);
  }
}

function payloadUrls(payload) {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      /* one URL text */
    }
  }
  const list = Array.isArray(value) ? value : [value];
  return list.filter((u) => typeof u === 'string' && u !== '');
}

// Subscribes to the host's deep-link event for the page's life and returns the
// handler: `listening` settles once subscribed (null without a host or when the
// subscription failed), `replayPending()` handles the link held back while booting,
// once; `pending()` names it. `options.confirm` replaces the confirmation dialog
// (tests).
export function installDeepLinkHandler(store, router, options = {}) {
  const context = { store, router, confirm: options.confirm || confirmConnect };
  let pending = null;

  async function receive(event) {
    const urls = payloadUrls(event ? event.payload : null);
    for (const url of urls) {
      if (store.isBooting) {
        pending = url;
        return;
      }
      try {
        await handleDeepLink(url, context);
      } catch (err) {
        console.error('Deep link error:', err, redactLink(url));
      }
    }
  }

  // Called once by the desktop entry after boot.
  async function replayPending() {
    const url = pending;
    if (!url) return;
    pending = null;
    try {
      await handleDeepLink(url, context);
    } catch (err) {
      console.error('Pending deep link error:', err, redactLink(url));
    }
  }

  const listening = isDesktopHost()
    ? listen(DEEP_LINK_EVENT, receive).catch((err) => {
        console.warn('Failed to listen for deep links:', err);
        return null;
      })
    : Promise.resolve(null);

  return { listening, replayPending, pending: () => pending };
}
