import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';
import { i18n } from '../../i18n/index.js';
import { vuetify } from '../../tenant/plugins/vuetify.js';
import UpdateBanner from './UpdateBanner.vue';
import { installPendingUpdate, resetUpdaterForTests, runManualUpdateCheck, runUpdateCheck } from '../updater.js';
import { CHECK_INTERVAL, FIRST_CHECK_DELAY } from '../composables/useAutoUpdater.js';
import { MANUAL_DOWNLOAD_URL } from '../siteAddresses.js';

// The host's updater as the page sees it: `offered` is what the next check answers;
// `install` plays the download events it is given and then resolves or rejects.
function fakeUpdater(fake) {
  const u = {
    offered: null,
    checks: 0,
    events: [],
    installError: null,
    relaunches: 0,
    gate: null,
  };
  const host = window.__VEMO_HOST__;
  host.updater = {
    check: async () => {
      u.checks += 1;
      if (u.offered instanceof Error) throw u.offered;
      if (!u.offered) return null;
      const version = u.offered;
      return {
        version,
        body: `notes ${version}`,
        downloadAndInstall: async (onEvent) => {
          for (const e of u.events) onEvent(e);
          if (u.gate) await u.gate;
          if (u.installError) throw u.installError;
          onEvent({ event: 'Finished' });
        },
      };
    },
  };
  host.process = {
    relaunch: async () => {
      u.relaunches += 1;
    },
  };
  u.fake = fake;
  return u;
}

let wrapper;
let fake;
let updater;
beforeEach(() => {
  vi.useFakeTimers();
  resetUpdaterForTests();
  fake = installFakeHost(window);
  updater = fakeUpdater(fake);
});
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  removeFakeHost(window);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function mountBanner() {
  wrapper = mount(UpdateBanner, { attachTo: document.body, global: { plugins: [vuetify, i18n] } });
  return wrapper;
}
const text = (sel) => {
  const el = wrapper.find(`[data-test=${sel}]`);
  return el.exists() ? el.text() : null;
};
const buttons = () =>
  ['update-close', 'update-now', 'update-download'].filter((b) => wrapper.find(`[data-test=${b}]`).exists());

test('an offered update shows 5 s after mounting; closed, it comes back at the 6-hour check', async () => {
  updater.offered = '0.6.0';
  mountBanner();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY - 1);
  expect(updater.checks).toBe(0);
  expect(text('update-card')).toBeNull();
  await vi.advanceTimersByTimeAsync(1);
  expect(text('update-title')).toBe('Update available');
  expect(text('update-detail')).toBe('Version 0.6.0 · VEMO');
  expect(buttons()).toEqual(['update-close', 'update-now', 'update-download']);

  await wrapper.find('[data-test=update-close]').trigger('click');
  await flushPromises();
  expect(text('update-card')).toBeNull();
  await vi.advanceTimersByTimeAsync(CHECK_INTERVAL - FIRST_CHECK_DELAY - 1);
  expect(text('update-card')).toBeNull();
  await vi.advanceTimersByTimeAsync(1);
  expect(updater.checks).toBe(2);
  expect(text('update-title')).toBe('Update available');
});

test('no update offered, or a failing check: the card stays hidden', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  mountBanner();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
  expect(text('update-card')).toBeNull();
  updater.offered = new Error('offline');
  await vi.advanceTimersByTimeAsync(CHECK_INTERVAL);
  expect(text('update-card')).toBeNull();
  expect(console.error).toHaveBeenCalledWith('[updater] Check failed:', expect.any(Error));
});

test.each([
  [
    'known size',
    [
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 500 } },
    ],
    'Downloading… 50%',
    '50%',
  ],
  [
    'below one percent',
    [
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 4 } },
    ],
    'Preparing…',
    '4%',
  ],
  [
    'unknown size',
    [
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 500 } },
    ],
    'Preparing…',
    '4%',
  ],
])('installing with a %s shows "%s"', async (_name, events, detail, rail) => {
  updater.offered = '0.6.0';
  updater.events = events;
  let release;
  updater.gate = new Promise((r) => (release = r));
  mountBanner();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
  await wrapper.find('[data-test=update-now]').trigger('click');
  await flushPromises();
  expect(text('update-title')).toBe('Installing…');
  expect(text('update-detail')).toBe(detail);
  expect(buttons()).toEqual([]);
  expect(wrapper.find('[data-test=update-rail]').attributes('style')).toContain(`width: ${rail}`);
  release();
  await flushPromises();
  expect(text('update-detail')).toBe('Downloading… 100%');
  expect(updater.relaunches).toBe(1);
});

