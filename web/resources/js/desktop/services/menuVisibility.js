// Shows or hides the application menu (hidden on the connect screen).
import { invoke, isDesktopHost } from '../../host/hostBridge.js';

export async function setMenuVisible(visible) {
  if (!isDesktopHost()) return;
  try {
    await invoke('set_menu_visible', { visible: !!visible });
  } catch (err) {
    console.warn('set_menu_visible failed:', err);
  }
}
