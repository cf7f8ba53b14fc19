// The desktop routes and their guard.
import { createRouter, createWebHistory, createMemoryHistory } from 'vue-router';

export const desktopRoutes = [
  {
    path: '/connect',
    name: 'connect',
    component: () => import('./pages/WorkspaceConnect.vue'),
    meta: { public: true },
  },
  {
    path: '/',
    name: 'home',
    component: () => import('./pages/DesktopWorkspace.vue'),
    meta: { requiresWorkspace: true },
  },
  {
    path: '/terminal',
    name: 'terminal',
    component: () => import('./pages/DesktopTerminal.vue'),
    meta: { requiresWorkspace: true },
  },
  {
    path: '/files',
    name: 'local-files',
    component: () => import('./pages/LocalFileBrowser.vue'),
    meta: { requiresWorkspace: true },
  },
  { path: '/settings', name: 'desktop-settings', component: () => import('./pages/DesktopSettings.vue') },
  { path: '/:pathMatch(.*)*', redirect: '/' },
];

// `getStore` gives the desktop store, whose `isConnected` the guard reads; `history`
// defaults to web history.
export function createDesktopRouter(getStore, history = createWebHistory('/')) {
  const router = createRouter({ history, routes: desktopRoutes });
  router.beforeEach((to) => {
    if (to.meta && to.meta.requiresWorkspace && !getStore().isConnected) return { name: 'connect' };
    return true;
  });
  return router;
}

export { createMemoryHistory };
