// The desktop shell's state: saved workspaces, the active one with its bearer token,
// the booting flag, system information and the language to preload. Only `language`
// survives a reload; the rest is rebuilt by `boot` from "workspaces.json".
import { defineStore } from 'pinia';
import globalAxios from '../../tenant/http/globalAxios.js';
import { LAYOUT_PREFERENCES_KEY } from '../../tenant/composables/useLayoutPreferences.js';
import { installSessionRefresher } from '../../tenant/http/apiClient.js';
import { currentWindow, invoke, isDesktopHost, openStore } from '../../host/hostBridge.js';
import { pageControl } from '../pageControl.js';
import { workspaceOrigin, requestOrigin } from '../workspaceAddress.js';
import { fetchTenantConfig, pinnedFromConfig } from '../services/workspaceProbe.js';
import { certificateFailureSince, watchTlsFailures } from '../services/certificateTrust.js';

export const WORKSPACES_FILE = 'workspaces.json';
export const REFRESH_PATH = '/api/auth/desktop-refresh';
export const WIDE_WINDOW = Object.freeze({ min: { width: 1024, height: 680 }, size: { width: 1440, height: 900 } });
// Time limits (ms) of the session calls: the start-up check, the token refresh and
// the sign-out call, which only tells the server; the local sign-out never waits for it.
export const CHECK_TIMEOUT = 8000;
export const REFRESH_TIMEOUT = 8000;
export const LOGOUT_TIMEOUT = 3000;
// How long the reload that ends a sign-out waits for the logout call at most.
export const LOGOUT_GRACE = 1000;
export const COMPACT_WINDOW = Object.freeze({ min: { width: 400, height: 500 }, size: { width: 540, height: 700 } });

// The client the store points at the workspace; tests may hand in their own.
let client = globalAxios;
let refreshInterceptor = null;
let authGuardInterceptor = null;
// The refresh under way: requests that fail with the same token share it.
let refreshFlight = null;

export function setRequestClient(next) {
  ejectRefreshHandler();
  if (authGuardInterceptor !== null) client.interceptors.request.eject(authGuardInterceptor);
  authGuardInterceptor = null;
  client = next;
}

function ejectRefreshHandler() {
  if (refreshInterceptor !== null) client.interceptors.response.eject(refreshInterceptor);
  refreshInterceptor = null;
  refreshFlight = null;
  installSessionRefresher(null);
}

function bearerOf(config) {
  const auth = headerOf(config, 'Authorization');
  const m = /^Bearer (.+)$/.exec(String(auth || ''));
  return m ? m[1] : null;
}

function defaultAuthorization() {
  const common = client.defaults.headers && client.defaults.headers.common;
  return common ? common.Authorization : undefined;
}

function setDefaultAuthorization(value) {
  client.defaults.headers.common = client.defaults.headers.common || {};
  if (value === null) delete client.defaults.headers.common.Authorization;
  else client.defaults.headers.common.Authorization = value;
}

function headerOf(config, name) {
  const h = config && config.headers;
  if (!h) return undefined;
  return typeof h.get === 'function' ? h.get(name) : h[name];
}

function setHeader(config, name, value) {
  if (config.headers && typeof config.headers.set === 'function') config.headers.set(name, value);
  else config.headers = { ...(config.headers || {}), [name]: value };
}

// The workspace's bearer token is a default header of the global client; it must
// never leave for another host, so requests to any other origin lose it.
function installAuthGuard(store) {
  if (authGuardInterceptor !== null) return;
  authGuardInterceptor = client.interceptors.request.use((config) => {
    const active = store.activeWorkspace;
    const auth = headerOf(config, 'Authorization');
    if (!auth) return config;
    const origin = requestOrigin(config);
    const wsOrigin = active ? workspaceOrigin(active) : null;
    const isOurToken = active && auth === `Bearer ${active.token}`;
    if ((isOurToken || !active) && origin !== wsOrigin) {
      if (config.headers && typeof config.headers.delete === 'function') config.headers.delete('Authorization');
      else if (config.headers) delete config.headers.Authorization;
    }
    return config;
  });
}

async function openWorkspacesFile() {
  return openStore(WORKSPACES_FILE);
}

