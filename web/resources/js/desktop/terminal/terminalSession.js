// The line editor and command loop of the terminal page. There is no pseudo-terminal: the
// page echoes what is typed, keeps the line, and on Enter runs it in a new shell process
// whose piped output arrives as host events.
import { getHomeDir, runCommand, runCommandStream } from '../localTools.js';

export const HISTORY_LIMIT = 200;

const CYAN = '\x1b[36m';
const GREEN = '\x1b[32m';
const RED = '\x1b[31m';
const GREY = '\x1b[90m';
const RESET = '\x1b[0m';
// Cursor home, erase the screen, drop the scrollback: the cursor's row becomes the first.
// Written into the stream rather than through the emulator's clear(), so it stays in order
// with the text written before it.
export const CLEAR_SCREEN = '\x1b[H\x1b[2J\x1b[3J';

// Every line runs in the user's login shell, or /bin/sh when SHELL names no program. The
// line is an argument of the script, never part of it.
export const SHELL_PROGRAM = '/bin/sh';
const LINE_SCRIPT = 'if [ -n "$SHELL" ] && [ -x "$SHELL" ]; then exec "$SHELL" -c "$1"; fi; exec /bin/sh -c "$1"';
// Changes into the folder given as $1 and prints where it landed. Each check runs in a new
// shell, so the folder the page was in before its last cd is handed over as $2 for "cd -";
// with none yet, "cd -" fails, as in a shell that has not changed folder. What cd prints itself
// ("cd -" and a CDPATH match print the folder) is dropped, so pwd's line is the whole output.
const CD_SCRIPT = 'if [ -n "$2" ]; then OLDPWD=$2; elif [ "$1" = - ]; then exit 1; fi; cd -- "$1" >/dev/null && pwd';

export function lineCommand(line) {
  return { command: SHELL_PROGRAM, args: ['-c', LINE_SCRIPT, 'sh', line] };
}

