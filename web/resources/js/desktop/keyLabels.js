// The labels of the desktop shortcuts as the platform writes them: the Command and
// Shift symbols on macOS, "Ctrl+" and "Shift+" elsewhere.

// Whether the page runs on macOS: the host's answer when there is one (the `os` of
// get_system_info), else the browser's platform name.
export function isMacPlatform(os) {
  if (os) return os === 'macos' || os === 'darwin';
  const platform = typeof navigator !== 'undefined' ? navigator.platform || '' : '';
  return /^Mac/i.test(platform);
}

// The label of Mod plus `key` (with Shift when `shift`).
export function shortcutLabel(key, { shift = false, mac = false } = {}) {
  const shown = key.length === 1 ? key.toUpperCase() : key;
  if (mac) return `${shift ? '⇧' : ''}⌘${shown}`;
  return `Ctrl+${shift ? 'Shift+' : ''}${shown}`;
}
