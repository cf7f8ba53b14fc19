// The agent-browser tab and its session dialog against a scripted workspace (the API client),
// the fake desktop host, a fake realtime client and a stand-in driver run.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('@/tenant/http/apiClient.js', () => ({
  default: { get: vi.fn(), post: vi.fn(), delete: vi.fn() },
}));
vi.mock('./agentDriver.js', async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, runDesktopDriver: vi.fn() };
});

import apiClient from '@/tenant/http/apiClient.js';
import { i18n } from '@/i18n/index.js';
import { installFakeHost, removeFakeHost } from '@/host/fakeHost.js';
import { useTenantStore } from '@/tenant/stores/tenant.js';
import { agentDriverState, initialDriverState, runDesktopDriver } from './agentDriver.js';
import BrowserTabIndex from './BrowserTabIndex.vue';
import { budgetOf, chatMessages, defaultToggles } from './sessionModel.js';

const CATALOGUE = [
  { key: 'web_search', icon: 'mdi-magnify', needs_desktop: false, default_on: true },
  { key: 'web_read', icon: 'mdi-web', needs_desktop: false, default_on: true },
  { key: 'browser_drive', icon: 'mdi-monitor', needs_desktop: true, default_on: false },
  { key: 'create_document', icon: 'mdi-file-document-outline', needs_desktop: false, default_on: true },
  { key: 'send_email', icon: 'mdi-email-outline', needs_desktop: false, default_on: false },
  { key: 'create_job', icon: 'mdi-briefcase-outline', needs_desktop: true, default_on: false },
];

let server;
let fake;
let wrapper;
let channel;

function scriptServer(overrides = {}) {
  server = {
    sessions: [],
    detail: (id) => ({ success: true, data: { id, task: `task ${id}`, status: 'running', step_log: [] } }),
    plan: () => Promise.resolve({ data: { success: true, summary: 'Plan', tools: [] } }),
    created: { success: true, data: { id: 77, task: 'Find flights on cheap.example/deals', status: 'queued' } },
    ...overrides,
  };
  apiClient.get.mockImplementation((path) => {
    if (path === '/agent-browser/tool-catalogue') {
      return Promise.resolve({ data: { data: server.catalogue || CATALOGUE } });
    }
    if (path === '/agent-browser/sessions') return Promise.resolve({ data: { data: server.sessions } });
    if (path === '/agent-browser/history') return Promise.resolve({ data: { success: true, data: [] } });
    const hit = /^\/agent-browser\/sessions\/([^/]+)(\/.*)?$/.exec(path);
    if (hit && hit[2] === '/screencast-url') {
      return Promise.resolve({ data: { success: true, url: `ws://127.0.0.1:9/cast/${hit[1]}` } });
    }
    if (hit) return Promise.resolve({ data: server.detail(hit[1]) });
    return Promise.reject(new Error(`unexpected GET ${path}`));
  });
  apiClient.post.mockImplementation((path, payload) => {
    if (path === '/agent-browser/plan') return server.plan(payload);
    if (path === '/agent-browser/sessions') return Promise.resolve({ data: server.created });
    return Promise.resolve({ data: { success: true } });
  });
  apiClient.delete.mockResolvedValue({ data: { success: true } });
}

const posts = (path) => apiClient.post.mock.calls.filter((c) => c[0] === path).map((c) => c[1]);
const gets = (path) => apiClient.get.mock.calls.filter((c) => c[0] === path);
const $ = (selector) => document.body.querySelector(selector);
const $$ = (selector) => [...document.body.querySelectorAll(selector)];

class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 1;
    this.sent = [];
    FakeSocket.all.push(this);
  }
  send(data) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
}

function fakeEcho() {
  const handlers = new Map();
  channel = { name: null, handlers };
  window.Echo = {
    private(name) {
      channel.name = name;
      return {
        listen(event, cb) {
          handlers.set(event, cb);
          return this;
        },
        stopListening(event) {
          handlers.delete(event);
          return this;
        },
      };
    },
  };
}

function emit(event) {
  channel.handlers.get('.agent_browser.session')(event);
}

function resetDriverState() {
  Object.assign(agentDriverState, initialDriverState());
}

// A run that behaves like the loop towards the screen: it owns the views until a stop.
let runEnded;
// Set to end the run as done, as the loop does when the server says the task is finished.
let runFinishes;
// How the run says it ended (its outcome), or an Error it rejects with.
let runOutcome;
function fakeRun() {
  runEnded = false;
  runFinishes = false;
  runOutcome = { status: 'done', blocked: false, summary: null };
  runDesktopDriver.mockImplementation(async (id, options) => {
    agentDriverState.tabs = [{ id: '0', url: options.startUrl, title: '' }];
    agentDriverState.drivenSessionId = id;
    agentDriverState.stopRequested = false;
    agentDriverState.running = true;
    try {
      while (!agentDriverState.stopRequested && !runFinishes) await new Promise((r) => setTimeout(r, 5));
      if (!runFinishes) return { done: false, outcome: null };
      if (runOutcome instanceof Error) throw runOutcome;
      return { done: runOutcome.status === 'done', outcome: runOutcome };
    } finally {
      agentDriverState.running = false;
      runEnded = true;
    }
  });
}

