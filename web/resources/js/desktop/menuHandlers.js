// The page's side of the application menu, the tray menu and the desktop keyboard
// shortcuts: each native event or key becomes an action of the desktop shell or a
// window event for the tenant application.
import { isDesktopHost, listen, openExternal } from '../host/hostBridge.js';
import { useTabsStore } from '../tenant/stores/tabs.js';
import { requestChatAction, requestChatFocus } from '../tenant/chat/chatRequests.js';
import { DOCS_SITES } from './siteAddresses.js';
import { runManualUpdateCheck } from './updater.js';
import { nativeMenuShown } from './services/menuVisibility.js';
import { pageControl } from './pageControl.js';

// Delay between opening the chat panel and telling it what to do, so the panel exists.
export const CHAT_ACTION_DELAY = 320;

export function dispatchDesktopMenu(action, arg = '') {
  window.dispatchEvent(new CustomEvent('desktop:menu', { detail: { action, arg } }));
}

function dispatchWindowEvent(name) {
  window.dispatchEvent(new CustomEvent(name));
}

async function go(router, path) {
  try {
    await router.push(path);
  } catch {
    /* a refused navigation leaves the page where it is */
  }
}

export async function openSettingsTab(router, section = 'general') {
  await go(router, '/');
  try {
    useTabsStore().openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: section } });
  } catch (err) {
    console.error('open settings', err);
  }
}

// The chat panel may appear only after the page came back to "/": a request it
// has not taken yet waits for it (chatRequests.js).
async function chatAction(router, action) {
  await go(router, '/');
  requestChatFocus();
  setTimeout(() => requestChatAction(action), CHAT_ACTION_DELAY);
}

export function docsRootForWorkspace(store) {
  const ws = store && store.activeWorkspace;
  const key = String((ws && (ws.domain || ws.id)) || '').toLowerCase();
  if (key.includes('tormak')) return DOCS_SITES.vehicleRepair;
  if (key.includes('pelivard')) return DOCS_SITES.coffeeRoasting;
  if (key.includes('gostelund')) return DOCS_SITES.parcelNetwork;
  return DOCS_SITES.product;
}

const HELP_PAGES = { shortcuts: '/shortcuts', support: '/support' };

async function switchWorkspace(store, router) {
  try {
    await store.disconnect();
  } catch {
    /* the connect screen comes up anyway */
  }
  await go(router, '/connect');
}

// Signs out for real: the page leaves for the connect screen, the server is told, the
// stored token goes (the saved workspace stays) and the page starts over there.
async function signOut(store, router) {
  await go(router, '/connect');
  await store.signOut();
}

const MENU_ACTIONS = {
  'menu:open-settings': (payload, store, router) => openSettingsTab(router, payload || 'general'),
  'menu:new-chat': (payload, store, router) => chatAction(router, 'new-chat'),
  'menu:start-voice': (payload, store, router) => chatAction(router, 'start-voice'),
  'menu:toggle-sidebar': () => dispatchDesktopMenu('toggle-sidebar'),
  'menu:switch-workspace': (payload, store, router) => switchWorkspace(store, router),
  'menu:sign-out': (payload, store, router) => signOut(store, router),
  'menu:check-updates': () =>
    runManualUpdateCheck().catch((err) => {
      console.error('check updates', err);
    }),
  'menu:help': (payload, store) => {
    const url = docsRootForWorkspace(store) + (HELP_PAGES[payload] || '');
    return Promise.resolve()
      .then(() => openExternal(url))
      .catch(() => {});
  },
};

const TRAY_ACTIONS = {
  'tray:new-chat': async (payload, store, router) => {
    await go(router, '/');
    requestChatFocus();
  },
  'tray:notifications': async (payload, store, router) => {
    await go(router, '/');
    dispatchWindowEvent('vemo:open-notifications');
  },
  'tray:settings': (payload, store, router) => openSettingsTab(router, 'general'),
};

export const MENU_EVENTS = Object.freeze(Object.keys(MENU_ACTIONS));
export const TRAY_EVENTS = Object.freeze(Object.keys(TRAY_ACTIONS));

async function listenAll(table, store, router) {
  const unlisteners = [];
  for (const [name, handler] of Object.entries(table)) {
    unlisteners.push(
      await listen(name, (event) => {
        try {
          const done = handler(event ? event.payload : null, store, router);
          if (done && typeof done.catch === 'function') done.catch((err) => console.error('menu', name, err));
        } catch (err) {
          console.error('menu', name, err);
        }
      }),
    );
  }
  return () => unlisteners.forEach((un) => un());
}

export function installMenuHandlers(store, router) {
  if (!isDesktopHost()) return Promise.resolve(null);
  return listenAll(MENU_ACTIONS, store, router).catch((err) => {
    console.warn('Failed to install menu handlers:', err);
    return null;
  });
}

// Keys that the application menu binds natively while it is shown; the native
// accelerator acts on them then, so the page leaves them alone.
function menuOwnsKey(event) {
  if (!nativeMenuShown.value) return false;
  return (event.key === 'n' && !event.shiftKey) || event.key === ',';
}

function switchToWorkspaceAt(store, position) {
  const record = store.workspaces[position - 1];
  if (!record) return false;
  Promise.resolve()
    .then(() => store.connectWorkspace(record.id))
    .then(() => pageControl.reload())
    .catch((err) => console.error('switch workspace', err));
  return true;
}

// The desktop shortcut a key event names, whatever the page's state, or null. The key is
// the character the event reports, so Shift makes letters upper case.
export function desktopShortcutOf(event) {
  if (!(event.ctrlKey || event.metaKey)) return null;
  const { key, shiftKey } = event;
  if (key === 'n' && !shiftKey) return 'focus-chat';
  if (key === 't' && !shiftKey) return 'terminal';
  if (key === 'F' && shiftKey) return 'files';
  if (key === ',') return 'settings';
  if (key === 'k') return 'command-palette';
  if (typeof key === 'string' && key.length === 1 && key >= '1' && key <= '9') return 'workspace';
  return null;
}

// The desktop shortcut the key event names, run; true when the key was one of them.
export function handleShortcutKey(event, store, router) {
  const shortcut = desktopShortcutOf(event);
  if (!shortcut || menuOwnsKey(event)) return false;
  if (shortcut === 'focus-chat') dispatchWindowEvent('vemo:focus-chat');
  else if (shortcut === 'terminal') go(router, '/terminal');
  else if (shortcut === 'files') go(router, '/files');
  else if (shortcut === 'settings') openSettingsTab(router, 'general');
  else if (shortcut === 'command-palette') dispatchWindowEvent('vemo:command-palette');
  else if (!switchToWorkspaceAt(store, Number(event.key))) return false;
  return true;
}

function keyListener(store, router) {
  return (event) => {
    if (handleShortcutKey(event, store, router)) event.preventDefault();
  };
}

// Tray listeners and keyboard shortcuts of the mounted shell; resolves with a cleanup.
export async function installDesktopShortcuts(store, router) {
  const onKey = keyListener(store, router);
  document.addEventListener('keydown', onKey);
  let untray = () => {};
  if (isDesktopHost()) {
    try {
      untray = await listenAll(TRAY_ACTIONS, store, router);
    } catch (err) {
      console.warn('Failed to install tray listeners:', err);
    }
  }
  return () => {
    document.removeEventListener('keydown', onKey);
    untray();
  };
}
