import { afterEach, expect, test, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';

afterEach(() => {
  removeFakeHost(window);
  vi.resetModules();
});

test.each([
  ['https://acme.example/oauth/google?context=inbox', 'https://acme.example/oauth/google?context=inbox&desktop=osx'],
  ['https://acme.example/oauth/slack?desktop=web&x=1', 'https://acme.example/oauth/slack?desktop=osx&x=1'],
])('in the desktop client %s opens in the system browser as %s', async (url, opened) => {
  const fake = installFakeHost(window);
  const { useDesktopOAuth } = await import('./useDesktopOAuth.js');
  const { isDesktop, oauthRedirect } = useDesktopOAuth();
  expect(isDesktop).toBe(true);
  await oauthRedirect(url);
  expect(fake.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual([opened]);
});

test('an empty address does nothing', async () => {
  const fake = installFakeHost(window);
  const { useDesktopOAuth } = await import('./useDesktopOAuth.js');
  await useDesktopOAuth().oauthRedirect('');
  expect(fake.calls).toEqual([]);
});

test('whether the page runs in the desktop client is fixed when the module loads', async () => {
  const { useDesktopOAuth } = await import('./useDesktopOAuth.js');
  installFakeHost(window);
  expect(useDesktopOAuth().isDesktop).toBe(false);
});
