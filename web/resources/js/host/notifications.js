// The host's desktop-notification facility: permission and sending.
function facility() {
  const host = typeof window !== 'undefined' ? window.__VEMO_HOST__ : null;
  const part = host && host.notification;
  if (!part || typeof part !== 'object') throw new Error('Desktop host notification facility not available');
  return part;
}

export const isPermissionGranted = () => facility().isPermissionGranted();
export const requestPermission = () => facility().requestPermission();
export const sendNotification = (options) => facility().sendNotification(options);