test('an install that ends without a restart shows the failure with only "Download", which opens the package', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  updater.offered = '0.6.0';
  updater.installError = new Error('signature mismatch');
  mountBanner();
  await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
  await wrapper.find('[data-test=update-now]').trigger('click');
  await flushPromises();
  expect(text('update-title')).toBe('Update available');
  expect(text('update-detail')).toBe("Auto-update didn't finish, download it manually.");
  expect(buttons()).toEqual(['update-close', 'update-download']);
  expect(console.error).toHaveBeenCalledWith('[auto-updater] Install failed:', expect.any(Error));
  await wrapper.find('[data-test=update-download]').trigger('click');
  await flushPromises();
  expect(fake.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual([MANUAL_DOWNLOAD_URL]);
  expect(updater.relaunches).toBe(0);
});

test('a check from the menu shows a found update at once, otherwise a short "up to date" note', async () => {
  mountBanner();
  await runManualUpdateCheck();
  await flushPromises();
  expect(text('update-note')).toBe("You're up to date");
  expect(text('update-card')).toBeNull();
  await vi.advanceTimersByTimeAsync(4000);
  expect(text('update-note')).toBeNull();
  updater.offered = '0.7.1';
  await runManualUpdateCheck();
  await flushPromises();
  expect(text('update-detail')).toBe('Version 0.7.1 · VEMO');
  expect(text('update-note')).toBeNull();
});

const OFFLINE_NOTE =
  "Couldn't check for updates: the update server can't be reached. Check your internet connection, then try again.";
const SERVER_NOTE = "Couldn't check for updates: the update server didn't give a usable answer. Try again later.";
test.each([
  [
    'a server that refuses the connection',
    "cannot fetch https://127.0.0.1:9/latest.json: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
    OFFLINE_NOTE,
  ],
  [
    'a name that does not resolve',
    'cannot fetch https://u.example/latest.json: Could not resolve host: u.example',
    OFFLINE_NOTE,
  ],
  [
    'no answer in time',
    'cannot fetch https://u.example/latest.json: Connection timed out after 10001 milliseconds',
    OFFLINE_NOTE,
  ],
  [
    'a manifest that answers 404',
    'cannot fetch https://127.0.0.1:4443/latest.json: The requested URL returned error: 404',
    SERVER_NOTE,
  ],
  [
    'a certificate the program does not trust',
    'cannot fetch https://u.example/latest.json: SSL certificate problem: self-signed certificate',
    SERVER_NOTE,
  ],
  ['a manifest without a version', 'the update manifest has no version', SERVER_NOTE],
  ['anything else', 'no update endpoint is configured', "Couldn't check for updates. Try again later."],
])(
  'a check from the menu that fails (%s) says so in words a user can act on, never "up to date"',
  async (_name, reason, note) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mountBanner();
    const error = new Error(reason);
    updater.offered = error;
    const result = await runManualUpdateCheck();
    await flushPromises();
    expect(result).toMatchObject({ available: false, failed: true, reason });
    expect(text('update-note')).toBe(note);
    expect(text('update-card')).toBeNull();
    // The host's own text goes to the log.
    expect(console.error).toHaveBeenCalledWith('[updater] Check failed:', error);
    await vi.advanceTimersByTimeAsync(8000);
    expect(text('update-note')).toBeNull();
    // The scheduled check keeps its quiet answer.
    expect(await runUpdateCheck()).toEqual({ available: false, version: null, notes: null });
  },
);

test('outside the desktop host nothing is asked and nothing is scheduled', async () => {
  removeFakeHost(window);
  const timers = vi.getTimerCount();
  expect(await runUpdateCheck()).toEqual({ available: false, version: null, notes: null });
  mountBanner();
  expect(vi.getTimerCount()).toBe(timers);
  await vi.advanceTimersByTimeAsync(CHECK_INTERVAL);
  expect(text('update-card')).toBeNull();
});

test('installPendingUpdate without a found update fails with the reason', async () => {
  await expect(installPendingUpdate()).rejects.toThrow('No pending update \u2014 call check() first');
});