async function mountTab({ desktop = false, tabData = {} } = {}) {
  if (desktop) fake = installFakeHost(window);
  wrapper = mount(BrowserTabIndex, {
    props: { tabData },
    global: { plugins: [i18n] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

async function click(el) {
  el.click();
  await flushPromises();
}

async function typeTask(text) {
  const field = wrapper.find('[data-test="task"]');
  await field.setValue(text);
}

beforeEach(() => {
  setActivePinia(createPinia());
  useTenantStore().$patch({ tenant: { id: 'acme.test' } });
  apiClient.get.mockReset();
  apiClient.post.mockReset();
  apiClient.delete.mockReset();
  scriptServer();
  resetDriverState();
  fakeEcho();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('requestAnimationFrame', (cb) => {
    cb();
    return 1;
  });
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  runDesktopDriver.mockReset();
  fakeRun();
});

afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  removeFakeHost(window);
  fake = null;
  delete window.Echo;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('planning while the user types', () => {
  test('waits 700 ms after the last change and needs five characters', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountTab();
    await typeTask('abcd');
    await vi.advanceTimersByTimeAsync(2000);
    expect(posts('/agent-browser/plan')).toEqual([]);
    expect(wrapper.find('[data-test="plan"]').exists()).toBe(false);

    await typeTask(' abcd ');
    await vi.advanceTimersByTimeAsync(2000);
    expect(posts('/agent-browser/plan')).toEqual([]);

    await typeTask('abcde');
    await vi.advanceTimersByTimeAsync(400);
    await typeTask('abcdef');
    await vi.advanceTimersByTimeAsync(699);
    expect(posts('/agent-browser/plan')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await flushPromises();
    expect(posts('/agent-browser/plan')).toEqual([{ task: 'abcdef' }]);
    expect(wrapper.find('[data-test="plan-summary"]').text()).toBe('Plan');
  });

  test('a successful start leaves no plan card; unnamed tools read as words', async () => {
    scriptServer({
      catalogue: [
        ...CATALOGUE,
        { key: 'local_files', icon: 'mdi-folder', needs_desktop: false, default_on: true },
        { key: 'email', icon: 'mdi-email', needs_desktop: false, default_on: true },
      ],
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountTab();
    await typeTask('write the report');
    await vi.advanceTimersByTimeAsync(700);
    await flushPromises();
    const label = (key) => wrapper.find(`[data-tool="${key}"]`).text();
    expect([label('local_files'), label('email')]).toEqual(['Local files', 'Email']);
    expect(label('send_email')).toBe(i18n.global.t('ext_browser_tab.tool.send_email'));
    await wrapper.find('[data-test="start"]').trigger('click');
    await flushPromises();
    expect(posts('/agent-browser/sessions')).toHaveLength(1);
    expect(wrapper.find('[data-test="task"]').element.value).toBe('');
    expect(wrapper.find('[data-test="plan"]').exists()).toBe(false);
  });

  test('a start that fails says why, keeps the task and the plan, and hands the keyboard back', async () => {
    const network = Object.assign(new Error('Network Error'), { code: 'ERR_NETWORK' });
    const http500 = Object.assign(new Error('Request failed with status code 500'), {
      response: { status: 500, data: { message: 'Server Error' } },
    });
    const bare503 = Object.assign(new Error('Request failed with status code 503'), { response: { status: 503 } });
    const t = (key, values) => i18n.global.t(`ext_browser_tab.${key}`, values);
    const cases = [
      ['no answer', () => Promise.reject(network), t('startFailed')],
      ['an error reply', () => Promise.reject(http500), t('startFailedReason', { reason: 'Server Error' })],
      ['a bare error status', () => Promise.reject(bare503), t('startFailedReason', { reason: 'HTTP 503' })],
      [
        'a refusal',
        () => Promise.resolve({ data: { success: false, error: 'Session limit reached' } }),
        t('startFailedReason', { reason: 'Session limit reached' }),
      ],
      ['a refusal without words', () => Promise.resolve({ data: { success: false } }), t('startFailed')],
    ];
    for (const [name, reply, wanted] of cases) {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      await mountTab();
      await typeTask('Summarise the news of today');
      await vi.advanceTimersByTimeAsync(700);
      await flushPromises();
      vi.useRealTimers();
      apiClient.post.mockImplementation((path, payload) =>
        path === '/agent-browser/sessions' ? reply() : server.plan(payload),
      );
      const start = wrapper.find('[data-test="start"]');
      start.element.focus();
      await start.trigger('click');
      await flushPromises();
      expect(wrapper.find('[data-test="start-error"]').exists(), name).toBe(true);
      expect(wrapper.find('[data-test="start-error"]').text(), name).toBe(wanted);
      expect(wrapper.find('[data-test="start-error"]').attributes('role')).toBe('alert');
      expect(wrapper.find('[data-test="task"]').element.value, name).toBe('Summarise the news of today');
      expect(wrapper.find('[data-test="plan-summary"]').text(), name).toBe('Plan');
      expect(wrapper.find('[data-test="start"]').element.disabled, name).toBe(false);
      expect($('[data-test="session-dialog"]'), name).toBeNull();
      expect(document.activeElement, name).toBe(wrapper.find('[data-test="start"]').element);

      // A change of the task leaves the failure behind; the next start tries again.
      await typeTask('Summarise the news of today!');
      expect(wrapper.find('[data-test="start-error"]').exists(), name).toBe(false);
      wrapper.unmount();
      wrapper = null;
      scriptServer();
    }
  });

  test('a reply that comes after a newer request is ignored', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const replies = [];
    scriptServer({ plan: () => new Promise((resolve) => replies.push(resolve)) });
    await mountTab();
    await typeTask('first task');
    await vi.advanceTimersByTimeAsync(700);
    await typeTask('second task');
    await vi.advanceTimersByTimeAsync(700);
    expect(replies).toHaveLength(2);
    replies[1]({ data: { success: true, summary: 'second plan', tools: ['send_email'] } });
    await flushPromises();
    replies[0]({ data: { success: true, summary: 'first plan', tools: ['create_document'] } });
    await flushPromises();
    expect(wrapper.find('[data-test="plan-summary"]').text()).toBe('second plan');
    const checked = wrapper.findAll('[data-tool] input').filter((i) => i.element.checked);
    expect(checked.map((i) => i.element.closest('[data-tool]').dataset.tool)).toEqual(['send_email']);

    // Falling below five characters drops the plan; a late reply does not bring it back.
    await typeTask('third task');
    await vi.advanceTimersByTimeAsync(700);
    await typeTask('abc');
    replies[2]({ data: { success: true, summary: 'third plan', tools: [] } });
    await flushPromises();
    expect(wrapper.find('[data-test="plan-summary"]').exists()).toBe(false);
  });

  test('a failed plan request gives the fallback plan and keeps the toggles', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    scriptServer({ plan: () => Promise.reject(new Error('offline')) });
    await mountTab();
    await typeTask('compare monitors');
    await vi.advanceTimersByTimeAsync(700);
    await flushPromises();
    expect(wrapper.find('[data-test="plan-summary"]').text()).toBe(i18n.global.t('ext_browser_tab.planFallback'));
    const checked = wrapper.findAll('[data-tool] input').filter((i) => i.element.checked);
    expect(checked.map((i) => i.element.closest('[data-tool]').dataset.tool)).toEqual(['create_document']);
    expect(wrapper.find('[data-test="start"]').element.disabled).toBe(false);
  });
});

describe('tool toggles', () => {
  test.each([
    [
      'desktop client',
      true,
      {
        web_search: false,
        web_read: false,
        browser_drive: true,
        create_document: true,
        send_email: false,
        create_job: true,
      },
      ['create_document', 'send_email', 'create_job'],
    ],
    [
      'browser',
      false,
      {
        web_search: true,
        web_read: true,
        browser_drive: false,
        create_document: true,
        send_email: false,
        create_job: false,
      },
      ['create_document', 'send_email'],
    ],
  ])('in the %s', async (_, desktop, toggles, shown) => {
    expect(defaultToggles(CATALOGUE, desktop)).toEqual(toggles);
    scriptServer({ plan: () => Promise.resolve({ data: { success: true, summary: 'p', tools: ['send_email'] } }) });
    await mountTab({ desktop });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await typeTask('send the report');
    await vi.advanceTimersByTimeAsync(700);
    await flushPromises();
    expect(wrapper.findAll('[data-tool]').map((el) => el.attributes('data-tool'))).toEqual(shown);
    // The plan switches the visible tools; the hidden three keep their defaults.
    vi.useRealTimers();
    apiClient.post.mockClear();
    await wrapper.find('[data-test="start"]').trigger('click');
    await flushPromises();
    const sent = posts('/agent-browser/sessions')[0];
    const expected = ['web_search', 'web_read', 'browser_drive'].filter((k) => toggles[k]).concat('send_email');
    expect(sent.enabled_tools.sort()).toEqual(expected.sort());
    expect(sent.env).toBe(desktop ? 'desktop' : 'web');
  });

  test('in a browser a start that needs the desktop shows the download prompt and sends nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    scriptServer({ plan: () => Promise.resolve({ data: { success: true, summary: 'p', tools: ['create_invoice'] } }) });
    CATALOGUE.push({ key: 'create_invoice', icon: 'mdi-receipt-text-outline', needs_desktop: true, default_on: true });
    try {
      await mountTab();
      await typeTask('bill the customer');
      await vi.advanceTimersByTimeAsync(700);
      await flushPromises();
      await wrapper.find('[data-test="start"]').trigger('click');
      await flushPromises();
      expect(posts('/agent-browser/sessions')).toEqual([]);
      expect($('[data-test="download-prompt"]')).not.toBeNull();
      expect($('[data-test="download-soon"]')).not.toBeNull();
    } finally {
      CATALOGUE.pop();
    }
  });
});

describe('desktop runs', () => {
  async function startDesktopSession() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountTab({ desktop: true });
    await typeTask('Find flights on cheap.example/deals');
    await vi.advanceTimersByTimeAsync(700);
    await flushPromises();
    vi.useRealTimers();
    await wrapper.find('[data-test="start"]').trigger('click');
    await flushPromises();
    await new Promise((r) => setTimeout(r, 10));
    await flushPromises();
  }

  test('a start with a desktop tool runs the loop from the address in the task', async () => {
    await startDesktopSession();
    expect(runDesktopDriver).toHaveBeenCalledTimes(1);
    const [id, options] = runDesktopDriver.mock.calls[0];
    expect(id).toBe(77);
    expect(options.startUrl).toBe('https://cheap.example/deals');
    expect(typeof options.getBounds).toBe('function');
    expect(agentDriverState.drivenSessionId).toBe(77);
    expect($('[data-test="session-dialog"]')).not.toBeNull();
    expect($('[data-test="control"]')).not.toBeNull();
  });

  test('cancelling the driven session stops the loop, closes the views and tells the server', async () => {
    await startDesktopSession();
    fake.calls.length = 0;
    await click($('[data-test="cancel"]'));
    // The confirmation is drawn by the page: the native views step aside while it shows.
    expect(fake.callsOf('agent_browser_set_visible').map((c) => c.args.visible)).toEqual([false]);
    expect(fake.callsOf('agent_browser_shield').map((c) => c.args.show)).toEqual([false]);
    agentDriverState.handoverReason = 'Solve the puzzle';
    agentDriverState.held = true;
    await flushPromises();
    await click($('[data-test="cancel-confirm-action"]'));
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    expect(agentDriverState.stopRequested).toBe(true);
    expect(runEnded).toBe(true);
    expect(agentDriverState.drivenSessionId).toBe(null);
    expect(agentDriverState.handoverReason).toBe(null);
    expect(agentDriverState.held).toBe(false);
    expect(fake.callsOf('close_all_agent_browser').length).toBeGreaterThan(0);
    expect(fake.callsOf('agent_browser_shield').at(-1).args.show).toBe(false);
    expect(posts('/agent-browser/sessions/77/control')).toEqual([{ action: 'cancel' }]);
    expect($('[data-status="cancelled"]')).not.toBeNull();
    // Nothing shows the views again once the session has ended.
    expect(fake.callsOf('agent_browser_set_active')).toEqual([]);
    expect($('[data-test="handover"]')).toBeNull();
  });

  test('take control lowers the shield and hand back raises it', async () => {
    await startDesktopSession();
    fake.calls.length = 0;
    await click($('[data-test="control"]'));
    expect(agentDriverState.userInControl).toBe(true);
    expect(fake.callsOf('agent_browser_shield').map((c) => c.args.show)).toEqual([false]);
    expect($('[data-test="control-banner"]').textContent.trim()).toBe(i18n.global.t('ext_browser_tab.youControlling'));
    await click($('[data-test="control"]'));
    expect(agentDriverState.userInControl).toBe(false);
    expect(fake.callsOf('agent_browser_shield').map((c) => c.args.show)).toEqual([false, true]);
    expect($('[data-test="control-banner"]').textContent.trim()).toBe(
      i18n.global.t('ext_browser_tab.agentControlling'),
    );
  });

  test('the handover card gives the user control; its close mark leaves the loop held', async () => {
    await startDesktopSession();
    agentDriverState.handoverReason = 'Log in first';
    agentDriverState.held = true;
    await flushPromises();
    expect($('[data-test="handover"]').textContent).toContain('Log in first');
    await click($('[data-test="handover-close"]'));
    expect(agentDriverState.held).toBe(true);
    expect($('[data-test="handover"]')).toBeNull();

    agentDriverState.handoverReason = 'Solve the puzzle';
    await flushPromises();
    await click($('[data-test="handover-take"]'));
    expect(agentDriverState.held).toBe(false);
    expect(agentDriverState.userInControl).toBe(true);
    expect(fake.callsOf('agent_browser_shield').at(-1).args.show).toBe(false);
  });

  test('steer texts are appended to the pending steer, one line each', async () => {
    await startDesktopSession();
    const input = $('[data-test="steer-input"]');
    for (const text of ['  use the 25th ', 'take the cheapest']) {
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await flushPromises();
      await click($('[data-test="steer-send"]'));
    }
    expect(agentDriverState.pendingSteer).toBe('use the 25th\ntake the cheapest');
    expect(input.value).toBe('');
    expect($('[data-test="steer-send"]').disabled).toBe(true);
  });

  test('a driven run that ends shows how the session stands, with no control over a page', async () => {
    await startDesktopSession();
    expect($('[data-test="control"]')).not.toBeNull();
    fake.calls.length = 0;
    runFinishes = true;
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    expect($('[data-test="session-dialog"] [data-status]').dataset.status).toBe('done');
    expect($('[data-test="control"]')).toBeNull();
    expect($('[data-test="control-banner"]')).toBeNull();
    expect($('[data-view="done"]')).not.toBeNull();
    expect(fake.callsOf('agent_browser_shield').at(-1).args.show).toBe(false);
    expect(fake.callsOf('agent_browser_set_visible').at(-1).args.visible).toBe(false);
  });

  test("a run that ends shows what the loop's last answer said until the server's status comes", async () => {
    const hint = i18n.global.t('ext_browser_tab.blockedHint');
    const failed = i18n.global.t('ext_browser_tab.failed');
    const cases = [
      [
        'done with a summary',
        { status: 'done', blocked: false, summary: 'Found 3 flights' },
        'done',
        ['Found 3 flights'],
      ],
      [
        'blocked',
        { status: 'done', blocked: true, summary: 'Stopped at the captcha' },
        'blocked',
        ['Stopped at the captcha', hint],
      ],
      [
        'out of steps',
        { status: 'failed', blocked: false, summary: 'planning request failed' },
        'failed',
        ['planning request failed'],
      ],
      ['out of steps, no error', { status: 'failed', blocked: false, summary: null }, 'failed', [failed]],
      ['a rejected view', new Error('too many agent tabs'), 'failed', ['too many agent tabs']],
    ];
    for (const [name, outcome, view, texts] of cases) {
      await startDesktopSession();
      runOutcome = outcome;
      runFinishes = true;
      await new Promise((r) => setTimeout(r, 20));
      await flushPromises();
      const shown = $('[data-test="session-dialog"] [data-view]');
      expect(shown && shown.dataset.view, name).toBe(view);
      const paragraphs = [...shown.querySelectorAll('p')].map((p) => p.textContent.trim());
      expect(paragraphs, name).toEqual(texts);

      // The server's own status replaces it.
      emit({ session_id: 77, kind: 'status', data: { status: 'failed', summary: 'Server says no' } });
      await flushPromises();
      expect($('[data-test="session-dialog"] [data-view]').dataset.view, name).toBe('failed');
      wrapper.unmount();
      wrapper = null;
      removeFakeHost(window);
      resetDriverState();
      fakeRun();
      runOutcome = outcome;
    }
  });

  test("a status the server sent before the run's end stays", async () => {
    await startDesktopSession();
    emit({ session_id: 77, kind: 'status', data: { status: 'done', summary: 'Server summary' } });
    await flushPromises();
    runOutcome = { status: 'failed', blocked: false, summary: 'planning request failed' };
    runFinishes = true;
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    const shown = $('[data-test="session-dialog"] [data-view]');
    expect(shown.dataset.view).toBe('done');
    expect(shown.textContent).toContain('Server summary');
  });

  test.each([
    ["the loop's last answer", () => (runFinishes = true), 'done'],
    [
      'a detail fetched again',
      async () => {
        server.detail = (id) => ({ success: true, data: { id, task: 'x', status: 'failed', step_log: [{}, {}] } });
        await click($('[data-test="minimise"]'));
        await click($('[data-dock="77"]'));
      },
      'failed',
    ],
  ])('a session that ends through %s shows it in the active sessions too', async (_how, end, status) => {
    server.sessions = [{ id: 77, task: 'Find flights on cheap.example/deals', status: 'running', step_log: [] }];
    await startDesktopSession();
    const badge = () => $('[data-session="77"] [data-status]').dataset.status;
    expect(badge()).toBe('running');
    await end();
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    expect($('[data-test="session-dialog"] [data-status]').dataset.status).toBe(status);
    expect(badge()).toBe(status);
    // A list loaded later from a server that still says running does not undo it.
    await click($('[data-test="view-all"]'));
    await click($('[data-test="history-close"]'));
    await wrapper.vm.$nextTick();
    expect(badge()).toBe(status);
  });

  test('the agent views leave the dock of minimised sessions free', async () => {
    const boxes = {
      'view-area': { left: 100, top: 50, width: 800, height: 600 },
      dock: { left: 12, top: 600, width: 1000, height: 40 },
    };
    const spy = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function box() {
      const b = boxes[this.dataset && this.dataset.test] || { left: 0, top: 0, width: 0, height: 0 };
      return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height };
    });
    await startDesktopSession();
    await click($('[data-test="minimise"]'));
    window.dispatchEvent(new CustomEvent('agent-browser:open-session', { detail: { id: 12 } }));
    await flushPromises();
    await click($('[data-test="minimise"]'));
    expect([...document.querySelectorAll('[data-dock]')].map((el) => el.dataset.dock)).toEqual(['77', '12']);
    fake.calls.length = 0;
    await click($('[data-dock="77"]'));
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    expect($('[data-dock="12"]')).not.toBeNull();
    const placed = ['agent_browser_set_active', 'agent_browser_set_bounds', 'agent_browser_shield'].map((name) => {
      const { x, y, width, height } = fake.callsOf(name).at(-1).args;
      return [name, x, y, width, height];
    });
    expect(placed).toEqual([
      ['agent_browser_set_active', 100, 50, 800, 542],
      ['agent_browser_set_bounds', 100, 50, 800, 542],
      ['agent_browser_shield', 100, 50, 800, 542],
    ]);
    spy.mockRestore();
  });

  test('closing a docked session chip stops its loop and closes the views', async () => {
    await startDesktopSession();
    await click($('[data-test="minimise"]'));
    expect($('[data-test="session-dialog"]')).toBeNull();
    expect($('[data-dock="77"]')).not.toBeNull();
    expect(fake.callsOf('agent_browser_set_visible').at(-1).args.visible).toBe(false);
    fake.calls.length = 0;
    await click($('[data-test="dock-close"]'));
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
    expect($('[data-test="dock"]')).toBeNull();
    expect(agentDriverState.stopRequested).toBe(true);
    expect(runEnded).toBe(true);
    expect(agentDriverState.drivenSessionId).toBe(null);
    expect(fake.callsOf('close_all_agent_browser').length).toBeGreaterThan(0);
    // The server hears of it, so that its list does not keep the session running.
    expect(posts('/agent-browser/sessions/77/control')).toEqual([{ action: 'pause' }]);
  });

  test('opening another session docks the driven one and hides its views', async () => {
    await startDesktopSession();
    fake.calls.length = 0;
    window.dispatchEvent(new CustomEvent('agent-browser:open-session', { detail: { id: 12 } }));
    await flushPromises();
    expect($('.bsd-task').textContent).toBe('task 12');
    expect($('[data-dock="77"]')).not.toBeNull();
    expect(fake.callsOf('agent_browser_set_visible').map((c) => c.args.visible)).toEqual([false]);
    expect(fake.callsOf('close_all_agent_browser')).toEqual([]);
    expect(agentDriverState.drivenSessionId).toBe(77);
    expect($('[data-test="control"]')).toBeNull();
  });

  test.each([
    ['with a current agent', 42, 1],
    ['without a current agent', null, 0],
  ])('a recording %s is transcribed into the steer input', async (_, agentId, requests) => {
    class FakeRecorder {
      static isTypeSupported = (type) => type === 'audio/ogg';
      constructor(stream, options) {
        this.mimeType = options ? options.mimeType : '';
      }
      start() {}
      stop() {
        this.ondataavailable({ data: new Blob(['x'], { type: this.mimeType }) });
        this.ondataavailable({ data: new Blob([], { type: this.mimeType }) });
        this.onstop();
      }
    }
    const track = { stop: vi.fn() };
    vi.stubGlobal('MediaRecorder', FakeRecorder);
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia: vi.fn().mockResolvedValue({ getTracks: () => [track] }) },
    });
    const { useAgentStore } = await import('@/tenant/stores/agent.js');
    useAgentStore().selectAgent(agentId);
    scriptServer({});
    const plainPost = apiClient.post.getMockImplementation();
    apiClient.post.mockImplementation((path, payload) =>
      path === '/agents/42/transcribe'
        ? Promise.resolve({ data: { text: ' also check trains ' } })
        : plainPost(path, payload),
    );
    try {
      await startDesktopSession();
      const input = $('[data-test="steer-input"]');
      input.value = 'cheapest';
      input.dispatchEvent(new Event('input'));
      await click($('[data-test="mic"]'));
      expect(input.placeholder).toBe(i18n.global.t('ext_browser_tab.listening'));
      await click($('[data-test="mic"]'));
      expect(track.stop).toHaveBeenCalled();
      const sent = apiClient.post.mock.calls.filter((c) => c[0].endsWith('/transcribe'));
      expect(sent).toHaveLength(requests);
      if (requests) {
        const form = sent[0][1];
        expect(form.get('audio').name).toBe('steer.ogg');
        expect(Number(form.get('duration_seconds'))).toBeGreaterThanOrEqual(0);
        expect(input.value).toBe('cheapest also check trains');
      } else {
        expect(input.value).toBe('cheapest');
      }
    } finally {
      delete navigator.mediaDevices;
    }
  });

  test('with three tabs, closing the active chip activates the last remaining one', async () => {
    await startDesktopSession();
    agentDriverState.tabs = [
      { id: '0', url: 'https://www.first.example/a', title: '' },
      { id: '1', url: 'https://second.example/', title: 'Second' },
      { id: '2', url: 'https://third.example/', title: '' },
    ];
    agentDriverState.activeTab = '1';
    await flushPromises();
    expect($$('[data-tab]').map((el) => el.textContent.trim())).toEqual(['first.example', 'Second', 'third.example']);
    fake.calls.length = 0;
    await click($('[data-tab="1"] [data-test="tab-close"]'));
    expect(fake.callsOf('close_agent_browser').map((c) => c.args.tab)).toEqual(['1']);
    expect(agentDriverState.activeTab).toBe('2');
    expect(fake.callsOf('agent_browser_set_active').map((c) => c.args.tab)).toEqual(['2']);
  });
});

