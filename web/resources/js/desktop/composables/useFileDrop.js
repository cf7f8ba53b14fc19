// Files dragged onto the window from the desktop, as reported by the host.
import { onMounted, onUnmounted, ref } from 'vue';
import { isDesktopHost, onDragDropEvent } from '../../host/hostBridge.js';
import { fileTypeForPath } from '../fileTypes.js';

export function useFileDrop() {
  const isDragging = ref(false);
  const callbacks = [];
  let unlisten = null;
  let unmounted = false;

  function handle({ type, paths }) {
    if (type === 'enter' || type === 'over') {
      isDragging.value = true;
      return;
    }
    isDragging.value = false;
    if (type !== 'drop' || !Array.isArray(paths) || paths.length === 0) return;
    const drop = { paths: paths.slice(), types: paths.map(fileTypeForPath) };
    for (const cb of callbacks) {
      try {
        cb(drop);
      } catch (err) {
        console.error('Drag-drop callback error:', err);
      }
    }
  }

  onMounted(async () => {
    if (!isDesktopHost()) return;
    try {
      const un = await onDragDropEvent(handle);
      if (unmounted) un();
      else unlisten = un;
    } catch (err) {
      console.error('Failed to initialize drag-drop listener:', err);
    }
  });

  onUnmounted(() => {
    unmounted = true;
    if (unlisten) unlisten();
    unlisten = null;
  });

  return {
    isDragging,
    onFileDrop(cb) {
      if (typeof cb === 'function') callbacks.push(cb);
    },
  };
}
