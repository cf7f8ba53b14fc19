// Layout preferences of the tenant portal and the workspace's theme colours.

export const LAYOUT_PREFERENCES_KEY = 'vemo_layout_prefs';

// The branding of the last connected workspace, read once when this module loads.
const sector =
  typeof window !== 'undefined' && window.__sector__ && typeof window.__sector__ === 'object' ? window.__sector__ : {};

const COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

function colour(value) {
  return typeof value === 'string' && COLOUR.test(value.trim()) ? value.trim() : null;
}

export function resetLayoutPreferences() {
  try {
    window.localStorage.removeItem(LAYOUT_PREFERENCES_KEY);
  } catch {
    /* no storage */
  }
}

export function useLayoutPreferences() {
  // Applies the workspace's primary and secondary colours to every theme.
  function initThemeColors(theme, branding = sector) {
    const primary = colour(branding.primary_color);
    const secondary = colour(branding.secondary_color);
    if (!theme || !theme.themes || (!primary && !secondary)) return;
    for (const def of Object.values(theme.themes.value)) {
      if (primary) def.colors.primary = primary;
      if (secondary) def.colors.secondary = secondary;
    }
  }
  return { initThemeColors, resetLayoutPreferences, sector };
}
