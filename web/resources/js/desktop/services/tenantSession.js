// Brings up the tenant session of the active workspace: token, user, tenant record,
// bootstrap, realtime and branding; then watches for the session's end.
import { nextTick, watch } from 'vue';
import { setMenuVisible } from './menuVisibility.js';
import { certificateFailureSince } from './certificateTrust.js';

export const SECTOR_META_KEY = 'vemo_sector_meta';
// Time limit (ms) of the user request of the bring-up; the tenant record and the
// bootstrap have limits of their own, so the page never waits without end.
export const SESSION_REQUEST_TIMEOUT = 15000;

// True when the workspace refused the session's credentials (after the token refresh
// failed), as opposed to a server or network failure.
export function isAuthRefusal(err) {
  const status = err && err.response ? err.response.status : 0;
  return status === 401 || status === 403;
}

function describeFailure(err, client) {
  const base = (client && client.defaults && client.defaults.baseURL) || '(no baseURL)';
  if (err && err.response) {
    const data = err.response.data;
    const message = data && typeof data === 'object' && data.message ? data.message : err.message || String(err);
    return `${err.response.status}: ${message} → ${base}`;
  }
  return `${err && err.message ? err.message : String(err)} → ${base}`;
}

// Why a bring-up that got no answer failed, as far as the page can tell: 'untrusted' when
// the host refused the workspace's certificate for a request since `since` (ms since the
// epoch), else 'unreachable'. A failure that carries an answer of the server has no such
// reason (null): its status is in the log; so has a failure that was no request's.
export async function failureReasonOf(err, record, since) {
  if (!err || err.response) return null;
  if (err.request === undefined && typeof err.code !== 'string') return null;
  const timedOut = err && (err.code === 'ECONNABORTED' || err.code === 'ETIMEDOUT');
  const address = record && (record.domain || record.id);
  if (!timedOut && address && (await certificateFailureSince(address, since))) return 'untrusted';
  return 'unreachable';
}

function applyBranding(tenantRecord) {
  try {
    const meta = tenantRecord && tenantRecord.sector_meta;
    if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return;
    const current = window.__sector__ && typeof window.__sector__ === 'object' ? window.__sector__ : {};
    window.__sector__ = { ...current, ...meta };
    window.localStorage.setItem(SECTOR_META_KEY, JSON.stringify(window.__sector__));
  } catch (err) {
    console.warn('sector_meta injection non-fatal:', err);
  }
}

// `session` carries `started`, `ready` and `stopWatch` between runs (Retry). The
// bootstrap is the explorer store's `initialize`, which also merges the workspace's
// message overrides. `onAuthRefused` (the workspace record) runs after a bring-up
// that failed because the workspace refused the credentials; `setReason` gets what the
// page can tell the user of a failure (`failureReasonOf`), null when it knows nothing more.
export async function initTenantSession({
  desktop,
  tenant,
  explorer,
  session,
  setReady,
  setError,
  setReason = () => {},
  onSignedOut,
  onAuthRefused,
  client = window.axios,
}) {
  const started = Date.now();
  setError('');
  setReason(null);
  setReady(false);
  session.started = false;
  session.ready = false;
  const active = desktop.activeWorkspace;
  try {
    const token = active && active.token;
    if (!token) {
      throw new Error(
        `No token in active workspace (id=${active ? active.id : undefined}, domain=${active ? active.domain : undefined})`,
      );
    }
    try {
      tenant.prepareForNewSession();
    } catch (err) {
      console.warn('prepareForNewSession non-fatal error:', err);
    }
    tenant.setToken(token);
    await nextTick();

    const [userReply, tenantRecord, bootstrap] = await Promise.all([
      client.get('/api/user', { timeout: SESSION_REQUEST_TIMEOUT }),
      tenant.fetchTenant(),
      Promise.resolve()
        .then(() => explorer.initialize())
        .catch(() => null),
    ]);
    // A refresh during these requests replaced the token: the session goes on with it.
    followWorkspaceToken(desktop, tenant);
    const body = userReply ? userReply.data : null;
    const user =
      body && typeof body === 'object' && body.data ? body.data : body && body.id !== undefined ? body : null;
    tenant.setUser(user);

    if (bootstrap && bootstrap.reverb && typeof window.initEchoRuntime === 'function') {
      window.initEchoRuntime(bootstrap.reverb);
      // The realtime client exists only now; subscribe what the session listens to.
      if (window.Echo && typeof tenant.subscribeUserChannel === 'function') tenant.subscribeUserChannel();
    } else if (!window.Echo) {
      console.warn('No reverb config from /api/init — WebSockets disabled');
    }

    applyBranding(tenantRecord);

    session.started = true;
    session.ready = true;
    setReady(true);
    // The watches are in place before anything waits: the tenant application starts
    // its own calls now, and one refused at once must still end the session.
    if (!session.stopToken) {
      session.stopToken = watch(
        () => desktop.activeWorkspace && desktop.activeWorkspace.token,
        () => {
          if (session.started) followWorkspaceToken(desktop, tenant);
        },
      );
    }
    if (!session.stopWatch) {
      session.stopWatch = watch(
        () => tenant.isAuthorised,
        async (authorised) => {
          if (authorised || !session.started || !session.ready) return;
          session.started = false;
          session.ready = false;
          setReady(false);
          try {
            tenant.logout();
          } catch {
            /* already gone */
          }
          try {
            await desktop.signOut();
          } catch {
            /* the reload starts over */
          }
          await setMenuVisible(false);
          if (onSignedOut) await onSignedOut();
        },
      );
    }
    await setMenuVisible(true);
  } catch (err) {
    console.error('Failed to init tenant workspace:', err);
    setError(describeFailure(err, client));
    if (isAuthRefusal(err) && onAuthRefused && active) await onAuthRefused(active);
    else setReason(await failureReasonOf(err, active, started));
  }
}

function followWorkspaceToken(desktop, tenant) {
  const current = desktop.activeWorkspace && desktop.activeWorkspace.token;
  if (current && tenant.token && tenant.token !== current) tenant.token = current;
}
