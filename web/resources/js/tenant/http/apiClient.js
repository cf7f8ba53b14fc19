// The request client of all feature code: base "/api" on the workspace origin, the
// session's bearer token and the desktop client header.
//
// The stores call this client, so it never imports them: the tenant runtime hands it
// the session store with installTenantSession(). Until then requests carry no token.
import axios from 'axios';
import globalAxios, { floodGuard } from './globalAxios.js';
import { installFloodGuard } from './floodGuard.js';

let installedTenantStore = () => null;

// `tenantStore` returns the tenant store (token, logout()), or null.
export function installTenantSession(tenantStore) {
  installedTenantStore = typeof tenantStore === 'function' ? tenantStore : () => null;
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
    (error) => {
      const status = error && error.response ? error.response.status : 0;
      if (status === 403) error.isPermissionDenied = true;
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
