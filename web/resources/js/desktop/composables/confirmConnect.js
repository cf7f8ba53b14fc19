// Asks the user whether to connect to the workspace a sign-in link names; resolves
// true only when the user chooses Connect. The question is shown by the shell's own
// dialog (ConnectConfirmDialog, mounted by DesktopApp when a question is open), one at a time: a question
// asked while another is open replaces it, and the replaced one counts as declined.
import { reactive } from 'vue';

export const connectPrompt = reactive({ current: null });

let nextId = 1;

export function confirmConnect({ name, address }) {
  return new Promise((resolve) => {
    const previous = connectPrompt.current;
    connectPrompt.current = { id: nextId++, name: String(name), address: String(address), resolve };
    if (previous) previous.resolve(false);
  });
}

// The user's answer to the open question (no question open: nothing happens).
export function answerConnectPrompt(ok) {
  const open = connectPrompt.current;
  if (!open) return;
  connectPrompt.current = null;
  open.resolve(ok === true);
}