describe('live events', () => {
  const listed = () => ({
    id: 5,
    task: 'Compare monitors',
    status: 'running',
    env: 'web',
    step_log: [],
    assets: [],
    cost_usd_cents: 10,
  });

  test.each([
    [
      'step',
      { code: 'agent_say', detail: 'Looking now' },
      (s) => s.step_log,
      [{ code: 'agent_say', detail: 'Looking now' }],
    ],
    ['asset', { type: 'file', id: 9, label: 'Report' }, (s) => s.assets, [{ type: 'file', id: 9, label: 'Report' }]],
    ['url', { current_url: 'https://shop.example/' }, (s) => s.current_url, 'https://shop.example/'],
    ['status', { status: 'done', summary: 'All set' }, (s) => [s.status, s.summary], ['done', 'All set']],
    ['cost', { cost_usd_cents: 1234 }, (s) => s.cost_usd_cents, 1234],
  ])('a %s event updates the list row and the open session once each', async (kind, data, pick, expected) => {
    scriptServer({ sessions: [listed()], detail: () => ({ success: true, data: listed() }) });
    await mountTab({ tabData: { open_session_id: 5 } });
    expect(channel.name).toBe('tenant.acme--test');
    emit({ session_id: '5', kind, data });
    await flushPromises();
    const { list, dialog } = wrapper.vm.$.setupState;
    expect(pick(list.sessions.value[0])).toEqual(expected);
    expect(pick(dialog.openSession.value)).toEqual(expected);
  });

  test('a step event shows in the action log; an unknown session reloads the list', async () => {
    scriptServer({ sessions: [listed()], detail: () => ({ success: true, data: listed() }) });
    await mountTab({ tabData: { open_session_id: 5 } });
    await click($('[data-test="pane-log"]'));
    emit({ session_id: 5, kind: 'step', data: { code: 'no_such_code', detail: 'clicked Buy', ms: 40 } });
    await flushPromises();
    const steps = $$('[data-test="log-step"]');
    expect(steps).toHaveLength(1);
    expect(steps[0].textContent).toContain(i18n.global.t('ext_browser_tab.step_working'));
    expect(steps[0].textContent).toContain('40ms');
    const before = gets('/agent-browser/sessions').length;
    emit({ session_id: 99, kind: 'step', data: { code: 'agent_say' } });
    await flushPromises();
    expect(gets('/agent-browser/sessions').length).toBe(before + 1);
  });

  test('a status event that brings a tab id starts the screencast', async () => {
    scriptServer({ sessions: [listed()], detail: () => ({ success: true, data: listed() }) });
    await mountTab({ tabData: { open_session_id: 5 } });
    expect(FakeSocket.all).toEqual([]);
    expect($('[data-view="working"]')).not.toBeNull();
    emit({ session_id: 5, kind: 'status', data: { status: 'running', tab_id: 'bt-1' } });
    await flushPromises();
    expect(gets('/agent-browser/sessions/5/screencast-url')[0][1]).toEqual({
      params: { quality: 75, maxWidth: 1280, fps: 12 },
    });
    expect(FakeSocket.all.map((s) => s.url)).toEqual(['ws://127.0.0.1:9/cast/5']);
    expect($('[data-test="connecting"]')).not.toBeNull();
    const canvas = $('[data-test="screencast"]');
    canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true }));
    expect(FakeSocket.all[0].sent).toEqual([
      { type: 'text', text: 'a' },
      { type: 'key', key: 'Enter', code: 'Enter', keyCode: 13 },
    ]);
  });

  test('the screencast takes pointer input in canvas pixels, with at most one move per 60 ms', async () => {
    scriptServer({ sessions: [listed()], detail: () => ({ success: true, data: listed() }) });
    await mountTab({ tabData: { open_session_id: 5 } });
    emit({ session_id: 5, kind: 'status', data: { status: 'running', tab_id: 'bt-1' } });
    await flushPromises();
    const canvas = $('[data-test="screencast"]');
    // A 1280x800 frame shown in a 640x400 box at (10, 20).
    canvas.width = 1280;
    canvas.height = 800;
    canvas.getBoundingClientRect = () => ({ left: 10, top: 20, width: 640, height: 400 });
    const clock = vi.spyOn(Date, 'now');
    for (const [at, x] of [
      [10_000, 110],
      [10_030, 120],
      [10_059, 130],
      [10_060, 140],
      [10_200, 150],
    ]) {
      clock.mockReturnValue(at);
      canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: 70, bubbles: true }));
    }
    clock.mockRestore();
    canvas.dispatchEvent(new MouseEvent('click', { clientX: 330, clientY: 220, bubbles: true }));
    expect(FakeSocket.all[0].sent).toEqual([
      { type: 'mousemove', x: 200, y: 100 },
      { type: 'mousemove', x: 260, y: 100 },
      { type: 'mousemove', x: 280, y: 100 },
      { type: 'click', x: 640, y: 400 },
    ]);
  });

  test('the open-session window event opens a record holding only the id, then its detail', async () => {
    let answer;
    scriptServer({ detail: () => ({ success: true, data: { id: 31, task: 'From the server', status: 'done' } }) });
    apiClient.get.mockImplementationOnce(() => Promise.resolve({ data: { data: CATALOGUE } }));
    await mountTab();
    const pending = new Promise((r) => (answer = r));
    const plainGet = apiClient.get.getMockImplementation();
    apiClient.get.mockImplementation((path, ...rest) =>
      path === '/agent-browser/sessions/31' ? pending : plainGet(path, ...rest),
    );
    window.dispatchEvent(new CustomEvent('agent-browser:open-session', { detail: { id: 31 } }));
    await flushPromises();
    expect(wrapper.vm.$.setupState.dialog.openSession.value).toEqual({ id: 31 });
    answer({ data: { success: true, data: { id: 31, task: 'From the server', status: 'done' } } });
    await flushPromises();
    expect($('.bsd-task').textContent).toBe('From the server');
  });
});

