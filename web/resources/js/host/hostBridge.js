// The one way page code reaches the desktop host. Nothing else touches the global
// interface object, so a test can swap the whole host by defining that object.

function hostObject() {
  if (typeof window === 'undefined') return null;
  const host = window.__VEMO_HOST__;
  return host && typeof host === 'object' ? host : null;
}

// True when the page runs inside the desktop host (both bridge objects present).
export function isDesktopHost() {
  const host = hostObject();
  return !!(host && host.core && typeof host.core.invoke === 'function');
}

// Calls a host command; resolves with its reply, rejects with the host's error text.
export function invoke(name, args = {}) {
  const host = hostObject();
  if (!host || !host.core || typeof host.core.invoke !== 'function') {
    return Promise.reject('Desktop host not available');
  }
  try {
    return Promise.resolve(host.core.invoke(name, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Subscribes to a host event; resolves with a function that ends the subscription.
// The handler receives { event, id, payload }.
export function listen(name, handler) {
  const host = hostObject();
  if (!host || !host.event || typeof host.event.listen !== 'function') {
    return Promise.reject('Desktop host not available');
  }
  try {
    return Promise.resolve(host.event.listen(name, handler));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Host events that carry the window's file drag-and-drop; each payload holds `paths`.
export const DRAG_DROP_EVENTS = Object.freeze({
  enter: 'vemo://drag-enter',
  over: 'vemo://drag-over',
  drop: 'vemo://drag-drop',
  leave: 'vemo://drag-leave',
});

// Subscribes to the four drag-and-drop events; `handler` receives
// { type: 'enter' | 'over' | 'drop' | 'leave', paths }. Resolves with one unlisten function.
export async function onDragDropEvent(handler) {
  const unlisteners = [];
  try {
    for (const [type, name] of Object.entries(DRAG_DROP_EVENTS)) {
      const un = await listen(name, (ev) => {
        const paths = ev && ev.payload && Array.isArray(ev.payload.paths) ? ev.payload.paths : [];
        handler({ type, paths });
      });
      unlisteners.push(un);
    }
  } catch (err) {
    unlisteners.forEach((un) => {
      try {
        un();
      } catch {
        /* already gone */
      }
    });
    throw err;
  }
  return () =>
    unlisteners.forEach((un) => {
      try {
        un();
      } catch {
        /* already gone */
      }
    });
}

function hostPart(name) {
  const host = hostObject();
  const part = host && host[name];
  if (!part || typeof part !== 'object') throw new Error(`Desktop host ${name} facility not available`);
  return part;
}

// Opens a store file of the host's persistent key-value store by name. The host seals
// the tokens of "workspaces.json" on disk itself; page code reads and writes them plain.
export async function openStore(name) {
  return hostPart('store').load(name);
}

// Opens a URL in the system browser.
export async function openExternal(url) {
  return hostPart('shell').open(url);
}

// The host window of this page ("main").
export function currentWindow() {
  return hostPart('window').getCurrentWindow();
}
