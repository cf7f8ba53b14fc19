// Whether the host waits for the system keyring's prompt (to unlock or create the
// keyring that keeps the sign-in token): the host says so with the event
// "store://keyring-prompt", true while the prompt waits and false once it is answered.
import { ref } from 'vue';
import { isDesktopHost, listen } from '../../host/hostBridge.js';

export const KEYRING_PROMPT_EVENT = 'store://keyring-prompt';
export const keyringWaiting = ref(false);

let installed = null;

// Listens once per page; later calls share the first subscription.
export function watchKeyringPrompt() {
  if (!isDesktopHost()) return Promise.resolve();
  if (!installed) {
    installed = listen(KEYRING_PROMPT_EVENT, (event) => {
      keyringWaiting.value = !!(event && event.payload);
    }).catch((err) => {
      installed = null;
      console.warn('keyring prompt listener failed:', err);
    });
  }
  return installed;
}

// Forgets the subscription (tests start each case without one).
export function resetKeyringPromptForTests() {
  installed = null;
  keyringWaiting.value = false;
}
