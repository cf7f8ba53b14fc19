// System notifications for any screen: the host's notification facility inside the
// desktop client, the browser's notifications elsewhere. Permission is asked once per
// page load and the answer kept.
import { ref } from 'vue';
import { isDesktopHost } from '../../host/hostBridge.js';

const permissionGranted = ref(null);
let hostPart = null;

function hostNotifications() {
  if (!hostPart) hostPart = import('../../host/notifications.js');
  return hostPart;
}

async function determinePermission() {
  if (permissionGranted.value !== null) return permissionGranted.value;
  if (isDesktopHost()) {
    try {
      const host = await hostNotifications();
      let granted = !!(await host.isPermissionGranted());
      if (!granted) granted = (await host.requestPermission()) === 'granted';
      permissionGranted.value = granted;
    } catch (err) {
      console.error('Notification permission error:', err);
      permissionGranted.value = false;
    }
    return permissionGranted.value;
  }
  const Browser = typeof window !== 'undefined' ? window.Notification : undefined;
  if (!Browser) {
    permissionGranted.value = false;
  } else if (Browser.permission === 'granted') {
    permissionGranted.value = true;
  } else {
    try {
      permissionGranted.value = (await Browser.requestPermission()) === 'granted';
    } catch (err) {
      console.error('Notification permission error:', err);
      permissionGranted.value = false;
    }
  }
  return permissionGranted.value;
}

async function notify(title, body, options = {}) {
  try {
    if (!(await determinePermission())) return;
    const opts = options || {};
    if (isDesktopHost()) {
      const request = { title, body };
      if (opts.icon) request.icon = opts.icon;
      if (opts.sound) request.sound = 'default';
      try {
        const host = await hostNotifications();
        await host.sendNotification(request);
      } catch (err) {
        console.error('Notification send error:', err);
      }
      return;
    }
    new window.Notification(title, { body, icon: opts.icon, silent: !opts.sound });
  } catch (err) {
    console.error('Notification send error:', err);
  }
}

export function useDesktopNotifications() {
  return { notify, permissionGranted };
}

// A new page load, for tests.
export function forgetNotificationPermission() {
  permissionGranted.value = null;
}
