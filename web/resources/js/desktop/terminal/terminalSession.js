// The line editor and command loop of the terminal page. There is no pseudo-terminal: the
// page echoes what is typed, keeps the line, and on Enter runs it in a new shell process
// whose piped output arrives as host events.
import { getHomeDir, runCommand, runCommandStream } from '../localTools.js';
import { createOutputQueue } from './outputQueue.js';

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

// Cursor to a column of its row (counted from 0).
function toColumn(column) {
  return `\x1b[${column + 1}G`;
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
  // Where each tab of the shown line started, in order: a tab only moves the cursor to the
  // next tab stop, so its erase goes back to that column rather than over one cell.
  let tabs = [];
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
  const cursorColumn = () => {
    const buffer = term.buffer && term.buffer.active;
    return buffer && Number.isInteger(buffer.cursorX) ? buffer.cursorX : null;
  };

  // Echoes text typed into the line, and answers where each of its tabs starts on the screen.
  // Text with tabs is written once the emulator has parsed what came before it, so that the
  // cursor's column is known; the columns of its tabs follow from it (tab stops every 8
  // columns, the row wrapping at the emulator's width).
  function echo(text) {
    if (!text.includes('\t')) {
      write(text);
      return [];
    }
    const starts = [];
    const parts = Array.from(graphemes.segment(text), ({ segment }) => segment);
    for (const part of parts) if (part === '\t') starts.push({ column: null });
    write(() => {
      let column = cursorColumn();
      if (column === null) return text;
      const width = term.cols > 0 ? term.cols : Infinity;
      let tab = 0;
      for (const part of parts) {
        if (part === '\t') {
          starts[tab].column = column;
          tab += 1;
          column = Math.min(width - 1, (Math.floor(column / 8) + 1) * 8);
        } else if (part.includes('\r')) {
          column = 0;
        } else if (part !== '\n') {
          column += cellsOf(part);
          if (column >= width) column -= width;
        }
      }
      return text;
    });
    // The line's own list: erasing takes tabs off it before this text may have been written.
    return starts.slice();
  }

  // Takes the last character off the line and off the screen.
  function eraseLast() {
    const { rest, cells } = dropLastCharacter(line);
    if (line.endsWith('\t')) {
      const start = tabs.pop();
      write(() => (start.column === null ? '\b' : toColumn(start.column)));
    } else {
      write(eraseCells(cells));
    }
    line = rest;
  }

  // The prompt, then the line typed so far: text typed while a command ran was echoed where
  // the output then stood, so the prompt after it shows the line Enter would run.
  function writePrompt() {
    write(`${CYAN}${promptFolder(folder, home)}${RESET} ${GREEN}$${RESET} `);
    tabs = echo(line);
  }
  const writeRedLine = (text) => write(`${RED}${text}${RESET}\r\n`);
  // Character by character from the end, each over the cells it was echoed into.
  const eraseLine = () => {
    while (line.length > 0) eraseLast();
  };
  const crlf = (text) => String(text).replace(/\n/g, '\r\n');

  function remember(entry) {
    history.unshift(entry);
    if (history.length > HISTORY_LIMIT) history.length = HISTORY_LIMIT;
  }

  // Clears the screen and shows the prompt with the line typed so far.
  function clearScreen() {
    write(CLEAR_SCREEN);
    writePrompt();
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
        tabs = [];
        position = -1;
        return runLine(typed);
      }
      case '\x7f':
        if (line.length > 0) eraseLast();
        break;
      // Up and Down, in normal and in application cursor mode (which a program such as vim
      // may have left switched on).
      case '\x1b[A':
      case '\x1bOA':
        if (history.length > 0 && position < history.length - 1) {
          eraseLine();
          position += 1;
          line = history[position];
          tabs = echo(line);
        }
        break;
      case '\x1b[B':
      case '\x1bOB':
        eraseLine();
        if (position > 0) {
          position -= 1;
          line = history[position];
          tabs = echo(line);
        } else {
          position = -1;
          line = '';
        }
        break;
      case '\x03':
        write('^C\r\n');
        line = '';
        tabs = [];
        writePrompt();
        break;
      case '\x0c':
        clearScreen();
        break;
      default:
        if (piece === '\t' || (piece.length > 0 && piece.charCodeAt(0) >= 0x20)) {
          line += piece;
          tabs.push(...echo(piece));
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
