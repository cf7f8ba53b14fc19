// The address bar of the browser session view: the field, the address the session is on,
// the addresses visited and the suggestions drawn from them while the field has the focus.
import { computed, ref } from 'vue';
import { addToHistory, withoutScheme } from '../browserAddress.js';

const MAX_SUGGESTIONS = 6;
// Long enough for a press on a suggestion to land before the list goes.
const HIDE_SUGGESTIONS_MS = 200;

export function useAddressBar(initialUrl) {
  const currentUrl = ref(initialUrl);
  const addressText = ref(withoutScheme(initialUrl));
  const addressFocused = ref(false);
  const suggestionsShown = ref(false);
  const history = ref([]);
  let hideTimer = null;

  const suggestions = computed(() => {
    const text = addressText.value.trim().toLowerCase();
    if (!addressFocused.value || !text) return [];
    return history.value.filter((h) => h.toLowerCase().includes(text)).slice(0, MAX_SUGGESTIONS);
  });

  // The session is on `address` now: the field shows it and the history starts with it.
  function rememberAddress(address) {
    currentUrl.value = address;
    addressText.value = withoutScheme(address);
    history.value = addToHistory(history.value, address);
  }

  function onAddressFocus(event) {
    addressFocused.value = true;
    suggestionsShown.value = true;
    clearTimeout(hideTimer);
    if (event && event.target && typeof event.target.select === 'function') event.target.select();
  }

  // Typing in the field brings the suggestions back (a navigation hid them, the focus stayed).
  function onAddressInput() {
    if (addressFocused.value) suggestionsShown.value = true;
  }

  function onAddressBlur() {
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
      suggestionsShown.value = false;
      addressFocused.value = false;
    }, HIDE_SUGGESTIONS_MS);
  }

  function hideSuggestions() {
    suggestionsShown.value = false;
  }

  // The field and the address take a suggestion; the caller navigates to it.
  function takeSuggestion(address) {
    addressText.value = address;
    currentUrl.value = address;
  }

  function dispose() {
    clearTimeout(hideTimer);
  }

  return {
    currentUrl,
    addressText,
    suggestionsShown,
    history,
    suggestions,
    rememberAddress,
    onAddressFocus,
    onAddressInput,
    onAddressBlur,
    hideSuggestions,
    takeSuggestion,
    dispose,
  };
}
