// The user's hands on the server's browser: taking control and handing it back, and while
// in control, clicks, wheel turns and keys passed on to the page in the page's own pixels.
import { nextTick, ref } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { failureText } from './useActionLog.js';

// The keys under the typing field, each with its caption.
export const KEY_BUTTONS = [
  ['Enter', 'Enter'],
  ['Tab', 'Tab'],
  ['Escape', 'Esc'],
  ['Backspace', '⌫'],
];
const PASSED_KEYS = new Set(['Enter', 'Tab', 'Escape', 'Backspace', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
const TYPED_IN_LOG = 30;
// A press on one of these takes the focus itself; a press anywhere else in the view gives the
// focus to the view, so that the keys pressed next reach it.
const FOCUSABLE = 'input,textarea,select,button,a[href],[tabindex]:not(.bsv),[contenteditable="true"]';

// `base()` is the session's path; `log` the action log's; `surface()` the page surface in
// view ({ el, width, height } in page pixels, or null); `root`, `addressInput` and
// `keyboardInput` refs of the view and its two fields.
export function useRemoteInput({ base, log, surface, root, addressInput, keyboardInput }) {
  const userInControl = ref(false);
  const keyboardText = ref('');

  function toggleControl() {
    userInControl.value = !userInControl.value;
    if (userInControl.value) {
      log('Take Control', true, 'User');
      nextTick(() => keyboardInput.value && keyboardInput.value.focus());
    } else {
      log('Hand Back', true, 'AI');
    }
  }

  function pagePoint(event) {
    const s = surface();
    if (!s) return null;
    const box = s.el.getBoundingClientRect();
    if (!box.width || !box.height || !s.width || !s.height) return null;
    return {
      x: Math.round(((event.clientX - box.left) * s.width) / box.width),
      y: Math.round(((event.clientY - box.top) * s.height) / box.height),
    };
  }

  async function onViewportClick(event) {
    if (!userInControl.value) return;
    const point = pagePoint(event);
    if (!point) return;
    log('Click', true, `(${point.x}, ${point.y})`);
    try {
      await apiClient.post(`${base()}/click-at`, point);
    } catch (err) {
      log('Click', false, failureText(err));
    }
  }

  function onViewportWheel(event) {
    if (!userInControl.value) return;
    event.preventDefault();
    apiClient
      .post(`${base()}/scroll`, { deltaX: Math.round(event.deltaX || 0), deltaY: Math.round(event.deltaY || 0) })
      .catch(() => {});
  }

  async function sendKey(key) {
    log('Key', true, key);
    try {
      await apiClient.post(`${base()}/keyboard`, { key });
    } catch (err) {
      log('Key', false, failureText(err));
    }
  }

  async function sendTypedText() {
    const text = keyboardText.value;
    if (!text) {
      sendKey('Enter');
      return;
    }
    keyboardText.value = '';
    log('Type', true, text.length > TYPED_IN_LOG ? `${text.slice(0, TYPED_IN_LOG)}…` : text);
    try {
      await apiClient.post(`${base()}/keyboard`, { text });
    } catch (err) {
      log('Type', false, failureText(err));
    }
  }

  function onKeyboardFieldKeydown(event) {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      sendTypedText();
    } else if (event.key === 'Tab' || event.key === 'Escape') {
      event.preventDefault();
      sendKey(event.key);
    }
  }

  function onViewMousedown(event) {
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest(FOCUSABLE)) return;
    if (root.value && typeof root.value.focus === 'function') root.value.focus({ preventScroll: true });
  }

  function onViewKeydown(event) {
    if (!userInControl.value) return;
    const target = event.target;
    if (target === addressInput.value || target === keyboardInput.value) return;
    if (event.key && event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      apiClient.post(`${base()}/keyboard`, { text: event.key }).catch(() => {});
    } else if (PASSED_KEYS.has(event.key)) {
      event.preventDefault();
      sendKey(event.key);
    }
  }

  return {
    userInControl,
    keyboardText,
    toggleControl,
    onViewportClick,
    onViewportWheel,
    sendKey,
    onKeyboardFieldKeydown,
    onViewMousedown,
    onViewKeydown,
  };
}
