import { beforeEach, describe, expect, test } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { AxiosError } from 'axios';
import globalAxios from './globalAxios.js';
import { apiBaseUrl, createApiClient, installSessionRefresher, installTenantSession } from './apiClient.js';
import { useTenantStore } from '../stores/tenant.js';
import { installTenantRuntime } from '../runtime.js';

function recordingClient(status = 200) {
  const client = createApiClient();
  const seen = [];
  client.defaults.adapter = async (config) => {
    seen.push(config);
    if (status >= 400) {
      throw new AxiosError('failed', 'ERR_BAD_RESPONSE', config, null, {
        status,
        data: { error: 'nope' },
        headers: {},
        config,
      });
    }
    return { data: { data: { ok: true } }, status, statusText: 'OK', headers: {}, config };
  };
  return { client, seen };
}

beforeEach(() => {
  installSessionRefresher(null);
  setActivePinia(createPinia());
  installTenantSession(() => useTenantStore());
  delete globalAxios.defaults.baseURL;
});

describe('apiClient', () => {
  test.each([
    [undefined, '/api'],
    ['https://acme.vemo.app', 'https://acme.vemo.app/api'],
    ['https://acme.vemo.app/', 'https://acme.vemo.app/api'],
  ])('base for %s is %s', (origin, base) => {
    if (origin) globalAxios.defaults.baseURL = origin;
    expect(apiBaseUrl()).toBe(base);
  });

  test('sends the bearer token and the desktop client header on the workspace origin', async () => {
    globalAxios.defaults.baseURL = 'https://acme.vemo.app';
    useTenantStore().setToken('tok-1');
    const { client, seen } = recordingClient();
    const res = await client.get('/contacts', { params: { q: 'a' } });
    expect(res.data).toEqual({ data: { ok: true } });
    expect(seen[0].baseURL).toBe('https://acme.vemo.app/api');
    expect(seen[0].headers.Authorization).toBe('Bearer tok-1');
    expect(seen[0].headers['X-VEMO-Client']).toBe('desktop');
  });

  test('a form body carries no explicit content type', async () => {
    const { client, seen } = recordingClient();
    const form = new FormData();
    form.append('file', 'x');
    await client.post('/upload', form, { headers: { 'Content-Type': 'application/json' } });
    const type = seen[0].headers.get('Content-Type');
    expect(seen[0].data).toBe(form);
    expect(type == null || type === false).toBe(true);
  });

  test('401 ends the tenant session', async () => {
    const store = useTenantStore();
    store.setToken('tok');
    const { client } = recordingClient(401);
    const err = await client.get('/deals').catch((e) => e);
    expect(err.response.status).toBe(401);
    expect(store.isAuthorised).toBe(false);
  });

  test('403 marks the error as permission denied and keeps the session', async () => {
    const store = useTenantStore();
    store.setToken('tok');
    const { client } = recordingClient(403);
    const err = await client.get('/deals').catch((e) => e);
    expect(err.isPermissionDenied).toBe(true);
    expect(err.response.data.error).toBe('nope');
    expect(store.isAuthorised).toBe(true);
  });

  test('without an installed session a request carries no token and a 401 ends nothing', async () => {
    const store = useTenantStore();
    store.setToken('tok');
    installTenantSession(null);
    const ok = recordingClient();
    await ok.client.get('/contacts');
    expect(ok.seen[0].headers.Authorization).toBeUndefined();
    expect(ok.seen[0].headers['X-VEMO-Client']).toBe('desktop');
    const denied = recordingClient(401);
    const err = await denied.client.get('/deals').catch((e) => e);
    expect(err.response.status).toBe(401);
    expect(store.isAuthorised).toBe(true);
  });

  test('the tenant runtime installs the tenant store as the session', async () => {
    installTenantSession(null);
    installTenantRuntime({});
    useTenantStore().setToken('tok-2');
    const { client, seen } = recordingClient();
    await client.get('/contacts');
    expect(seen[0].headers.Authorization).toBe('Bearer tok-2');
  });

  test('the global request client asks as XMLHttpRequest and is published on window', () => {
    expect(window.axios).toBe(globalAxios);
    expect(globalAxios.defaults.headers.common['X-Requested-With']).toBe('XMLHttpRequest');
  });
});

// A client whose adapter answers 401 to every token but `good`.
function tokenClient(good) {
  const client = createApiClient();
  const seen = [];
  client.defaults.adapter = async (config) => {
    const auth = config.headers.get ? config.headers.get('Authorization') : config.headers.Authorization;
    seen.push(auth);
    if (auth !== `Bearer ${good}`) {
      throw new AxiosError('failed', 'ERR_BAD_REQUEST', config, null, { status: 401, data: {}, headers: {}, config });
    }
    return { data: { ok: true }, status: 200, statusText: 'OK', headers: {}, config };
  };
  return { client, seen };
}

describe('apiClient with a session refresher', () => {
  test.each([
    { name: 'a renewed token is used for the retry and kept by the session', renew: 'fresh', ok: true },
    { name: 'a failed refresh ends the session with the first 401', renew: null, ok: false },
  ])('$name', async (c) => {
    const tenant = useTenantStore();
    tenant.setToken('stale');
    const asked = [];
    installSessionRefresher(async (stale) => {
      asked.push(stale);
      if (!c.renew) throw new Error('refused');
      return c.renew;
    });
    const { client, seen } = tokenClient('fresh');
    const outcome = await client.get('/contacts').then(
      () => 'ok',
      (err) => err.response.status,
    );
    expect(outcome).toBe(c.ok ? 'ok' : 401);
    expect(asked).toEqual(['stale']);
    expect(seen).toEqual(c.ok ? ['Bearer stale', 'Bearer fresh'] : ['Bearer stale']);
    expect(tenant.token).toBe(c.ok ? 'fresh' : null);
    expect(tenant.isAuthorised).toBe(c.ok);
  });
});
