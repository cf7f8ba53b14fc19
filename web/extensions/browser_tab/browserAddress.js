// Addresses typed into the browser session view's address bar, and its history.

const MAX_HISTORY = 50;

// What the address bar sends for a typed text: web addresses as they are, a single
// word as a .com site, anything else behind https://. Empty text gives null.
export function normaliseAddress(text) {
  const trimmed = String(text == null ? '' : text).trim();
  if (!trimmed) return null;
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  if (/^[a-z0-9-]+$/i.test(trimmed)) return `https://${trimmed}.com`;
  return `https://${trimmed}`;
}

// The address as the bar and the log show it: without a leading http:// or https://.
export function withoutScheme(address) {
  return String(address == null ? '' : address).replace(/^https?:\/\//i, '');
}

// The history with `address` in front, each address once, at most 50.
export function addToHistory(history, address) {
  return [address, ...history.filter((h) => h !== address)].slice(0, MAX_HISTORY);
}
