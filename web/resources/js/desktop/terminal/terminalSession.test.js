import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Terminal } from '@xterm/xterm';
import { afterAll, describe, expect, test, vi } from 'vitest';
import { runCommand, runCommandStream } from '../localTools.js';
import { cdCommand, createTerminalSession } from './terminalSession.js';

// The cd check run by a real shell: its whole output must be the folder it landed in, since
// the page takes that output as the new current folder.
describe('the cd check', () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'vemo-cd-')));
  mkdirSync(join(root, 'before'));
  mkdirSync(join(root, 'here', 'work'), { recursive: true });
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  test.each([
    ['a plain folder', 'work', null, {}, join(root, 'here', 'work')],
    [
      '"cd -", which prints the folder itself, goes to the folder handed over',
      '-',
      join(root, 'before'),
      { OLDPWD: join(root, 'here') },
      join(root, 'before'),
    ],
    ['"cd -" with no folder handed over fails, whatever OLDPWD the program has', '-', null, { OLDPWD: root }, null],
    [
      'a CDPATH match, which prints the folder itself',
      'work',
      join(root, 'before'),
      { CDPATH: join(root, 'here') },
      join(root, 'here', 'work'),
    ],
  ])('%s', (_name, target, previous, env, landed) => {
    const { command, args } = cdCommand(target, previous);
    const run = () =>
      execFileSync(command, args, {
        cwd: target === 'work' && !env.CDPATH ? join(root, 'here') : root,
        env: { PATH: process.env.PATH, ...env },
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
    if (landed === null) expect(run).toThrow();
    else expect(run()).toBe(`${landed}\n`);
  });
});

vi.mock('../localTools.js', () => ({
  getHomeDir: vi.fn(async () => '/home/ann'),
  runCommand: vi.fn(async () => ({ exit_code: 0, stdout: '/home/ann\n', stderr: '' })),
  runCommandStream: vi.fn(async () => 4242),
}));

// The rows of the emulator's screen as the user reads them, without the empty ones at the end.
function screenRows(term) {
  const buffer = term.buffer.active;
  const rows = [];
  for (let i = 0; i < buffer.length; i++) rows.push(buffer.getLine(i).translateToString(true).trimEnd());
  while (rows.length && rows.at(-1) === '') rows.pop();
  return rows;
}

// The line editor in front of a real emulator (no screen: it parses as the page's does).
describe('the line editor on the screen', () => {
  const PROMPT = '~ $';
  const LAST_COMMAND = () => runCommandStream.mock.calls.at(-1)[1].at(-1);

  async function started() {
    const term = new Terminal({ cols: 60, rows: 12, scrollback: 100, allowProposedApi: true });
    const session = createTerminalSession(term, '/home/ann');
    session.writeBanner();
    const type = async (...pieces) => {
      for (const piece of pieces) await session.handleInput(piece);
    };
    await vi.waitFor(() => expect(screenRows(term).at(-1)).toBe(PROMPT));
    return { term, session, type };
  }

  test.each([
    // [what, keys, the last rows on the screen, the line Enter runs]
    [
      'Backspace after a tab goes back to where the tab started',
      ['echo', '\t', '\x7f', ' ok'],
      [`${PROMPT} echo ok`],
      'echo ok',
    ],
    [
      'a tab within the line, erased with what follows it',
      ['ab', '\t', 'c', '\x7f', '\x7f', 'd'],
      [`${PROMPT} abd`],
      'abd',
    ],
    ['a tab after a wide character', ['\u{1F600}', '\t', '\x7f', '!'], [`${PROMPT} \u{1F600}!`], '\u{1F600}!'],
    ['a paste with tabs, erased tab by tab', ['x\ty\tz', '\x7f', '\x7f', '\x7f', '\x7f', '!'], [`${PROMPT} x!`], 'x!'],
    ['Ctrl+L keeps the line with its tab', ['a', '\t', '\x0c', '\x7f', 'b'], [`${PROMPT} ab`], 'ab'],
  ])('%s', async (_name, keys, rows, runs) => {
    const { term, type } = await started();
    await type(...keys);
    await vi.waitFor(() => expect(screenRows(term).slice(-rows.length)).toEqual(rows));
    await type('\r');
    expect(LAST_COMMAND()).toBe(runs);
  });

  test('a line recalled from the history is erased whole, its tabs included', async () => {
    const { term, session, type } = await started();
    for (const line of ['x', 'a\tbc']) {
      await type(line, '\r');
      session.onSource(4242);
      session.onExit(0);
    }
    await type('\x1b[A');
    await vi.waitFor(() => expect(screenRows(term).at(-1)).toBe(`${PROMPT} a   bc`));
    await type('\x1b[A');
    await vi.waitFor(() => expect(screenRows(term).at(-1)).toBe(`${PROMPT} x`));
    await type('\x1b[B', '\x7f', '\x7f', '\x7f', 'd');
    await vi.waitFor(() => expect(screenRows(term).at(-1)).toBe(`${PROMPT} ad`));
  });

  test('a line typed while a command runs shows again after the prompt that follows it', async () => {
    const { term, session, type } = await started();
    await type(...'sleep 3; echo LATE', '\r');
    session.onSource(4242);
    await type(...'echo typed');
    session.onStdout('LATE\n');
    session.onExit(0);
    // As a shell shows it: the typed text where the output stood, the output after it, and
    // the line again after the prompt, where the next keys edit it.
    await vi.waitFor(() =>
      expect(screenRows(term).slice(-3)).toEqual([
        `${PROMPT} sleep 3; echo LATE`,
        'echo typedLATE',
        `${PROMPT} echo typed`,
      ]),
    );
    await type('\x7f', 'x', '\r');
    await vi.waitFor(() => expect(screenRows(term).at(-1)).toBe(`${PROMPT} echo typex`));
    expect(LAST_COMMAND()).toBe('echo typex');
  });

  test('a line typed while cd is checked shows after its prompt', async () => {
    let landed;
    runCommand.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          landed = () => resolve({ exit_code: 0, stdout: '/tmp\n', stderr: '' });
        }),
    );
    const { term, type } = await started();
    await type('cd /tmp');
    const checked = type('\r');
    await vi.waitFor(() => expect(landed).toBeTypeOf('function'));
    await type('ls');
    landed();
    await checked;
    // The keys typed meanwhile were echoed where the cursor stood, as a terminal shows
    // type-ahead; the prompt shows them again as the line.
    await vi.waitFor(() => expect(screenRows(term).slice(-2)).toEqual([`${PROMPT} cd /tmp`, 'ls/tmp $ ls']));
    await type('\r');
    expect(LAST_COMMAND()).toBe('ls');
  });
});
