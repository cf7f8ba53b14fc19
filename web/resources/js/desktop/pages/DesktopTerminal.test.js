import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory, createRouter } from 'vue-router';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';

// Animation frames end, and the pauses between batches of program output pass, when the
// test reads what the emulator shows.
const frames = [];
vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
function endFrames() {
  while (frames.length || vi.getTimerCount()) {
    frames.splice(0).forEach((callback) => callback(0));
    vi.runOnlyPendingTimers();
  }
}

// The size watches the page sets up: what each observes, with how many listeners the
// output had by then, and whether it was ended.
const sizeWatches = [];
vi.stubGlobal(
  'ResizeObserver',
  class {
    constructor(callback) {
      this.callback = callback;
      this.observed = [];
      this.disconnected = false;
      sizeWatches.push(this);
    }
    observe(el) {
      this.observed.push([el, fake.listenerCount('shell:exit')]);
    }
    disconnect() {
      this.disconnected = true;
    }
  },
);

// A stand-in emulator that keeps everything written to it, in order.
const terminals = [];
vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    constructor(options) {
      this.options = options;
      this.written = '';
      this.addons = [];
      this.disposed = false;
      terminals.push(this);
    }
    loadAddon(addon) {
      this.addons.push(addon);
    }
    open(el) {
      this.element = el;
    }
    focus() {
      this.focused = true;
    }
    attachCustomKeyEventHandler(handler) {
      this.keyHandler = handler;
    }
    onData(handler) {
      this.dataHandler = handler;
      return { dispose() {} };
    }
    // Parses at once, as the real one does a little later.
    write(text, parsed) {
      this.written += text;
      if (parsed) parsed();
    }
    // What it shows once the frames under way have ended.
    get output() {
      endFrames();
      return this.written;
    }
    dispose() {
      this.disposed = true;
    }
  },
}));
vi.mock('@xterm/addon-fit', () => ({
  FitAddon: class {
    fits = 0;
    fit() {
      this.fits += 1;
    }
  },
}));
vi.mock('@xterm/addon-web-links', () => ({
  WebLinksAddon: class {
    constructor(handler) {
      this.handler = handler;
    }
  },
}));

const { default: DesktopTerminal } = await import('./DesktopTerminal.vue');
const { HISTORY_LIMIT, CLEAR_SCREEN, SHELL_PROGRAM } = await import('../terminal/terminalSession.js');
const { vuetify } = await import('../../tenant/plugins/vuetify.js');
const { i18n } = await import('../../i18n/index.js');

const HOME = '/home/ann';
const PROMPT = '\x1b[36m~\x1b[0m \x1b[32m$\x1b[0m ';
const red = (text) => `\x1b[31m${text}\x1b[0m`;

let fake;
let wrapper;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  terminals.length = 0;
  fake = installFakeHost(window, { answers: { get_home_dir: HOME, run_command_stream: 4242 } });
});

afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  removeFakeHost(window);
  vi.useRealTimers();
});

async function mountTerminal() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/terminal', component: DesktopTerminal }],
  });
  await router.push('/terminal');
  wrapper = mount(DesktopTerminal, { global: { plugins: [vuetify, i18n, router] } });
  await flushPromises();
  const term = terminals.at(-1);
  return {
    term,
    // Output written since the last call.
    fresh: (() => {
      let seen = term.output.length;
      return () => {
        const out = term.output.slice(seen);
        seen = term.output.length;
        return out;
      };
    })(),
    async type(...pieces) {
      for (const piece of pieces) {
        term.dataHandler(piece);
        await flushPromises();
      }
    },
  };
}

async function run(t, line) {
  await t.type(line, '\r');
}