describe('session dialog', () => {
  test.each([
    [412, '82%', true],
    [395, '79%', false],
    [900, '100%', true],
  ])('a cost of %i cents shows the budget meter at %s (error colour: %s)', async (cents, width, over) => {
    scriptServer({
      detail: (id) => ({ success: true, data: { id, task: 't', status: 'running', cost_usd_cents: cents } }),
    });
    await mountTab({ tabData: { open_session_id: 8 } });
    const bar = $('[data-test="budget-bar"]');
    expect(bar.style.width).toBe(width);
    expect(bar.classList.contains('bsd-budget-over')).toBe(over);
    expect($('[data-test="budget"]').textContent).toContain(`/ $5.00 · ${width}`);
    expect(budgetOf({ cost_usd_cents: cents }).over).toBe(over);
  });

  test('the chat shows the last 30 messages', async () => {
    const steps = [];
    for (let i = 1; i <= 50; i += 1) {
      steps.push({ code: 'agent_say', detail: `say ${i}` });
      steps.push({ code: 'navigate', detail: `nav ${i}` });
    }
    scriptServer({
      detail: (id) => ({ success: true, data: { id, task: 'the task', status: 'done', step_log: steps } }),
    });
    await mountTab({ tabData: { open_session_id: 3 } });
    const shown = $$('[data-test="chat-message"]').map((el) => el.textContent.trim());
    expect(shown).toHaveLength(30);
    expect(shown[0]).toBe('say 21');
    expect(shown.at(-1)).toBe('say 50');
  });

  test.each([
    [[{ code: 'user_steer', detail: 'cheaper' }], ['user', 'cheaper']],
    [[{ code: 'needs_human' }], ['agent', 'step:needs_human']],
    [[{ kind: 'blocked', label: 'Captcha', detail: '' }], ['agent', 'Captcha']],
    [[{ code: 'navigate', detail: 'x' }], null],
  ])('chat message of %j', (steps, expected) => {
    const t = (k) => (k.startsWith('ext_browser_tab.step_') ? `step:${k.slice(21)}` : k);
    const out = chatMessages({ task: 'T', step_log: steps }, t, () => true);
    expect(out.slice(1).map((m) => [m.from, m.text])).toEqual(expected ? [expected] : []);
  });

  test('pause holds the driven loop only, resume releases it', async () => {
    scriptServer({ sessions: [{ id: 4, task: 'x', status: 'running' }] });
    await mountTab({ tabData: { open_session_id: 4 } });
    await click($('[data-test="pause"]'));
    // Not the driven session: another run's loop is left alone.
    expect(agentDriverState.held).toBe(false);
    expect($('[data-status="paused"]')).not.toBeNull();
    expect(posts('/agent-browser/sessions/4/control')).toEqual([{ action: 'pause' }]);
    await click($('[data-test="resume"]'));
    expect(posts('/agent-browser/sessions/4/control')).toEqual([{ action: 'pause' }, { action: 'resume' }]);
    expect($('[data-status="running"]')).not.toBeNull();
  });

  test('cancelling a listed row sends cancel, deletes it and removes the row', async () => {
    scriptServer({
      sessions: [
        { id: 6, task: 'one', status: 'queued' },
        { id: 7, task: 'two', status: 'done' },
      ],
    });
    await mountTab();
    server.sessions = [{ id: 7, task: 'two', status: 'done' }];
    await click($('[data-session="6"] [data-test="row-cancel"]'));
    await click($('[data-test="cancel-confirm-action"]'));
    expect(posts('/agent-browser/sessions/6/control')).toEqual([{ action: 'cancel' }]);
    expect(apiClient.delete.mock.calls.map((c) => c[0])).toEqual(['/agent-browser/sessions/6']);
    expect($$('[data-session]').map((el) => el.dataset.session)).toEqual(['7']);
  });

  test('the banner button opens the settings tab at downloadApps', async () => {
    await mountTab();
    await click($('[data-test="advert-download"]'));
    const { useTabsStore } = await import('@/tenant/stores/tabs.js');
    const tab = useTabsStore().activeTab;
    expect([tab.type, tab.resource_id, tab.data.initialSection]).toEqual(['settings', 'settings', 'downloadApps']);
  });

  test('costs show the local text when given, else dollars', async () => {
    scriptServer({
      sessions: [
        { id: 1, task: 'a', status: 'done', cost_local: { formatted: '11,40 €' }, cost_usd_cents: 1234 },
        { id: 2, task: 'b', status: 'done', cost_usd_cents: 1234 },
      ],
    });
    await mountTab();
    const meta = $$('[data-test="row-meta"]').map((el) => el.textContent.replace(/\s+/g, ' ').trim());
    expect(meta[0].endsWith('11,40 €')).toBe(true);
    expect(meta[1].endsWith('$12.34')).toBe(true);
  });
});

