// The live picture of a session's page: one screencast socket at a time, its JPEG frames
// drawn into the canvas the screen puts in `canvasEl`, and the screen's input sent back over
// it. A newer connect, or a close, drops the socket before it together with any frame of it
// still decoding.
import { nextTick, ref } from 'vue';
import { drawScreencastFrame } from './screencastFrame.js';
import { canvasPoint } from './sessionModel.js';

const MOVE_INTERVAL_MS = 60;

// `keepLastFrame`: a closed socket leaves its last frame on show (and `frameDrawn` set) until
// the next socket draws, rather than the screen going back to its connecting state.
export function useScreencast({ keepLastFrame = false } = {}) {
  const canvasEl = ref(null);
  const frameDrawn = ref(false);
  let socket = null;
  let generation = 0;
  let lastMoveAt = 0;

  function close() {
    generation += 1;
    const old = socket;
    socket = null;
    if (old) {
      old.onopen = old.onmessage = old.onclose = old.onerror = null;
      try {
        old.close();
      } catch {
        /* closed already */
      }
    }
    if (!keepLastFrame) frameDrawn.value = false;
  }

  function draw(mine, data) {
    drawScreencastFrame(
      data,
      async () => {
        await nextTick();
        return mine === generation ? canvasEl.value : null;
      },
      () => {
        frameDrawn.value = true;
      },
    );
  }

  // Opens a socket to the address that `addressOf()` answers, after dropping the one before.
  // Answers what came of it: 'stale' (a newer connect or a close came while the address was
  // on its way), 'none' (no address), 'failed' (no socket could be made) or 'open'. `on`
  // holds the socket's open, close and error callbacks.
  async function connect(addressOf, on = {}) {
    close();
    const mine = generation;
    let address = null;
    try {
      address = await addressOf();
    } catch {
      address = null;
    }
    if (mine !== generation) return 'stale';
    if (!address) return 'none';
    let ws;
    try {
      ws = new WebSocket(address);
      ws.binaryType = 'arraybuffer';
    } catch {
      return 'failed';
    }
    socket = ws;
    ws.onopen = () => on.open && on.open();
    ws.onmessage = (event) => {
      if (event && event.data && typeof event.data !== 'string') draw(mine, event.data);
    };
    ws.onclose = () => {
      if (socket === ws) socket = null;
      if (on.close) on.close();
    };
    ws.onerror = () => on.error && on.error();
    return 'open';
  }

  function send(message) {
    if (!socket || socket.readyState !== 1) return;
    try {
      socket.send(JSON.stringify(message));
    } catch {
      /* the socket is closing */
    }
  }

  // --- input on the canvas, in the frame's pixels ---
  function sendClick(event) {
    if (!canvasEl.value) return;
    send({ type: 'click', ...canvasPoint(event, canvasEl.value) });
  }

  function sendMove(event) {
    const now = Date.now();
    if (!canvasEl.value || now - lastMoveAt < MOVE_INTERVAL_MS) return;
    lastMoveAt = now;
    send({ type: 'mousemove', ...canvasPoint(event, canvasEl.value) });
  }

  function sendWheel(event) {
    event.preventDefault();
    send({ type: 'wheel', x: 0, y: 0, deltaX: event.deltaX, deltaY: event.deltaY });
  }

  function sendKey(event) {
    event.preventDefault();
    if (typeof event.key === 'string' && event.key.length === 1) send({ type: 'text', text: event.key });
    else send({ type: 'key', key: event.key, code: event.code, keyCode: event.keyCode });
  }

  function setCanvas(el) {
    canvasEl.value = el || null;
  }

  return { canvasEl, frameDrawn, connect, close, setCanvas, sendClick, sendMove, sendWheel, sendKey };
}
