import { expect, test, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createDesktopRouter, desktopRoutes } from './router.js';

// These cases are about the guard; the pages themselves (the terminal with its emulator, the
// settings with the component library) are stood in for, so a navigation loads nothing heavy.
vi.mock('./pages/WorkspaceConnect.vue', () => ({ default: { render: () => null } }));
vi.mock('./pages/DesktopWorkspace.vue', () => ({ default: { render: () => null } }));
vi.mock('./pages/DesktopTerminal.vue', () => ({ default: { render: () => null } }));
vi.mock('./pages/LocalFileBrowser.vue', () => ({ default: { render: () => null } }));
vi.mock('./pages/DesktopSettings.vue', () => ({ default: { render: () => null } }));

test('route names', () => {
  expect(desktopRoutes.filter((r) => r.name).map((r) => [r.path, r.name])).toEqual([
    ['/connect', 'connect'],
    ['/', 'home'],
    ['/terminal', 'terminal'],
    ['/files', 'local-files'],
    ['/settings', 'desktop-settings'],
  ]);
});

test.each([
  [false, '/terminal', '/connect'],
  [false, '/files', '/connect'],
  [false, '/', '/connect'],
  [false, '/nope', '/connect'],
  [false, '/index.html', '/connect'],
  [false, '/settings', '/settings'],
  [false, '/connect', '/connect'],
  [true, '/terminal', '/terminal'],
  [true, '/nope', '/'],
  [true, '/connect', '/connect'],
])('connected=%s: %s ends on %s', async (connected, start, end) => {
  const router = createDesktopRouter(() => ({ isConnected: connected }), createMemoryHistory());
  await router.push(start);
  expect(router.currentRoute.value.path).toBe(end);
});
