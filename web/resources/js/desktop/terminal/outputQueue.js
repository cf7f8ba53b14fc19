// The terminal's output queue: everything the page shows (program output, echo, prompts)
// goes to the emulator through it, in order and in batches the emulator can keep up with.

const GREY = '\x1b[90m';
const RESET = '\x1b[0m';

// How much text the emulator is given at once, and how much program output may wait
// beyond that, in UTF-16 code units. A program such as `cat` of a large file writes far
// faster than the emulator parses (it refuses text past 50 MB of backlog), and every
// batch it takes in is drawn anew: the page hands it one batch per animation frame, the
// next only once it has parsed the last. A batch of 32 Ki code units (about 500 lines)
// keeps each stretch of the page's own work short, so keys are answered between batches
// while a flood of output goes by; the screen and the scrollback keep the newest lines
// whatever the batch. What waits is kept in order with what the page itself writes
// (echo, prompts, exit lines).
export const EMULATOR_BACKLOG = 1 << 15;
export const OUTPUT_BACKLOG = 1 << 21;
// Once a batch that held program output is parsed, the next comes this much later (in
// ms): text that scrolls by faster than that cannot be read, and each batch costs a
// drawing of the whole terminal, which the host blends on its main thread where the web
// engine draws in software (about 10 ms for a terminal of 1280 by 800 pixels), so output
// that keeps coming takes at most a fifth of that thread. Output that comes once a while
// shows at once.
export const BULK_INTERVAL = 50;

function lineCount(text) {
  let n = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n += 1;
  return n;
}

function animationFrame(callback) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 16);
}

// The emulator's input, fed with flow control: at most one batch per animation frame (the
// `frame` scheduler), none within `BULK_INTERVAL` after a batch of program output was
// parsed, and never a batch while the last is still being parsed. Where the web engine draws
// in software, a frame ends only once the host has taken the last drawing in, so the
// output goes as fast as the host draws it, never faster. Text written while the
// emulator is idle and no batch went out in this frame is handed on at once (an echoed
// key shows without waiting for a frame). Past `outputBacklog` code units or `keepLines()`
// lines of waiting program output, the oldest waiting output is left out: the newer lines
// would push it out of the screen and the scrollback before it could be seen (each line
// takes a row at least). One grey line in its place says how many lines were left out.
// The page's own writes are never left out.
//
// A piece may be a function instead of a text: it is called for its text once the emulator
// has parsed everything written before it, and starts a batch of its own, so that it can
// read the emulator's state as the user sees it (the cursor's column before a tab).
export function createOutputQueue(
  term,
  {
    emulatorBacklog = EMULATOR_BACKLOG,
    outputBacklog = OUTPUT_BACKLOG,
    keepLines = () => Infinity,
    frame = animationFrame,
    pause = (callback, ms) => setTimeout(callback, ms),
  } = {},
) {
  let waiting = [];
  let head = 0;
  let waitingOutput = 0;
  let waitingLines = 0;
  let inEmulator = 0;
  // A batch went out in the current frame: the next waits for the frame to end.
  let framed = false;

  function skippedLine(lines) {
    return `${GREY}[${lines} lines of output left out]${RESET}\r\n`;
  }

  function textOf(piece) {
    if (piece.skipped !== undefined) return skippedLine(piece.skipped);
    return typeof piece.text === 'function' ? String(piece.text()) : piece.text;
  }

  function leaveOutOldest() {
    let lines = 0;
    let i = head;
    let dropped = false;
    const kept = [];
    // Down to three quarters of the code units, or to the lines kept, so that this runs
    // once per many writes, not for each.
    const keep = outputBacklog - (outputBacklog >> 2);
    const linesKept = keepLines();
    for (; i < waiting.length && (waitingOutput > keep || waitingLines - waiting[i].lines >= linesKept); i++) {
      const piece = waiting[i];
      if (piece.output) {
        waitingOutput -= piece.text.length;
        waitingLines -= piece.lines;
        lines += piece.lines;
        dropped = true;
      } else if (piece.skipped !== undefined) {
        lines += piece.skipped;
      } else {
        kept.push(piece);
      }
    }
    if (!dropped) return;
    const marker = { text: null, output: false, lines: 0, skipped: lines };
    waiting = kept.concat([marker], waiting.slice(i));
    head = 0;
  }

  function frameEnded() {
    framed = false;
    flush();
  }

  function flush() {
    if (framed || inEmulator > 0 || head === waiting.length) return;
    const parts = [];
    let size = 0;
    let hadOutput = false;
    // Whole pieces, at least one, within the batch limit.
    while (head < waiting.length) {
      const piece = waiting[head];
      if (size > 0 && typeof piece.text === 'function') break;
      const text = textOf(piece);
      if (size > 0 && size + text.length > emulatorBacklog) break;
      waiting[head] = undefined;
      head += 1;
      if (piece.output) {
        hadOutput = true;
        waitingOutput -= text.length;
        waitingLines -= piece.lines;
      }
      parts.push(text);
      size += text.length;
    }
    if (head === waiting.length) {
      waiting = [];
      head = 0;
    } else if (head > 4096) {
      waiting = waiting.slice(head);
      head = 0;
    }
    // A function may have answered nothing.
    if (size === 0) {
      flush();
      return;
    }
    inEmulator = size;
    framed = true;
    // The pause counts from the end of the parse, so that a batch that took long to parse
    // is still drawn on its own before the next one comes.
    const bulk = head < waiting.length || hadOutput;
    if (!bulk) frame(frameEnded);
    term.write(parts.length === 1 ? parts[0] : parts.join(''), () => {
      inEmulator = 0;
      if (bulk) pause(() => frame(frameEnded), BULK_INTERVAL);
      else flush();
    });
  }

  return {
    // Program output (`output` true), which may be left out, or the page's own text (a
    // text, or a function that answers it).
    write(text, output = false) {
      if (text === '') return;
      if (typeof text === 'function') {
        waiting.push({ text, output: false, lines: 0 });
        flush();
        return;
      }
      const piece = { text, output, lines: output ? lineCount(text) : 0 };
      waiting.push(piece);
      if (output) {
        waitingOutput += text.length;
        waitingLines += piece.lines;
        if (waitingOutput > outputBacklog || waitingLines > keepLines() + (keepLines() >> 2)) leaveOutOldest();
      }
      flush();
    },
    // Code units given to the emulator and not parsed yet, and waiting.
    get backlog() {
      let queued = 0;
      for (let i = head; i < waiting.length; i++) {
        if (typeof waiting[i].text === 'string') queued += waiting[i].text.length;
      }
      return { inEmulator, waiting: queued };
    },
  };
}