describe('DesktopTerminal', () => {
  test('mounting shows the banner and the prompt with the home folder as "~"', async () => {
    const { term } = await mountTerminal();
    expect(term.output).toBe(`\x1b[36mVEMO Desktop Terminal\x1b[0m\r\n\x1b[90m${HOME}\x1b[0m\r\n\r\n${PROMPT}`);
    expect(term.options).toMatchObject({ fontSize: 13, scrollback: 5000, cursorStyle: 'bar', allowProposedApi: true });
    expect(term.addons).toHaveLength(2);
    expect(['shell:stdout', 'shell:stderr', 'shell:exit'].map((n) => fake.listenerCount(n))).toEqual([1, 1, 1]);
    expect(wrapper.text()).toContain('Terminal');
  });

  test('the terminal takes the keyboard once it is shown: typing goes into it without a click', async () => {
    const { term } = await mountTerminal();
    expect(term.focused).toBe(true);
  });

  test('the desktop shortcuts pass the emulator by; the line editor keeps its keys', async () => {
    const { term } = await mountTerminal();
    const ctrl = (key, more = {}) => new KeyboardEvent('keydown', { key, ctrlKey: true, ...more });
    const toPage = [
      ...['n', 't', ',', 'k', '1', '2', '3', '4', '5', '6', '7', '8', '9'].map((key) => ctrl(key)),
      ctrl('F', { shiftKey: true }),
      new KeyboardEvent('keydown', { key: 'k', metaKey: true }),
    ];
    const toTerminal = [
      ctrl('c'),
      ctrl('l'),
      ctrl('N', { shiftKey: true }),
      ctrl('f'),
      new KeyboardEvent('keydown', { key: 'k' }),
      ...['Enter', 'Backspace', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].map(
        (key) => new KeyboardEvent('keydown', { key }),
      ),
    ];
    // false: the emulator leaves the key alone, and it goes on to the page's handler.
    expect(toPage.filter((e) => term.keyHandler(e) !== false).map((e) => e.key)).toEqual([]);
    expect(toTerminal.filter((e) => term.keyHandler(e) !== true).map((e) => e.key)).toEqual([]);
  });

  test('history: Up, Down and the limit', async () => {
    const t = await mountTerminal();
    t.fresh();
    await t.type('\x1b[A');
    expect(t.fresh()).toBe('');

    await run(t, 'echo one');
    await run(t, 'echo two');
    t.fresh();
    await t.type('\x1b[A');
    expect(t.fresh()).toBe('echo two');
    await t.type('\x1b[A');
    expect(t.fresh()).toBe('\b \b'.repeat(8) + 'echo one');
    // At the oldest entry Up changes nothing.
    await t.type('\x1b[A');
    expect(t.fresh()).toBe('');
    await t.type('\x1b[B');
    expect(t.fresh()).toBe('\b \b'.repeat(8) + 'echo two');
    // Down past the newest entry clears the line.
    await t.type('\x1b[B');
    expect(t.fresh()).toBe('\b \b'.repeat(8));
    await t.type('\r');
    expect(fake.callsOf('run_command_stream')).toHaveLength(2);

    expect(t.fresh()).toBe(`\r\n${PROMPT}`);
    // Down while not browsing erases what was typed.
    await t.type('ab', '\x1b[B');
    expect(t.fresh()).toBe('ab\b \b\b \b');

    for (let i = 0; i < HISTORY_LIMIT + 1; i += 1) await run(t, `  same ${i}  `);
    // The oldest kept entry is the second of the 201 runs, trimmed.
    for (let i = 0; i < HISTORY_LIMIT + 5; i += 1) await t.type('\x1b[A');
    t.fresh();
    await t.type('\r');
    expect(t.fresh()).toBe('\r\n');
    expect(fake.callsOf('run_command_stream').at(-1).args.args.at(-1)).toBe('same 1');
  });

  test('editing keys: Backspace, tab, a paste, ignored keys, Ctrl+C and Ctrl+L', async () => {
    const t = await mountTerminal();
    t.fresh();
    await t.type('\x7f');
    expect(t.fresh()).toBe('');
    await t.type('lx', '\x7f', 's', '\t', '\x1b[D', '\x1b[3~', '\x01');
    expect(t.fresh()).toBe('lx\b \bs\t');
    await t.type('one\ntwo');
    expect(t.fresh()).toBe('one\ntwo');

    await t.type('\x03');
    expect(t.fresh()).toBe(`^C\r\n${PROMPT}`);
    await t.type('\r');
    expect(fake.callsOf('run_command_stream')).toHaveLength(0);
    expect(t.fresh()).toBe(`\r\n${PROMPT}`);

    await t.type('pwd', '\x0c');
    expect(t.fresh()).toBe(`pwd${CLEAR_SCREEN}${PROMPT}pwd`);
    await t.type('\r');
    expect(fake.callsOf('run_command_stream').at(-1).args.args.at(-1)).toBe('pwd');
  });

  test.each([
    ['an emoji (two UTF-16 units, two cells)', 'a\u{1F600}', 'a', '\b\b  \b\b'],
    ['an emoji with a skin tone', 'a\u{1F44D}\u{1F3FD}', 'a', '\b\b  \b\b'],
    ['a letter with a combining accent', 'ae\u0301', 'a', '\b \b'],
    ['a wide CJK character', 'a\u6F22', 'a', '\b\b  \b\b'],
  ])('Backspace removes a whole character: %s', async (_name, typed, left, erase) => {
    const t = await mountTerminal();
    await t.type(typed);
    t.fresh();
    await t.type('\x7f');
    expect(t.fresh()).toBe(erase);
    await t.type('\r');
    expect(fake.callsOf('run_command_stream').at(-1).args.args.at(-1)).toBe(left);
  });

  test('Up and Down also work in application cursor mode (ESC O A / ESC O B)', async () => {
    const t = await mountTerminal();
    await run(t, 'vim notes');
    await run(t, 'echo \u{1F600}');
    t.fresh();
    await t.type('\x1bOA');
    expect(t.fresh()).toBe('echo \u{1F600}');
    await t.type('\x1bOA');
    // The line is erased from its end; the emoji took two cells, so two are erased for it.
    expect(t.fresh()).toBe('\b\b  \b\b' + '\b \b'.repeat(5) + 'vim notes');
    await t.type('\x1bOB');
    expect(t.fresh()).toBe('\b \b'.repeat(9) + 'echo \u{1F600}');
  });

  test('Ctrl+C while a command runs leaves its output coming', async () => {
    const t = await mountTerminal();
    await run(t, 'sleep 5; echo late');
    await t.type('\x03');
    t.fresh();
    fake.emit('shell:source', 4242);
    fake.emit('shell:stdout', 'late\n');
    fake.emit('shell:exit', 0);
    expect(t.fresh()).toBe(`late\r\n${PROMPT}`);
  });

  test('a line runs in the login shell, the line passed as an argument, in the current folder', async () => {
    const t = await mountTerminal();
    await run(t, 'echo "$HOME" `id`');
    const [call] = fake.callsOf('run_command_stream');
    expect(call.args.command).toBe(SHELL_PROGRAM);
    expect(call.args.cwd).toBe(HOME);
    expect(call.args.args.at(-1)).toBe('echo "$HOME" `id`');
    expect(call.args.args.slice(0, -1).join(' ')).not.toContain('echo');
  });

  test.each([
    [
      'exit 0 writes no exit line',
      [
        ['shell:stdout', 'ok\n'],
        ['shell:exit', 0],
      ],
      `ok\r\n${PROMPT}`,
    ],
    [
      'exit 2 writes a grey exit line, then the prompt',
      [
        ['shell:stdout', 'x'],
        ['shell:exit', 2],
      ],
      `x\x1b[90mexit 2\x1b[0m\r\n${PROMPT}`,
    ],
    [
      'stderr is red',
      [
        ['shell:stderr', 'bad\nworse\n'],
        ['shell:exit', 1],
      ],
      `${red('bad\r\nworse\r\n')}\x1b[90mexit 1\x1b[0m\r\n${PROMPT}`,
    ],
  ])('%s', async (_name, events, expected) => {
    const t = await mountTerminal();
    t.fresh();
    await run(t, 'some command');
    // No prompt until the process has ended.
    expect(t.fresh()).toBe('some command\r\n');
    fake.emit('shell:source', 4242);
    for (const [name, payload] of events) fake.emit(name, payload);
    expect(t.fresh()).toBe(expected);
  });

  test('a line whose shell cannot start writes the rejection in red, then the prompt', async () => {
    fake.setAnswer('run_command_stream', {
      __error: 'Failed to spawn /bin/sh: No such file or directory (os error 2)',
    });
    const t = await mountTerminal();
    await run(t, 'ls');
    expect(
      t.term.output.endsWith(
        `\r\n${red('Failed to spawn /bin/sh: No such file or directory (os error 2)')}\r\n${PROMPT}`,
      ),
    ).toBe(true);
    // Its exit never comes; a stray one is not taken for it.
    const before = t.term.output;
    fake.emit('shell:source', 4242);
    fake.emit('shell:exit', 0);
    expect(t.term.output).toBe(before);
  });

  test.each([
    ['a bare cd goes home', 'cd', HOME, '/home/ann'],
    ['"~/" is the home folder', 'cd ~/work', '/home/ann/work', '/home/ann/work'],
    ['"~name" is not the home folder', 'cd ~bob', '~bob', '/home/bob'],
    ['quotes, $ and backticks stay one argument', 'cd /tmp/a"b $c `d`', '/tmp/a"b $c `d`', '/tmp/a"b $c `d`'],
  ])('cd: %s', async (_name, line, target, landed) => {
    fake.setAnswer('run_command', { stdout: `${landed}\n`, stderr: '', exit_code: 0 });
    const t = await mountTerminal();
    await run(t, line);
    const [call] = fake.callsOf('run_command');
    expect(call.args.command).toBe(SHELL_PROGRAM);
    expect(call.args.cwd).toBe(HOME);
    // The target, then the folder before the last cd: none yet.
    expect(call.args.args.slice(-2)).toEqual([target, '']);
    // The script itself never holds the target.
    expect(call.args.args.slice(0, -2).some((a) => a.includes(target.slice(1)))).toBe(false);
    await run(t, 'ls');
    expect(fake.callsOf('run_command_stream')[0].args.cwd).toBe(landed);
  });

  test('cd -: the shell is handed the folder before the last cd, and the page prints where it went', async () => {
    const t = await mountTerminal();
    for (const landed of ['/usr', '/etc']) {
      fake.setAnswer('run_command', { stdout: `${landed}\n`, stderr: '', exit_code: 0 });
      await run(t, `cd ${landed}`);
    }
    // A failed cd changes neither folder.
    fake.setAnswer('run_command', { stdout: '', stderr: '', exit_code: 1 });
    await run(t, 'cd /missing');
    t.fresh();
    fake.setAnswer('run_command', { stdout: '/usr\n', stderr: '', exit_code: 0 });
    await run(t, 'cd -');
    const calls = fake.callsOf('run_command').map((c) => [c.args.cwd, ...c.args.args.slice(-2)]);
    expect(calls).toEqual([
      [HOME, '/usr', ''],
      ['/usr', '/etc', HOME],
      ['/etc', '/missing', '/usr'],
      ['/etc', '-', '/usr'],
    ]);
    expect(t.fresh()).toBe('cd -\r\n/usr\r\n\x1b[36m/usr\x1b[0m \x1b[32m$\x1b[0m ');
    // Back again: the folder before is now /etc.
    fake.setAnswer('run_command', { stdout: '/etc\n', stderr: '', exit_code: 0 });
    await run(t, 'cd -');
    expect(fake.callsOf('run_command').at(-1).args.args.slice(-2)).toEqual(['-', '/etc']);
  });

  test('cd: a folder whose name holds " and $ shows in the prompt as it is', async () => {
    fake.setAnswer('run_command', { stdout: '/home/ann/say "hi" $USER\n', stderr: '', exit_code: 0 });
    const t = await mountTerminal();
    t.fresh();
    await run(t, 'cd say "hi" $USER');
    expect(t.fresh()).toBe(`cd say "hi" $USER\r\n\x1b[36m~/say "hi" $USER\x1b[0m \x1b[32m$\x1b[0m `);
  });

  test('cd: a missing folder writes the red error and keeps the folder; a rejection says why', async () => {
    fake.setAnswer('run_command', { stdout: '', stderr: "sh: 1: cd: can't cd to /missing\n", exit_code: 2 });
    const t = await mountTerminal();
    t.fresh();
    await run(t, 'cd /missing');
    expect(t.fresh()).toBe(`cd /missing\r\n${red('cd: no such directory: /missing')}\r\n${PROMPT}`);

    fake.setAnswer('run_command', { __error: 'Failed to execute /bin/sh: Permission denied (os error 13)' });
    await run(t, 'cd /elsewhere');
    expect(t.fresh()).toBe(
      `cd /elsewhere\r\n${red('cd: Failed to execute /bin/sh: Permission denied (os error 13)')}\r\n${PROMPT}`,
    );
    await run(t, 'ls');
    expect(fake.callsOf('run_command_stream')[0].args.cwd).toBe(HOME);
  });

  test('"clear" with spaces clears; "cd<tab>dir" is a shell line', async () => {
    const t = await mountTerminal();
    t.fresh();
    await run(t, '  clear ');
    expect(t.fresh()).toBe(`  clear \r\n${CLEAR_SCREEN}${PROMPT}`);
    await run(t, 'cd\tsrc');
    expect(fake.callsOf('run_command')).toHaveLength(0);
    expect(fake.callsOf('run_command_stream')[0].args.args.at(-1)).toBe('cd\tsrc');
  });

  test('the clear button clears and keeps the line', async () => {
    const t = await mountTerminal();
    await t.type('ech');
    t.fresh();
    await wrapper.find('[data-test=terminal-clear]').trigger('click');
    expect(t.fresh()).toBe(`${CLEAR_SCREEN}${PROMPT}ech`);
  });

  test('events of processes started on an earlier visit are not shown on this one', async () => {
    const first = await mountTerminal();
    await run(first, 'sleep 10; echo old');
    wrapper.unmount();
    wrapper = null;
    expect(first.term.disposed).toBe(true);
    expect(['shell:source', 'shell:stdout', 'shell:stderr', 'shell:exit'].map((n) => fake.listenerCount(n))).toEqual([
      0, 0, 0, 0,
    ]);

    const second = await mountTerminal();
    second.fresh();
    fake.emit('shell:source', 4242);
    fake.emit('shell:stdout', 'old\n');
    fake.emit('shell:stderr', 'old error\n');
    fake.emit('shell:exit', 3);
    expect(second.fresh()).toBe('');

    // Its own commands still stream.
    fake.setAnswer('run_command_stream', 5151);
    await run(second, 'echo new');
    second.fresh();
    fake.emit('shell:source', 5151);
    fake.emit('shell:stdout', 'new\n');
    fake.emit('shell:exit', 0);
    expect(second.fresh()).toBe(`new\r\n${PROMPT}`);
  });

  test("an earlier visit's process ending during this visit's run neither shows nor ends it", async () => {
    fake.setAnswer('run_command_stream', 5151);
    const t = await mountTerminal();
    await run(t, 'make');
    t.fresh();
    // Interleaved: the old process (4242) prints and ends while this visit's runs.
    fake.emit('shell:source', 5151);
    fake.emit('shell:stdout', 'building\n');
    fake.emit('shell:source', 4242);
    fake.emit('shell:stdout', 'old\n');
    fake.emit('shell:exit', 5);
    fake.emit('shell:source', 5151);
    fake.emit('shell:stdout', 'done\n');
    expect(t.fresh()).toBe('building\r\ndone\r\n');
    fake.emit('shell:exit', 0);
    expect(t.fresh()).toBe(`${PROMPT}`);
  });

  test('events that come before the reply with the process id are shown once it is known', async () => {
    fake.setAnswer('run_command_stream', 5151);
    const t = await mountTerminal();
    await t.type('echo early');
    t.fresh();
    const running = t.term.dataHandler('\r');
    // The reply has not come yet.
    fake.emit('shell:source', 4242);
    fake.emit('shell:stdout', 'other\n');
    fake.emit('shell:source', 5151);
    fake.emit('shell:stdout', 'early\n');
    fake.emit('shell:exit', 0);
    await running;
    await flushPromises();
    expect(t.fresh()).toBe(`\r\nearly\r\n${PROMPT}`);
  });

  // The menu bar appearing above the page right after it opened once left the emulator a
  // row taller than its box, the prompt's row cut by the window's edge: the size change
  // came while the page still waited for its event subscriptions.
  test('the rows follow the container from the moment the emulator opens until the page leaves', async () => {
    sizeWatches.length = 0;
    const { term } = await mountTerminal();
    const fit = term.addons[0];
    expect(sizeWatches).toHaveLength(1);
    // Watched before the page subscribed to the command output.
    expect(sizeWatches[0].observed).toEqual([[term.element, 0]]);
    const fits = fit.fits;
    sizeWatches[0].callback([]);
    sizeWatches[0].callback([]);
    expect(fit.fits).toBe(fits + 2);
    wrapper.unmount();
    wrapper = null;
    expect(sizeWatches[0].disconnected).toBe(true);
  });

  test('without a home folder the page shows only its toolbar', async () => {
    fake.setAnswer('get_home_dir', { __error: 'Could not determine home directory' });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountTerminal().catch(() => {});
    errors.mockRestore();
    expect(terminals).toHaveLength(0);
    expect(fake.listenerCount('shell:exit')).toBe(0);
    await wrapper.find('[data-test=terminal-clear]').trigger('click');
  });
});
