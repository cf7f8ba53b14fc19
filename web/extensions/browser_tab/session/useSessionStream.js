// What the browser session view shows of the server's browser: its screencast while one is
// connected (connected again a little after it closes), else screenshots, taken now and then
// every few seconds while the stream is down.
import { ref } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { useScreencast } from '../useScreencast.js';
import { failureText } from './useActionLog.js';

const SCREENCAST_QUERY = { quality: 80, maxWidth: 1280, fps: 15 };
const RECONNECT_MS = 3000;
const POLL_MS = 3000;

// `base()` is the session's path; `log` the action log's; `navigating` the view's flag,
// which a screenshot clears; `isDisposed()` whether the view has gone.
export function useSessionStream({ base, log, navigating, isDisposed }) {
  const screenshot = ref(null);
  const takingScreenshot = ref(false);
  const streamConnected = ref(false);
  const streamState = ref('idle');
  // The last frame stays on show while the stream connects again.
  const cast = useScreencast({ keepLastFrame: true });
  const { canvasEl: canvas, frameDrawn } = cast;
  let reconnectTimer = null;
  let pollTimer = null;

  async function takeScreenshot() {
    takingScreenshot.value = true;
    try {
      const { data } = await apiClient.get(`${base()}/screenshot`);
      const image = data && data.data;
      if (data && data.success && image && image.base64) {
        screenshot.value = `data:image/${image.format || 'jpeg'};base64,${image.base64}`;
        log('Screenshot', true);
      } else {
        log('Screenshot', false, (data && data.error) || 'No image data');
      }
    } catch (err) {
      log('Screenshot', false, failureText(err));
    } finally {
      takingScreenshot.value = false;
      navigating.value = false;
    }
  }

  function startPolling() {
    if (pollTimer || isDisposed()) return;
    pollTimer = setInterval(() => {
      if (streamConnected.value) stopPolling();
      else takeScreenshot();
    }, POLL_MS);
  }

  function stopPolling() {
    clearInterval(pollTimer);
    pollTimer = null;
  }

  async function screencastAddress() {
    const { data } = await apiClient.get(`${base()}/screencast-url`, { params: SCREENCAST_QUERY });
    return data && data.success && data.data && data.data.url ? String(data.data.url) : null;
  }

  function streamFailed() {
    streamConnected.value = false;
    streamState.value = 'error';
    takeScreenshot();
    startPolling();
  }

  function onStreamOpen() {
    streamConnected.value = true;
    streamState.value = 'connected';
    stopPolling();
  }

  function onStreamClosed() {
    streamConnected.value = false;
    if (streamState.value !== 'connected') return;
    streamState.value = 'idle';
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      if (!isDisposed()) connectStream();
    }, RECONNECT_MS);
  }

  function onStreamError() {
    streamConnected.value = false;
    streamState.value = 'error';
    if (!frameDrawn.value) takeScreenshot();
    startPolling();
  }

  async function connectStream() {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
    streamState.value = 'connecting';
    const outcome = await cast.connect(screencastAddress, {
      open: onStreamOpen,
      close: onStreamClosed,
      error: onStreamError,
    });
    if (outcome === 'none' || outcome === 'failed') streamFailed();
  }

  function disconnectStream() {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
    cast.close();
    streamConnected.value = false;
    streamState.value = 'idle';
  }

  function dispose() {
    disconnectStream();
    stopPolling();
  }

  return {
    screenshot,
    takingScreenshot,
    streamConnected,
    streamState,
    canvas,
    frameDrawn,
    setCanvas: cast.setCanvas,
    takeScreenshot,
    connectStream,
    disconnectStream,
    dispose,
  };
}
