// Desktop entry: builds the desktop shell once per page load. It holds what the
// connect screen shows; the component library, the tenant runtime and the realtime
// client load with the shell once a workspace is up (desktop/shell.js).
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import piniaPluginPersistedstate from 'pinia-plugin-persistedstate';
import './tenant/http/globalAxios.js';
import { i18n, installLanguagePackLoader, preloadLocale } from './i18n/index.js';
import { createLanguagePackLoader } from './i18n/languagePacks.js';
import { apiClient } from './tenant/http/apiClient.js';
import DesktopApp from './desktop/DesktopApp.vue';
import { createDesktopRouter } from './desktop/router.js';
import { useDesktopStore } from './desktop/stores/desktop.js';
import { installDeepLinkHandler } from './desktop/deepLinks.js';
import { installMenuHandlers } from './desktop/menuHandlers.js';
import { SESSION_STORAGE_KEYS } from './tenant/stores/sessionKeys.js';
import { shellState } from './desktop/shellState.js';

// 1. Stale session data of the tenant application.
for (const key of SESSION_STORAGE_KEYS) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* no storage */
  }
}

// 2. Store container; stores that ask for it are kept in local storage under their id.
const pinia = createPinia();
pinia.use(piniaPluginPersistedstate);

// 3. Application with its plugins.
const app = createApp(DesktopApp);
const router = createDesktopRouter(() => useDesktopStore(pinia));
app.use(pinia);
app.use(router);
app.use(i18n);
installLanguagePackLoader(createLanguagePackLoader(apiClient));

// 4. Desktop store.
const store = useDesktopStore(pinia);

// 5-6. Deep links and menus; neither blocks the mount.
const deepLinks = installDeepLinkHandler(store, router);
installMenuHandlers(store, router);

// 7. Mount. Until the route is settled after boot the shell shows its spinner, so a
// restored workspace never flashes the connect screen.
shellState.settling = true;
app.mount('#app');

// 8. Language, boot, pending deep link, then the route fix.
(async () => {
  try {
    await preloadLocale(store.language || 'en-US');
  } catch (err) {
    console.error('Locale preload failed:', err);
  }
  try {
    await store.boot();
  } catch (err) {
    console.error('Desktop boot failed:', err);
  }
  try {
    await deepLinks.replayPending();
  } catch (err) {
    console.error('Pending deep link failed:', err);
  }
  await router.isReady().catch(() => {});
  try {
    if (store.isConnected && router.currentRoute.value.name === 'connect') {
      await router.replace('/');
    }
  } finally {
    shellState.settling = false;
  }
})();
