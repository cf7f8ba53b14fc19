// The local-storage keys of the tenant session's stores; the entry clears them at
// every page load, before the tenant core itself is loaded.
export const SESSION_STORAGE_KEYS = Object.freeze(['tenant', 'agent', 'tabs', 'contacts', 'explorer', 'extensions']);
