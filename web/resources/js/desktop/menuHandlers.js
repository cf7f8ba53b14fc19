// Entry points of the page's menu, tray and keyboard handling; the handlers for each
// action are registered by the modules that own them.
import { isDesktopHost, listen } from '../host/hostBridge.js';

const actions = new Map();

export function registerMenuAction(eventName, handler) {
  actions.set(eventName, handler);
}

async function listenAll(names, store, router) {
  const unlisteners = [];
  for (const name of names) {
    unlisteners.push(
      await listen(name, (event) => {
        const handler = actions.get(name);
        if (handler)
          Promise.resolve(handler(event.payload, store, router)).catch((err) => console.error(`${name} failed:`, err));
      }),
    );
  }
  return () => unlisteners.forEach((un) => un());
}

export const MENU_EVENTS = Object.freeze([
  'menu:open-settings',
  'menu:new-chat',
  'menu:start-voice',
  'menu:toggle-sidebar',
  'menu:switch-workspace',
  'menu:sign-out',
  'menu:check-updates',
  'menu:help',
]);

export const TRAY_EVENTS = Object.freeze(['tray:new-chat', 'tray:notifications', 'tray:settings']);

export function installMenuHandlers(store, router) {
  if (!isDesktopHost()) return Promise.resolve(null);
  return listenAll(MENU_EVENTS, store, router).catch((err) => {
    console.warn('Failed to install menu handlers:', err);
    return null;
  });
}

// Tray listeners and keyboard shortcuts of the mounted shell; resolves with a cleanup.
export async function installDesktopShortcuts(store, router) {
  if (!isDesktopHost()) return () => {};
  try {
    return await listenAll(TRAY_EVENTS, store, router);
  } catch (err) {
    console.warn('Failed to install tray listeners:', err);
    return () => {};
  }
}
