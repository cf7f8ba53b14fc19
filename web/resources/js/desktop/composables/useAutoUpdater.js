// The update card's state: scheduled checks, the offered version, the install with its
// download progress.
import { onMounted, onUnmounted, ref } from 'vue';
import { isDesktopHost } from '../../host/hostBridge.js';
import { installPendingUpdate, onDownloadProgress, runUpdateCheck } from '../updater.js';

export const FIRST_CHECK_DELAY = 5000;
export const CHECK_INTERVAL = 6 * 60 * 60 * 1000;

export function useAutoUpdater() {
  const updateAvailable = ref(false);
  const updateVersion = ref(null);
  const updateNotes = ref(null);
  const isInstalling = ref(false);
  const downloadProgress = ref(0);
  const dismissed = ref(false);

  // Shows what a check found; a found update brings the card back after a close.
  function offer(result) {
    if (!result || !result.available) return;
    updateAvailable.value = true;
    updateVersion.value = result.version;
    updateNotes.value = result.notes;
    dismissed.value = false;
  }

  async function checkForUpdates() {
    if (!isDesktopHost()) return;
    offer(await runUpdateCheck());
  }

  async function installUpdate() {
    if (!updateAvailable.value || isInstalling.value) return;
    isInstalling.value = true;
    downloadProgress.value = 0;
    try {
      await installPendingUpdate();
    } catch (err) {
      console.error('[auto-updater] Install failed:', err);
      isInstalling.value = false;
      downloadProgress.value = 0;
    }
  }

  function dismiss() {
    dismissed.value = true;
  }

  let firstCheck = null;
  let repeating = null;
  let unsubscribe = null;
  onMounted(() => {
    if (!isDesktopHost()) return;
    unsubscribe = onDownloadProgress((report) => {
      downloadProgress.value = report.progress;
    });
    firstCheck = setTimeout(checkForUpdates, FIRST_CHECK_DELAY);
    repeating = setInterval(checkForUpdates, CHECK_INTERVAL);
  });
  onUnmounted(() => {
    clearTimeout(firstCheck);
    clearInterval(repeating);
    if (unsubscribe) unsubscribe();
  });

  return {
    updateAvailable,
    updateVersion,
    updateNotes,
    isInstalling,
    downloadProgress,
    dismissed,
    checkForUpdates,
    installUpdate,
    dismiss,
    offer,
  };
}
