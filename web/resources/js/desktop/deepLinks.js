// Entry point of the deep-link router: subscribes to the host's deep-link event and holds
// links that arrive while the shell boots until the entry replays them.
import { isDesktopHost, listen } from '../host/hostBridge.js';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

const state = { pending: [], store: null, router: null, handler: null };

// Routes one link once the shell is ready; later work fills in the link kinds.
async function routeDeepLink(url) {
  if (typeof state.handler === 'function') await state.handler(url, state.store, state.router);
}

export function setDeepLinkHandler(handler) {
  state.handler = handler;
}

export function installDeepLinkHandler(store, router) {
  state.store = store;
  state.router = router;
  if (!isDesktopHost()) return Promise.resolve(null);
  return listen(DEEP_LINK_EVENT, (event) => {
    const urls = Array.isArray(event.payload) ? event.payload : [event.payload];
    for (const url of urls) {
      if (typeof url !== 'string' || url === '') continue;
      if (store.isBooting) state.pending.push(url);
      else routeDeepLink(url).catch((err) => console.error('Deep link failed:', err));
    }
  }).catch((err) => {
    console.warn('Failed to listen for deep links:', err);
    return null;
  });
}

export async function replayPendingDeepLink() {
  const urls = state.pending.splice(0);
  for (const url of urls) await routeDeepLink(url);
}
