// The request client of all feature code: base "/api" on the workspace origin, the
// session's bearer token and the desktop client header.
//
// The stores call this client, so it never imports them: the tenant runtime hands it
// the session store with installTenantSession(). Until then requests carry no token.
import axios from 'axios';
import globalAxios, { floodGuard } from './globalAxios.js';
import { installFloodGuard } from './floodGuard.js';

let installedTenantStore = () => null;
let sessionRefresher = null;

// `tenantStore` returns the tenant store (token, logout()), or null.
export function installTenantSession(tenantStore) {
  installedTenantStore = typeof tenantStore === 'function' ? tenantStore : () => null;
}

// `refresher` (a stale token -> promise of the token that replaces it, or null)
// renews an expired session token; the desktop shell installs it while a workspace
// is connected, so a feature call that fails with 401 is sent once more with the
// renewed token before the session counts as ended.
export function installSessionRefresher(refresher) {
  sessionRefresher = typeof refresher === 'function' ? refresher : null;
}

function bearerToken(config) {
  const h = config && config.headers;
  const value = h ? (typeof h.get === 'function' ? h.get('Authorization') : h.Authorization) : null;
  const m = /^Bearer (.+)$/.exec(String(value || ''));
  return m ? m[1] : null;
}

export function apiBaseUrl() {
  const origin = (globalAxios.defaults && globalAxios.defaults.baseURL) || '';
  return origin ? `${String(origin).replace(/\/+$/, '')}/api` : '/api';
}

function isFormBody(data) {
  return typeof FormData !== 'undefined' && data instanceof FormData;
}

export function createApiClient({ tenantStore = () => installedTenantStore() } = {}) {
  const client = axios.create({
    headers: { Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
    transformRequest: [
      ...axios.defaults.transformRequest,
      (data, headers) => {
        // Let the browser send the form's own boundary: false keeps axios from
        // filling in a type of its own and is left out when the request is sent.
        if (isFormBody(data) && headers && typeof headers.set === 'function') headers.set('Content-Type', false);
        return data;
      },
    ],
  });
  installFloodGuard(client, floodGuard);

  client.interceptors.request.use((config) => {
    config.baseURL = apiBaseUrl();
    config.headers = config.headers || {};
    config.headers['X-VEMO-Client'] = 'desktop';
    let token = null;
    try {
      const store = tenantStore();
      token = store ? store.token : null;
    } catch {
      token = null;
    }
    if (token) config.headers.Authorization = `Bearer ${token}`;
    if (isFormBody(config.data)) {
      if (typeof config.headers.delete === 'function') config.headers.delete('Content-Type');
      else delete config.headers['Content-Type'];
    }
    return config;
  });

  client.interceptors.response.use(
    (response) => response,
    async (error) => {
      const status = error && error.response ? error.response.status : 0;
      if (status === 403) error.isPermissionDenied = true;
      const config = error && error.config;
      if (status === 401 && sessionRefresher && config && !config.__vemoRetried) {
        config.__vemoRetried = true;
        let renewed = null;
        try {
          renewed = await sessionRefresher(bearerToken(config));
        } catch {
          renewed = null;
        }
        if (renewed) {
          try {
            const store = tenantStore();
            if (store && store.token && store.token !== renewed) store.token = renewed;
          } catch {
            /* the retry carries the renewed token below */
          }
          if (config.headers && typeof config.headers.set === 'function') {
            config.headers.set('Authorization', `Bearer ${renewed}`);
          } else {
            config.headers = { ...(config.headers || {}), Authorization: `Bearer ${renewed}` };
          }
          return client.request(config);
        }
      }
      if (status === 401) {
        try {
          const store = tenantStore();
          if (store) store.logout();
        } catch {
          /* the session is gone either way */
        }
      }
      return Promise.reject(error);
    },
  );
  return client;
}

export const apiClient = createApiClient();
export default apiClient;
