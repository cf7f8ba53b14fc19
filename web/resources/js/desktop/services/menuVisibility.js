// Shows or hides the application menu (hidden on the connect screen).
import { ref } from 'vue';
import { invoke, isDesktopHost } from '../../host/hostBridge.js';

// True while the host has the application menu (and with it its key bindings) installed.
export const nativeMenuShown = ref(false);

export async function setMenuVisible(visible) {
  if (!isDesktopHost()) return;
  try {
    await invoke('set_menu_visible', { visible: !!visible });
    nativeMenuShown.value = !!visible;
  } catch (err) {
    console.warn('set_menu_visible failed:', err);
  }
}
