// The keyboard of a modal: it takes the focus when it opens, keeps Tab and Shift+Tab among
// its own controls, answers Escape, and gives the focus back to what had it before, so that
// a user who opens and closes it by keyboard goes on where they were. Modals may stack (a
// confirmation over a dialog); only the one opened last acts on keys.
import { getCurrentInstance, nextTick, onBeforeUnmount, toValue, watch } from 'vue';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(',');

// Open modals, the one opened last at the end.
const stack = [];

function elementOf(value) {
  const v = toValue(value);
  if (!v) return null;
  // A component's root element stands for the component.
  return v instanceof Element ? v : v.$el instanceof Element ? v.$el : null;
}

function shown(el) {
  if (el.closest('[hidden],[inert]')) return false;
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true });
  return el.getClientRects().length > 0;
}

// The controls inside `root` that Tab stops at, in document order.
export function focusableIn(root) {
  if (!root) return [];
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && shown(el));
}

function canTakeFocus(el) {
  return !!el && el.isConnected && typeof el.focus === 'function' && !el.disabled && shown(el);
}

function focusElement(el) {
  if (!canTakeFocus(el)) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

function activeElement() {
  const el = document.activeElement;
  return el && el !== document.body && el !== document.documentElement ? el : null;
}

function onKeydown(event) {
  const top = stack[stack.length - 1];
  // A control that took the key for itself (a field's own Escape, a remote screen's Tab)
  // keeps it.
  if (!top || event.defaultPrevented) return;
  const root = top.root();
  if (event.key === 'Escape') {
    if (!top.onEscape) return;
    event.preventDefault();
    top.onEscape(event);
    return;
  }
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey || !root) return;
  const stops = focusableIn(root);
  const at = activeElement();
  const inside = !!at && root.contains(at);
  if (!stops.length) {
    event.preventDefault();
    focusElement(root);
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (event.shiftKey && (!inside || at === first || at === root)) {
    event.preventDefault();
    focusElement(last);
  } else if (!event.shiftKey && (!inside || at === last)) {
    event.preventDefault();
    focusElement(first);
  }
}

function listen() {
  if (stack.length === 1) document.addEventListener('keydown', onKeydown);
}

function unlisten() {
  if (!stack.length) document.removeEventListener('keydown', onKeydown);
}

// `open`: a ref or getter, true while the modal shows (a modal that lives as long as its
// component passes true). `container`: a ref of the modal's element (or component).
// `initial`: a getter of the element that takes the focus first; else the first control,
// else the container itself. `onEscape`: what Escape does (none: Escape is left alone).
// `fallback`: a getter of where the focus goes when what had it before is gone.
export function useModalFocus(open, { container, initial, onEscape, fallback } = {}) {
  let entry = null;
  // What had the focus before the modal last opened: a modal that closes and opens again
  // in one go (another session taking the place of the open one) keeps it.
  let opener = null;

  const root = () => elementOf(container);

  function takeFocus(tries) {
    if (!entry) return;
    const el = root();
    if (el && el.contains(activeElement())) return;
    const wanted = elementOf(initial) || focusableIn(el)[0] || el;
    if (focusElement(wanted)) return;
    // The modal may still be coming into place (a transition, a teleported overlay).
    if (tries > 0) requestAnimationFrame(() => takeFocus(tries - 1));
  }

  function activate() {
    if (entry) return;
    const at = activeElement();
    const el = root();
    if (!(at && el && el.contains(at))) opener = at;
    entry = { opener, root, onEscape };
    stack.push(entry);
    listen();
    nextTick(() => takeFocus(10));
  }

  function deactivate() {
    if (!entry) return;
    const closing = entry;
    entry = null;
    const at = stack.indexOf(closing);
    if (at >= 0) stack.splice(at, 1);
    unlisten();
    // Whether the focus is still the modal's to give back: inside it, or lost with it.
    const el = root();
    const focusWasHere = () => {
      const now = activeElement();
      return !now || !now.isConnected || (!!el && el.contains(now));
    };
    const wasHere = focusWasHere();
    nextTick(() => {
      // Something the modal did on its way out (a page it opened, a field it focused)
      // has the keyboard now: that stays.
      if (!wasHere || !focusWasHere()) return;
      if (focusElement(closing.opener)) return;
      focusElement(fallback ? toValue(fallback) : null);
    });
  }

  watch(
    () => !!toValue(open),
    (now) => (now ? activate() : deactivate()),
    { immediate: true, flush: 'sync' },
  );
  if (getCurrentInstance()) onBeforeUnmount(deactivate);

  return { takeFocus: () => takeFocus(10) };
}