export function cdCommand(target, previous = null) {
  return { command: SHELL_PROGRAM, args: ['-c', CD_SCRIPT, 'sh', target, previous || ''] };
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
// East Asian wide and full-width characters, and emoji shown as pictures, take two cells.
const WIDE =
  /\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F|[\u1100-\u115F\u2E80-\u303E\u3041-\u33FF\u3400-\u4DBF\u4E00-\u9FFF\uA000-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6\u{20000}-\u{3FFFD}]/u;

// The cells a user-perceived character takes on the screen.
function cellsOf(character) {
  return WIDE.test(character) ? 2 : 1;
}

// The line without its last user-perceived character (an emoji with its modifiers, a letter
// with its accents), and how many cells that character took.
export function dropLastCharacter(text) {
  let last = null;
  for (const part of graphemes.segment(text)) last = part;
  if (!last) return { rest: text, cells: 0 };
  return { rest: text.slice(0, last.index), cells: cellsOf(last.segment) };
}

// Moves back over `cells` cells, blanks them and moves back again.
function eraseCells(cells) {
  return '\b'.repeat(cells) + ' '.repeat(cells) + '\b'.repeat(cells);
}

// A link of the output, opened in the system browser through the host's opener: the page's
// own window.open opens nothing in the host's view. Only web addresses are handed on.
export function openOutputLink(uri, open) {
  let url;
  try {
    url = new URL(uri);
  } catch {
    return Promise.resolve(false);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return Promise.resolve(false);
  return Promise.resolve(open(url.href)).then(
    () => true,
    (err) => {
      console.error('Terminal: cannot open the link:', err);
      return false;
    },
  );
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// The folder as the prompt shows it: the home folder and what lies below it start with "~".
export function promptFolder(folder, home) {
  if (!home || home === '/') return folder;
  if (folder === home) return '~';
  if (folder.startsWith(home + '/')) return '~' + folder.slice(home.length);
  return folder;
}

// "~" alone or before a "/" stands for the home folder; any other "~" is a name as typed.
export function expandHome(target, home) {
  if (target === '~' || target.startsWith('~/')) return home + target.slice(1);
  return target;
}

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
    return piece.skipped !== undefined ? skippedLine(piece.skipped) : piece.text;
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
    // Program output (`output` true), which may be left out, or the page's own text.
    write(text, output = false) {
      if (text === '') return;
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
      for (let i = head; i < waiting.length; i++) queued += waiting[i].text ? waiting[i].text.length : 0;
      return { inEmulator, waiting: queued };
    },
  };
}

// `term` needs write(text, parsed), calling `parsed` once it has taken the text in.
// `home` is the home folder read when the page mounted.
export function createTerminalSession(term, home) {
  // The screen and the scrollback: output older than that many lines is never seen.
  const output = createOutputQueue(term, {
    keepLines: () => (term.options && term.rows ? term.options.scrollback + term.rows : Infinity),
  });
  let folder = home;
  // The folder before the last successful cd, for "cd -"; none until then.
  let previous = null;
  let line = '';
  const history = [];
  let position = -1;
  // Streamed processes this visit started whose exit has not arrived yet, by process id. The
  // host names the process before its events ("shell:source"); events of any other process
  // (one left running by an earlier visit of the page) are not shown. Until the reply to a
  // start brings its id, events of unknown processes are held, since they may be its own.
  const mine = new Set();
  let starting = 0;
  let source = null;
  const held = new Map();

  function deliver(action) {
    if (source === null) return;
    if (mine.has(source)) {
      action();
    } else if (starting > 0) {
      if (!held.has(source)) held.set(source, []);
      held.get(source).push(action);
    }
  }

  // A start has replied (`pid`) or failed (null): its held events are shown, and once no
  // start is pending the rest belong to other processes.
  function started(pid) {
    starting -= 1;
    const early = pid === null ? undefined : held.get(pid);
    if (pid !== null) {
      mine.add(pid);
      held.delete(pid);
    }
    if (starting === 0) held.clear();
    if (early) for (const action of early) action();
  }

  const write = (text) => output.write(text);
  const writePrompt = () => write(`${CYAN}${promptFolder(folder, home)}${RESET} ${GREEN}$${RESET} `);
  const writeRedLine = (text) => write(`${RED}${text}${RESET}\r\n`);
  // Character by character, each over the cells it was echoed into.
  const eraseLine = () =>
    write(Array.from(graphemes.segment(line), ({ segment }) => eraseCells(cellsOf(segment))).join(''));
  const crlf = (text) => String(text).replace(/\n/g, '\r\n');

  function remember(entry) {
    history.unshift(entry);
    if (history.length > HISTORY_LIMIT) history.length = HISTORY_LIMIT;
  }

  // Clears the screen and shows the prompt with the line typed so far.
  function clearScreen() {
    write(CLEAR_SCREEN);
    writePrompt();
    write(line);
  }

  async function changeFolder(typed) {
    const target = typed === 'cd' ? '~' : typed.slice(3).trim();
    try {
      const currentHome = await getHomeDir();
      const { command, args } = cdCommand(expandHome(target, currentHome), previous);
      const out = await runCommand(command, args, folder);
      if (out && out.exit_code === 0) {
        previous = folder;
        // pwd ends its output with one line feed; the rest is the folder's name as it is.
        folder = String(out.stdout).replace(/\n$/, '');
        // As in a shell, going back says where it went.
        if (target === '-') write(`${crlf(folder)}\r\n`);
      } else {
        writeRedLine(`cd: no such directory: ${target}`);
      }
    } catch (err) {
      writeRedLine(`cd: ${errorText(err)}`);
    }
    writePrompt();
  }

  async function runStreamed(entry) {
    const { command, args } = lineCommand(entry);
    // Counted before the call: the first output may arrive before the reply does.
    starting += 1;
    let pid;
    try {
      pid = await runCommandStream(command, args, folder);
    } catch (err) {
      started(null);
      writeRedLine(errorText(err));
      writePrompt();
      return;
    }
    started(pid);
  }

  function runLine(raw) {
    const entry = raw.trim();
    if (!entry) {
      writePrompt();
      return Promise.resolve();
    }
    remember(entry);
    if (entry === 'cd' || entry.startsWith('cd ')) return changeFolder(entry);
    if (entry === 'clear') {
      write(CLEAR_SCREEN);
      writePrompt();
      return Promise.resolve();
    }
    return runStreamed(entry);
  }

  // One piece of input as the emulator reports it: a key, or a whole paste.
  function handleInput(piece) {
    switch (piece) {
      case '\r': {
        write('\r\n');
        const typed = line;
        line = '';
        position = -1;
        return runLine(typed);
      }
      case '\x7f':
        if (line.length > 0) {
          const { rest, cells } = dropLastCharacter(line);
          line = rest;
          write(eraseCells(cells));
        }
        break;
      // Up and Down, in normal and in application cursor mode (which a program such as vim
      // may have left switched on).
      case '\x1b[A':
      case '\x1bOA':
        if (history.length > 0 && position < history.length - 1) {
          eraseLine();
          position += 1;
          line = history[position];
          write(line);
        }
        break;
      case '\x1b[B':
      case '\x1bOB':
        eraseLine();
        if (position > 0) {
          position -= 1;
          line = history[position];
          write(line);
        } else {
          position = -1;
          line = '';
        }
        break;
      case '\x03':
        write('^C\r\n');
        line = '';
        writePrompt();
        break;
      case '\x0c':
        clearScreen();
        break;
      default:
        if (piece === '\t' || (piece.length > 0 && piece.charCodeAt(0) >= 0x20)) {
          line += piece;
          write(piece);
        }
    }
    return Promise.resolve();
  }

  function onSource(pid) {
    source = pid;
  }

  function onStdout(text) {
    deliver(() => output.write(crlf(text), true));
  }

  function onStderr(text) {
    deliver(() => output.write(`${RED}${crlf(text)}${RESET}`, true));
  }

  function onExit(code) {
    const pid = source;
    deliver(() => {
      mine.delete(pid);
      if (code !== 0) write(`${GREY}exit ${code}${RESET}\r\n`);
      writePrompt();
    });
  }

  function writeBanner() {
    write(`${CYAN}VEMO Desktop Terminal${RESET}\r\n`);
    write(`${GREY}${home}${RESET}\r\n`);
    write('\r\n');
    writePrompt();
  }

  return {
    handleInput,
    onSource,
    onStdout,
    onStderr,
    onExit,
    writeBanner,
    clearScreen,
    get folder() {
      return folder;
    },
    get line() {
      return line;
    },
    get history() {
      return history.slice();
    },
  };
}