describe('the keyboard in the dialogs', () => {
  const focused = () => document.activeElement;
  function press(key, options = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
    (document.activeElement || document.body).dispatchEvent(event);
    return event;
  }
  // Every Tab stop a user meets from the focused element on, one Tab at a time; the test
  // window does not move the focus by itself, so a Tab the page leaves alone moves it to the
  // next stop of the document, as a browser does.
  async function tabStops(count) {
    const seen = [];
    for (let i = 0; i < count; i += 1) {
      const event = press('Tab');
      if (!event.defaultPrevented) {
        const all = [...document.querySelectorAll('button:not([disabled]), textarea, input, [tabindex="0"]')];
        const after = (el) => focused().compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING;
        const next = all.find(after) || all[0];
        next.focus();
      }
      await flushPromises();
      seen.push(focused());
    }
    return seen;
  }

  test('the session dialog takes the keyboard, keeps Tab inside, minimises on Escape and gives it back', async () => {
    scriptServer({ sessions: [{ id: 5, task: 'listed', status: 'running' }] });
    await mountTab();
    const row = $('[data-session="5"]');
    row.focus();
    press('Enter');
    await flushPromises();
    const dialog = $('[data-test="session-dialog"]');
    expect(focused()).toBe(dialog);
    const stops = await tabStops(12);
    expect(stops.filter((el) => !dialog.contains(el)).map((el) => el.outerHTML)).toEqual([]);
    expect(new Set(stops).size).toBeGreaterThan(2);
    press('Escape');
    await flushPromises();
    expect($('[data-test="session-dialog"]')).toBeNull();
    expect($('[data-dock="5"]')).not.toBeNull();
    expect(focused()).toBe($('[data-session="5"]'));
  });

  test('a dialog opened by Start gives the keyboard to its dock chip once minimised', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountTab();
    await typeTask('Find flights on cheap.example/deals');
    await vi.advanceTimersByTimeAsync(700);
    await flushPromises();
    vi.useRealTimers();
    $('[data-test="start"]').focus();
    await click($('[data-test="start"]'));
    expect(focused()).toBe($('[data-test="session-dialog"]'));
    press('Escape');
    await flushPromises();
    expect(focused()).toBe($('[data-dock="77"]'));
  });

  test('the history takes the keyboard, keeps Tab off the rows behind it, closes on Escape and gives it back', async () => {
    scriptServer({ sessions: [{ id: 5, task: 'listed', status: 'running' }] });
    await mountTab();
    const viewAll = $('[data-test="view-all"]');
    viewAll.focus();
    await click(viewAll);
    const card = $('[data-test="history"] .bt-modal-card');
    expect(focused()).toBe($('[data-test="history-close"]'));
    const stops = await tabStops(4);
    expect(stops.filter((el) => !card.contains(el)).map((el) => el.outerHTML)).toEqual([]);
    press('Escape');
    await flushPromises();
    expect($('[data-test="history"]')).toBeNull();
    expect(focused()).toBe(viewAll);
  });

  test('a card over the session dialog takes Escape first and gives the keyboard back inside it', async () => {
    scriptServer({ sessions: [{ id: 5, task: 'listed', status: 'running' }] });
    await mountTab({ tabData: { open_session_id: 5 } });
    const cancel = $('[data-test="cancel"]');
    cancel.focus();
    await click(cancel);
    expect($('[data-test="cancel-confirm"] .bt-modal-card').contains(focused())).toBe(true);
    press('Escape');
    await flushPromises();
    expect($('[data-test="cancel-confirm"]')).toBeNull();
    expect($('[data-test="session-dialog"]')).not.toBeNull();
    expect(focused()).toBe($('[data-test="cancel"]'));
  });
});
