// Requests for the chat panel ("vemo:focus-chat", and the menu's chat actions on
// "desktop:menu") that arrive while no panel is on the page: a menu or tray item
// first goes to the workspace page, and its panel may appear only after the
// request was sent. The panel takes a request it handled by cancelling the event;
// one that nobody took waits here, briefly, for the next panel that mounts.

const PENDING_FOR_MS = 10_000;

let pending = null;

function remember(kind, detail) {
  pending = { kind, detail, at: Date.now() };
}

// Sends `name` as a cancelable window event; remembers it when no panel took it.
function send(name, kind, detail) {
  const taken = !window.dispatchEvent(new CustomEvent(name, { detail, cancelable: true }));
  if (taken) {
    if (pending && pending.kind === kind) pending = null;
  } else {
    remember(kind, detail);
  }
}

export function requestChatFocus(detail = undefined) {
  send('vemo:focus-chat', 'focus', detail);
}

export function requestChatAction(action, arg = '') {
  send('desktop:menu', 'action', { action, arg });
}

// The panel's part: the request no panel took, if it is recent; it is taken once.
export function takePendingChatRequest(now = Date.now()) {
  const request = pending;
  pending = null;
  if (!request || now - request.at > PENDING_FOR_MS) return null;
  return { kind: request.kind, detail: request.detail };
}