// What `boot` reads, each request under way at once. None of them changes anything,
// so those that a failed earlier one leaves unread are only dropped.
function readBootState() {
  const file = openWorkspacesFile();
  const reads = {
    systemInfo: invoke('get_system_info'),
    tenantConfig: fetchTenantConfig(),
    workspaces: file.then((f) => f.get('workspaces')),
    lastActive: file.then((f) => f.get('lastActiveWorkspace')),
  };
  for (const read of Object.values(reads)) read.catch(() => {});
  return reads;
}

async function resizeWindow(sizes) {
  try {
    const win = currentWindow();
    await win.setMinSize(sizes.min);
    await win.setSize(sizes.size);
    await win.center();
  } catch (err) {
    console.warn('Window resize failed:', err);
  }
}

export const useDesktopStore = defineStore('desktop', {
  state: () => ({
    workspaces: [],
    activeWorkspace: null,
    isBooting: true,
    systemInfo: null,
    language: 'en-US',
    // Why the start could not reconnect the last workspace, for the connect screen:
    // { kind: 'unreachable' | 'untrusted' | 'expired', id, name, detail }, or null.
    connectProblem: null,
  }),
  getters: {
    isConnected: (state) => !!state.activeWorkspace,
  },
  actions: {
    async boot() {
      try {
        if (!isDesktopHost()) return;
        // The first screen waits for the boot: its reads go to the host all at once and
        // take effect in this order, a failed one stopping the boot there. The listener
        // for refused certificates is in place before the saved workspace is checked.
        const watching = watchTlsFailures();
        const reads = readBootState();
        await watching;
        this.systemInfo = await reads.systemInfo;
        const pinned = pinnedDomain(await reads.tenantConfig);
        const saved = await reads.workspaces;
        if (Array.isArray(saved)) this.workspaces = saved;
        const last = await reads.lastActive;
        if (last) {
          if (pinned && pinned !== last) return;
          await this.reconnect(last);
        }
      } catch (err) {
        console.error('Desktop boot error:', err);
      } finally {
        this.isBooting = false;
      }
    },

    // Connects a saved workspace with its stored token and checks the session: widens
    // the window when it stands, else disconnects and records why in `connectProblem`.
    // Answers whether the workspace is connected. It is named the workspace to
    // reconnect (which the host's log reads as the connect) only once the check
    // passed: a start whose workspace is refused has connected nothing.
    async reconnect(id) {
      this.connectProblem = null;
      const record = this.workspaces.find((w) => w && w.id === id);
      try {
        await this.connectWorkspace(id, null, { remember: false });
      } catch (err) {
        if (!record || !/token/i.test(String(err && err.message))) throw err;
        this.noteConnectProblem(record, 'expired', String(err.message));
        return false;
      }
      const check = await this.checkConnection();
      if (check.ok) {
        await this.rememberWorkspace(id);
        await this.expandWindow();
        return true;
      }
      this.noteConnectProblem(record, check.kind, check.detail);
      if (this.activeWorkspace) await this.disconnect();
      return false;
    },

    noteConnectProblem(record, kind, detail) {
      const name = record.name || record.domain || record.id;
      this.connectProblem = { kind, id: record.id, name, detail };
      console.warn(`Desktop boot: workspace ${record.id} not connected (${kind}): ${detail}`);
    },

    // `remember: false` leaves naming it the workspace to reconnect to the caller.
    async connectWorkspace(id, token = null, { remember = true } = {}) {
      const record = this.workspaces.find((w) => w && w.id === id);
      if (!record) throw new Error(`Workspace not found: ${id}`);
      let bearer = token;
      let file = null;
      if (!bearer) {
        file = await openWorkspacesFile();
        const tokens = await file.get('tokens');
        bearer = tokens && typeof tokens === 'object' ? tokens[id] : null;
      }
      if (!bearer) throw new Error('No auth token found — please reconnect');
      this.activeWorkspace = { ...record, token: bearer };
      client.defaults.baseURL = workspaceOrigin(record);
      setDefaultAuthorization(`Bearer ${bearer}`);
      installAuthGuard(this);
      this.installRefreshHandler(id);
      if (remember) await this.rememberWorkspace(id, file);
    },

    // Names `id` the workspace the next start reconnects.
    async rememberWorkspace(id, opened = null) {
      try {
        const file = opened || (await openWorkspacesFile());
        await file.set('lastActiveWorkspace', id);
        await file.save();
      } catch (err) {
        console.error('Failed to save lastActiveWorkspace:', err);
      }
    },

    // A request of the connected workspace that fails with 401 is sent once more with a
    // refreshed token. Requests that fail with the same token at the same time share one
    // refresh; one that fails after the token was already replaced is retried with the new
    // one. The refresh request itself and requests to other hosts never start one.
    installRefreshHandler(id) {
      ejectRefreshHandler();
      const origin = workspaceOrigin(this.activeWorkspace);
      refreshInterceptor = client.interceptors.response.use(
        (response) => response,
        async (error) => {
          const config = error && error.config;
          const status = error && error.response ? error.response.status : 0;
          if (status !== 401 || !config || config.__vemoRetried || config.__vemoRefresh) throw error;
          if (!this.activeWorkspace || this.activeWorkspace.id !== id || requestOrigin(config) !== origin) throw error;
          config.__vemoRetried = true;
          let fresh;
          try {
            fresh = await this.sharedRefresh(id, bearerOf(config));
          } catch {
            // A session call whose token cannot be renewed ends the connection here.
            if (this.activeWorkspace && this.activeWorkspace.id === id) await this.disconnect();
            throw error;
          }
          setHeader(config, 'Authorization', `Bearer ${fresh}`);
          return client.request(config);
        },
      );
      // The feature client of the tenant application refreshes through the same flight.
      // A refused refresh answers "no token" and leaves the connection standing: the
      // feature call's 401 then ends the tenant session, whose sign-out still needs
      // the workspace and its token to tell the server and forget the token.
      installSessionRefresher((staleToken) => this.sharedRefresh(id, staleToken).catch(() => null));
    },

    // Resolves with a token that replaces `staleToken` for workspace `id`: the active
    // token when it was replaced already, else the result of the one refresh under way
    // (started here when there is none). A failed refresh rejects; what follows is the
    // caller's choice.
    sharedRefresh(id, staleToken) {
      const active = this.activeWorkspace;
      if (!active || active.id !== id) return Promise.reject(new Error('The workspace is no longer connected'));
      if (staleToken && active.token !== staleToken) return Promise.resolve(active.token);
      if (refreshFlight && refreshFlight.id === id) return refreshFlight.promise;
      const flight = { id, promise: null };
      flight.promise = (async () => {
        try {
          const reply = await client.post(REFRESH_PATH, null, {
            __vemoRefresh: true,
            timeout: REFRESH_TIMEOUT,
            headers: { Authorization: `Bearer ${active.token}` },
          });
          const fresh = reply && reply.data ? reply.data.token : null;
          if (!fresh || typeof fresh !== 'string') throw new Error('Refresh reply without a token');
          // A sign-out or another connection while the reply was on its way ended this
          // connection: its token is not stored again.
          if (refreshFlight !== flight) throw new Error('The workspace is no longer connected');
          await this.refreshToken(id, fresh);
          return fresh;
        } finally {
          if (refreshFlight === flight) refreshFlight = null;
        }
      })();
      refreshFlight = flight;
      return flight.promise;
    },

    async validateConnection() {
      return (await this.checkConnection()).ok;
    },

    // The session check with its reason: { ok: true }, or { ok: false, kind, detail }
    // where kind is 'expired' (the server refused the token and its refresh),
    // 'untrusted' (the host refused the server's certificate) or 'unreachable' (no
    // answer, a time-out, or an answer that is not a session).
    async checkConnection() {
      const active = this.activeWorkspace;
      if (!active) return { ok: false, kind: 'unreachable', detail: 'no workspace is connected' };
      const started = Date.now();
      try {
        await client.get('/api/user', { timeout: CHECK_TIMEOUT });
        return { ok: true };
      } catch (err) {
        const status = err && err.response ? err.response.status : 0;
        if (status) return { ok: false, kind: status === 401 ? 'expired' : 'unreachable', detail: `HTTP ${status}` };
        const detail = String((err && (err.code || err.message)) || err);
        // A refused certificate ends the request at once; one that ran out of time
        // was answered by no one.
        const timedOut = err && (err.code === 'ECONNABORTED' || err.code === 'ETIMEDOUT');
        const refused = timedOut ? null : await certificateFailureSince(active.domain || active.id, started);
        if (refused) return { ok: false, kind: 'untrusted', detail: `certificate ${refused}` };
        return { ok: false, kind: 'unreachable', detail };
      }
    },

    async expandWindow() {
      await resizeWindow(WIDE_WINDOW);
    },

    async compactWindow() {
      await resizeWindow(COMPACT_WINDOW);
    },

    async disconnect() {
      this.activeWorkspace = null;
      ejectRefreshHandler();
      delete client.defaults.baseURL;
      setDefaultAuthorization(null);
      await this.compactWindow();
    },

    async signOut() {
      // From here on no refused call renews the token that is being forgotten.
      ejectRefreshHandler();
      // The server is told, but the sign-out here never waits for its answer: the
      // token is forgotten and the connection ended at once; only the reload gives
      // the call a moment to leave, since it would cut the call short.
      const auth = defaultAuthorization();
      let told = null;
      if (auth) {
        try {
          const baseURL = client.defaults.baseURL;
          told = client
            .post('/api/logout', null, { baseURL, timeout: LOGOUT_TIMEOUT, headers: { Authorization: auth } })
            .catch(() => {});
        } catch {
          /* signing out here goes on without the server */
        }
      }
      if (this.activeWorkspace) {
        try {
          const file = await openWorkspacesFile();
          const tokens = (await file.get('tokens')) || {};
          const rest = { ...tokens };
          delete rest[this.activeWorkspace.id];
          await file.set('tokens', rest);
          await file.delete('lastActiveWorkspace');
          await file.save();
        } catch {
          console.error('signOut: token clear failed');
        }
      }
      try {
        window.localStorage.removeItem('vemo_sector_meta');
        window.localStorage.removeItem(LAYOUT_PREFERENCES_KEY);
      } catch {
        /* no storage */
      }
      try {
        delete window.__sector__;
      } catch {
        /* not deletable */
      }
      try {
        await this.disconnect();
      } catch {
        /* the reload starts over anyway */
      }
      if (told) await Promise.race([told, new Promise((resolve) => setTimeout(resolve, LOGOUT_GRACE))]);
      pageControl.reload();
    },

    async removeWorkspace(id) {
      this.workspaces = this.workspaces.filter((w) => w && w.id !== id);
      const file = await openWorkspacesFile();
      await file.set('workspaces', JSON.parse(JSON.stringify(this.workspaces)));
      const tokens = (await file.get('tokens')) || {};
      const rest = { ...tokens };
      delete rest[id];
      await file.set('tokens', rest);
      await file.save();
      if (this.activeWorkspace && this.activeWorkspace.id === id) await this.disconnect();
    },

    async refreshToken(id, token) {
      try {
        const file = await openWorkspacesFile();
        const tokens = (await file.get('tokens')) || {};
        await file.set('tokens', { ...tokens, [id]: token });
        await file.save();
      } catch (err) {
        console.error('Failed to persist refreshed token:', err);
      }
      if (this.activeWorkspace && this.activeWorkspace.id === id) {
        this.activeWorkspace = { ...this.activeWorkspace, token };
        setDefaultAuthorization(`Bearer ${token}`);
      }
    },

    // Adds or replaces a saved workspace and stores its token (the deep-link sign-in),
    // naming it the workspace the next start reconnects. One save writes all three, so
    // no moment on disk holds the new token without the workspace to reconnect.
    async saveWorkspace(record, token) {
      const at = this.workspaces.findIndex((w) => w && w.id === record.id);
      if (at >= 0) this.workspaces.splice(at, 1, record);
      else this.workspaces.push(record);
      const file = await openWorkspacesFile();
      await file.set('workspaces', JSON.parse(JSON.stringify(this.workspaces)));
      const tokens = (await file.get('tokens')) || {};
      await file.set('tokens', { ...tokens, [record.id]: token });
      await file.set('lastActiveWorkspace', record.id);
      await file.save();
    },
  },
  persist: { pick: ['language'] },
});

// The workspace a pinned build names (by domain, or by tenant and host), or null.
function pinnedDomain(config) {
  const pinned = pinnedFromConfig(config);
  return pinned ? pinned.domain.trim().toLowerCase() : null;
}
