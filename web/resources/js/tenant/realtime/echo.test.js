import { afterEach, expect, test, vi } from 'vitest';
import { createChannelAuthorizer, echoOptions, installEchoRuntime } from './echo.js';
import { tenantChannel, userTenantChannel } from './channels.js';

class FakeEcho {
  constructor(options) {
    this.options = options;
    this.disconnect = vi.fn();
  }
}

test.each([[undefined], [{}], [{ key: 'k' }], [{ host: 'ws.example' }]])(
  'initEchoRuntime(%o) does nothing',
  (settings) => {
    const target = {};
    installEchoRuntime(target, { client: {}, token: null, EchoClass: FakeEcho });
    target.initEchoRuntime(settings);
    expect(target.Echo).toBeNull();
  },
);

test('a new realtime client replaces the old one', () => {
  const target = {};
  installEchoRuntime(target, { client: {}, token: 't', EchoClass: FakeEcho });
  target.initEchoRuntime({ key: 'k1', host: 'rt.acme.example', scheme: 'https', port: 443 });
  const first = target.Echo;
  target.initEchoRuntime({ key: 'k2', host: 'rt.acme.example', scheme: 'http', port: '8080' });
  expect(first.disconnect).toHaveBeenCalled();
  expect(target.Echo.options).toMatchObject({
    broadcaster: 'reverb',
    key: 'k2',
    wsHost: 'rt.acme.example',
    wsPort: 8080,
    forceTLS: false,
  });
});

test.each([
  [{ key: 'k', host: 'h', scheme: 'https' }, 443, true],
  [{ key: 'k', host: 'h', scheme: 'http' }, 80, false],
  [{ key: 'k', host: 'h' }, 443, true],
])('options for %o', (settings, port, tls) => {
  const o = echoOptions(settings, {}, null);
  expect(o.wsPort).toBe(port);
  expect(o.wssPort).toBe(port);
  expect(o.forceTLS).toBe(tls);
});

test('private channels are authorised with the bearer token through the request client', async () => {
  const post = vi.fn().mockResolvedValue({ data: { auth: 'sig' } });
  const authorizer = createChannelAuthorizer({ post }, () => 'tok-9')({ name: 'private-tenant.acme' });
  const result = await new Promise((resolve) => authorizer.authorize('123.45', (err, data) => resolve({ err, data })));
  expect(post).toHaveBeenCalledWith(
    '/broadcasting/auth',
    { socket_id: '123.45', channel_name: 'private-tenant.acme' },
    { headers: { Authorization: 'Bearer tok-9' } },
  );
  expect(result).toEqual({ err: null, data: { auth: 'sig' } });

  post.mockRejectedValueOnce(new Error('403'));
  const failed = await new Promise((resolve) => authorizer.authorize('1.2', (err, data) => resolve({ err, data })));
  expect(failed.err.message).toBe('403');
  expect(failed.data).toBeNull();
});

test.each([
  [{ id: 'acme.vemo.app' }, undefined, 'tenant.acme--vemo--app'],
  [{ id: 'x', tenancy_db_name: 'db.one' }, 'agent', 'tenant.db--one.agent'],
  [{ id: 42 }, 'extension.ext_demo', 'tenant.42.extension.ext_demo'],
])('tenantChannel(%o, %s)', (tenant, suffix, name) => {
  expect(tenantChannel(tenant, suffix)).toBe(name);
});

test('userTenantChannel', () => {
  expect(userTenantChannel({ id: 'a.b' }, 7)).toBe('tenant.a--b.user.7');
});

const target = {};
afterEach(() => {
  if (target.Echo) target.Echo.disconnect();
});

test('the realtime library accepts the options and gives private channels', () => {
  const posts = [];
  installEchoRuntime(target, {
    client: {
      post: (...a) => {
        posts.push(a);
        return new Promise(() => {});
      },
    },
    token: 't',
  });
  target.initEchoRuntime({ key: 'app-key', host: '127.0.0.1', scheme: 'http', port: 9 });
  expect(target.Echo).toBeTruthy();
  const channel = target.Echo.private('tenant.acme');
  expect(typeof channel.listen).toBe('function');
  expect(typeof channel.stopListening).toBe('function');
  channel.listen('.agent_browser.session', () => {});
  channel.stopListening('.agent_browser.session');
});
