import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { cdCommand } from './terminalSession.js';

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
