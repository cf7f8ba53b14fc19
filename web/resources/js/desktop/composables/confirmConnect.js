// Asks the user whether to connect to the workspace a sign-in link names; resolves
// true only when the user chooses Connect. The dialog loads when a link asks, not with
// the connect screen.
import { createApp, h } from 'vue';

export async function confirmConnect({ name, address }) {
  const { default: ConnectConfirmDialog } = await import('../components/ConnectConfirmDialog.vue');
  return new Promise((resolve) => {
    const host = document.createElement('div');
    host.className = 'connect-confirm-host';
    document.body.appendChild(host);
    let app = null;
    const answer = (ok) => {
      if (app) app.unmount();
      app = null;
      host.remove();
      resolve(ok === true);
    };
    app = createApp({ render: () => h(ConnectConfirmDialog, { name, address, onAnswer: answer }) });
    app.mount(host);
  });
}
