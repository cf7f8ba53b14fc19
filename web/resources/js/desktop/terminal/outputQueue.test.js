import { describe, expect, test } from 'vitest';
import { BULK_INTERVAL, createOutputQueue, EMULATOR_BACKLOG, OUTPUT_BACKLOG } from './outputQueue.js';

// An emulator that parses only when told to, and, like the real one, refuses text once
// 50 MB wait in it.
function slowEmulator() {
  const queue = [];
  let pending = 0;
  return {
    output: '',
    get pending() {
      return pending;
    },
    write(text, parsed) {
      if (pending > 50e6) throw new Error('write data discarded, use flow control to avoid losing data');
      queue.push([text, parsed]);
      pending += text.length;
    },
    parseAll() {
      while (queue.length) {
        const [text, parsed] = queue.shift();
        pending -= text.length;
        this.output += text;
        if (parsed) parsed();
      }
    },
  };
}

const ESC = String.fromCharCode(0x1b);

describe('the output queue', () => {
  const line = 'x'.repeat(63) + '\r\n';
  const chunk = line.repeat(64); // 64 lines

  test.each([
    // [what, chunks of output written before the emulator parses anything]
    ['output within the backlog is written whole, in order', 100],
    ['output past the backlog loses its oldest part, in whole lines, and says so', 4000],
    ['output the emulator itself would refuse (60 MB) is cut the same way', 15000],
  ])('%s', (_name, chunks) => {
    const term = slowEmulator();
    const frames = [];
    const queue = createOutputQueue(term, {
      frame: (callback) => frames.push(callback),
      pause: (callback) => frames.push(callback),
    });
    queue.write('$ cat big\r\n');
    let most = 0;
    for (let i = 0; i < chunks; i++) {
      queue.write(`${i}:` + chunk, true);
      most = Math.max(most, term.pending + queue.backlog.waiting);
    }
    // The page's own lines after the output: the exit line and the prompt.
    queue.write('exit 3\r\n');
    queue.write('$ ');
    // Nothing waits in the emulator beyond its share, and what waits in all stays bounded,
    // however fast the output comes.
    expect(term.pending).toBeLessThanOrEqual(EMULATOR_BACKLOG + chunk.length + 8);
    expect(most).toBeLessThanOrEqual(EMULATOR_BACKLOG + OUTPUT_BACKLOG + 2 * (chunk.length + 8));
    while (term.pending > 0 || frames.length > 0) {
      term.parseAll();
      frames.splice(0).forEach((f) => f());
    }
    const text = term.output;
    expect(text.startsWith('$ cat big\r\n')).toBe(true);
    expect(text.endsWith(`${chunks - 1}:${chunk}exit 3\r\n$ `)).toBe(true);
    const markers =
      text.match(new RegExp(`${ESC}\\[90m\\[\\d+ lines of output left out\\]${ESC}\\[0m\\r\\n`, 'g')) || [];
    const at = markers.length ? text.indexOf(markers[0]) : text.length;
    const before = (text.slice(0, at).match(/\d+:/g) || []).map(Number.parseFloat);
    const after = (text.slice(at).match(/\d+:/g) || []).map(Number.parseFloat);
    const run = (xs, from) => xs.every((x, i) => x === from + i);
    if (chunks * chunk.length <= OUTPUT_BACKLOG) {
      expect(markers).toEqual([]);
      expect(run(before, 0) && before.length === chunks).toBe(true);
    } else {
      // One marker: what the emulator had already been given comes before it, the newest
      // output after it, each in order and each chunk whole; the marker counts the lines
      // of the chunks in between.
      expect(markers.length).toBe(1);
      expect(run(before, 0)).toBe(true);
      expect(after.length).toBeGreaterThan(0);
      expect(run(after, after[0]) && after.at(-1) === chunks - 1).toBe(true);
      expect(Number(/\[(\d+) lines/.exec(markers[0])[1])).toBe((after[0] - before.length) * 64);
    }
  });
});

describe('the output queue and the frames', () => {
  test('one batch per frame, the next only once the last is parsed; an idle emulator takes text at once', () => {
    const term = slowEmulator();
    const frames = [];
    let batches = 0;
    const write = term.write.bind(term);
    term.write = (text, parsed) => {
      batches += 1;
      write(text, parsed);
    };
    const queue = createOutputQueue(term, {
      frame: (callback) => frames.push(callback),
      pause: (callback) => frames.push(callback),
    });
    const endFrame = () => frames.splice(0).forEach((f) => f());

    // Idle: a key's echo goes to the emulator at once.
    queue.write('a');
    expect([batches, term.pending]).toEqual([1, 1]);
    // More in the same frame waits for the frame, even once the first is parsed.
    for (let i = 0; i < 100; i++) queue.write(`line ${i}\r\n`, true);
    term.parseAll();
    expect(batches).toBe(1);
    endFrame();
    // The next frame takes all that waited in one batch.
    expect(batches).toBe(2);
    expect(term.pending).toBe(queue.backlog.inEmulator);
    // Not parsed yet: frames end without another batch.
    queue.write('more\r\n', true);
    endFrame();
    endFrame();
    expect(batches).toBe(2);
    // Parsed: the next goes after the pause and a frame.
    term.parseAll();
    expect(batches).toBe(2);
    endFrame();
    endFrame();
    expect(batches).toBe(3);
    term.parseAll();
    endFrame();
    endFrame();
    expect(term.output).toBe(`a${Array.from({ length: 100 }, (_, i) => `line ${i}\r\n`).join('')}more\r\n`);
    expect(queue.backlog).toEqual({ inEmulator: 0, waiting: 0 });
  });

  // Each batch the emulator takes is drawn anew, and where the web engine draws in software
  // the host blends every drawing on its main thread: program output that keeps coming goes
  // at most once per BULK_INTERVAL after the last was parsed, however little waits, while the page's own text (an
  // echoed key) only waits for the frame.
  test('once a batch of program output is parsed the next waits for the pause, after the page text only for the frame', () => {
    const term = slowEmulator();
    const calls = [];
    const queue = createOutputQueue(term, {
      frame: (callback) => calls.push(['frame', callback]),
      pause: (callback, ms) => calls.push([`pause ${ms}`, callback]),
    });
    const next = () => {
      const [kind, callback] = calls.shift();
      callback();
      return kind;
    };
    queue.write('a');
    term.parseAll();
    expect(calls.map(([kind]) => kind)).toEqual(['frame']);
    expect(next()).toBe('frame');
    queue.write('line 1\r\n', true);
    // The pause starts once the emulator has parsed the batch, however long that takes.
    expect(calls).toEqual([]);
    term.parseAll();
    queue.write('line 2\r\n', true);
    term.parseAll();
    expect(term.output).toBe('aline 1\r\n');
    expect(next()).toBe(`pause ${BULK_INTERVAL}`);
    expect(term.output).toBe('aline 1\r\n');
    expect(next()).toBe('frame');
    term.parseAll();
    expect(term.output).toBe('aline 1\r\nline 2\r\n');
  });

  test('waiting output past the lines the screen and the scrollback hold loses its oldest lines', () => {
    const term = slowEmulator();
    const frames = [];
    const queue = createOutputQueue(term, {
      frame: (callback) => frames.push(callback),
      pause: (callback) => frames.push(callback),
      keepLines: () => 100,
    });
    queue.write('$ seq\r\n');
    // 10,000 numbered lines, ten to a piece, while the emulator parses nothing.
    for (let i = 0; i < 10000; i += 10) {
      queue.write(Array.from({ length: 10 }, (_, k) => `${i + k}\r\n`).join(''), true);
    }
    queue.write('$ ');
    expect(queue.backlog.waiting).toBeLessThan(200 * 8);
    while (term.pending > 0 || frames.length > 0) {
      term.parseAll();
      frames.splice(0).forEach((f) => f());
    }
    const [head, marker, ...rest] = term.output.split('\r\n');
    expect(head).toBe('$ seq');
    const skipped = Number(/\[(\d+) lines of output left out\]/.exec(marker)[1]);
    const shown = rest.slice(0, -1).map(Number);
    // The newest lines, at least as many as are kept, in order after the ones left out.
    expect(shown.length).toBeGreaterThanOrEqual(100);
    expect(shown).toEqual(Array.from({ length: shown.length }, (_, k) => skipped + k));
    expect(skipped + shown.length).toBe(10000);
    expect(rest.at(-1)).toBe('$ ');
  });
});

describe('text answered by a function', () => {
  test('is asked for once the emulator has parsed all before it, and keeps its place', () => {
    const term = slowEmulator();
    const frames = [];
    const queue = createOutputQueue(term, {
      frame: (callback) => frames.push(callback),
      pause: (callback) => frames.push(callback),
    });
    const seen = [];
    queue.write('ab');
    queue.write('cd\r\n', true);
    queue.write(() => {
      seen.push(term.output);
      return '\t';
    });
    queue.write(() => '');
    queue.write('e');
    while (term.pending > 0 || frames.length > 0) {
      term.parseAll();
      frames.splice(0).forEach((f) => f());
    }
    expect(seen).toEqual(['abcd\r\n']);
    expect(term.output).toBe('abcd\r\n\te');
    expect(queue.backlog).toEqual({ inEmulator: 0, waiting: 0 });
  });
});
