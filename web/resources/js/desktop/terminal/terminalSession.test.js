import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { cdCommand, createOutputQueue, EMULATOR_BACKLOG, OUTPUT_BACKLOG } from './terminalSession.js';

// The cd check run by a real shell: its whole output must be the folder it landed in, since
// the page takes that output as the new current folder.
describe('the cd check', () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'vemo-cd-')));
  mkdirSync(join(root, 'before'));
  mkdirSync(join(root, 'here', 'work'), { recursive: true });
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  test.each([
    ['a plain folder', 'work', {}, join(root, 'here', 'work')],
    ['"cd -", which prints the folder itself', '-', { OLDPWD: join(root, 'before') }, join(root, 'before')],
    [
      'a CDPATH match, which prints the folder itself',
      'work',
      { CDPATH: join(root, 'here') },
      join(root, 'here', 'work'),
    ],
  ])('%s', (_name, target, env, landed) => {
    const { command, args } = cdCommand(target);
    const out = execFileSync(command, args, {
      cwd: target === 'work' && !env.CDPATH ? join(root, 'here') : root,
      env: { PATH: process.env.PATH, ...env },
      encoding: 'utf8',
    });
    expect(out).toBe(`${landed}\n`);
  });
});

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
    const queue = createOutputQueue(term);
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
    term.parseAll();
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
