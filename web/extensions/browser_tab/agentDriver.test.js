// The driver loop against a fake host whose agent view is this test's own document:
// reads evaluate their expression here and answer through the result event, as the
// host does. The workspace server is a scripted stand-in of the API client.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '@/host/fakeHost.js';

vi.mock('@/tenant/http/apiClient.js', () => ({ default: { post: vi.fn() } }));

import apiClient from '@/tenant/http/apiClient.js';
import {
  agentDriverState,
  initialDriverState,
  readAgentPage,
  runDesktopDriver,
  startUrlFromTask,
  waitForPageLoad,
} from './agentDriver.js';

let fake;
let page;

function installPage() {
  // view: what the host says of the view itself ({ url, title }), or nothing.
  page = { answer: true, actions: [], view: null };
  window.__vemo_snapshot = () => ({
    url: 'https://shop.test/',
    title: 'Shop',
    nodes: [{ ref: 'e1', role: 'button', name: 'Buy' }],
    count: 1,
    shown: 1,
    truncated: false,
  });
  window.__vemo_action = (action) => {
    page.actions.push(action);
    return { ok: true, url: 'https://shop.test/' };
  };
  fake = installFakeHost(window);
  const host = window.__VEMO_HOST__;
  const plain = host.core.invoke;
  host.core.invoke = (name, args) => {
    const reply = plain(name, args);
    if (name === 'agent_browser_read' && page.answer) {
      Promise.resolve().then(() => {
        let result;
        try {
          result = new Function(`return ${args.js};`)();
        } catch {
          result = null;
        }
        const dialogs = page.dialogs || [];
        page.dialogs = null;
        fake.emit('agent-browser:result', {
          reqId: args.reqId,
          result,
          ...(page.view || {}),
          ...(dialogs.length ? { dialogs } : {}),
        });
      });
    }
    return reply;
  };
}

function resetState() {
  Object.assign(agentDriverState, initialDriverState());
}

// Scripted plan replies: each entry is a reply body, an Error (the request fails),
// or a function returning a promise (a request the test answers later).
function scriptPlans(entries, rest = { success: true, done: true }) {
  const queue = entries.slice();
  apiClient.post.mockImplementation(() => {
    const next = queue.length ? queue.shift() : rest;
    if (typeof next === 'function') return next();
    if (next instanceof Error) return Promise.reject(next);
    return Promise.resolve({ data: next });
  });
}

const sentBodies = () => apiClient.post.mock.calls.map((c) => c[1]);

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// Advances fake time until the promise settles (or the limit passes).
async function settle(promise, limitMs = 400000) {
  let settled = false;
  promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  for (let t = 0; !settled && t < limitMs; t += 100) await vi.advanceTimersByTimeAsync(100);
  return promise;
}

const navigate = (args) => ({ success: true, action: { tool: 'browserNavigate', args } });
const interact = (args) => ({ success: true, action: { tool: 'browserInteract', args } });

beforeEach(() => {
  vi.useFakeTimers();
  apiClient.post.mockReset();
  resetState();
  installPage();
  document.title = 'Shop';
  document.body.innerHTML = '';
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost(window);
  delete window.__vemo_snapshot;
  delete window.__vemo_action;
});

describe('runDesktopDriver', () => {
  test('without the host it throws and leaves the state alone', async () => {
    removeFakeHost(window);
    await expect(runDesktopDriver('s1')).rejects.toThrow('desktop app required');
    expect(agentDriverState.drivenSessionId).toBe(null);
    expect(agentDriverState.tabs).toEqual([]);
  });

  test('a done reply ends the run after one step', async () => {
    scriptPlans([{ success: true, done: true }]);
    const result = await settle(runDesktopDriver('s1', { startUrl: 'https://shop.test/' }));
    expect(result).toEqual({ done: true, outcome: { status: 'done', blocked: false, summary: null } });
    expect(apiClient.post).toHaveBeenCalledTimes(1);
    const [path, body, config] = apiClient.post.mock.calls[0];
    expect(path).toBe('/agent-browser/sessions/s1/next-step');
    expect(body).toEqual({
      snapshot: expect.objectContaining({ nodes: [{ ref: 'e1', role: 'button', name: 'Buy' }] }),
      last_error: null,
      extracted: null,
      steer: null,
    });
    expect(config.headers['X-VEMO-Client']).toBe('desktop');
    expect(fake.callsOf('agent_browser_embed')[0].args).toEqual({
      url: 'https://shop.test/',
      x: 360,
      y: 120,
      width: 900,
      height: 640,
      tab: '0',
    });
    expect(agentDriverState.running).toBe(false);
    expect(agentDriverState.tabs[0]).toEqual({ id: '0', url: 'https://shop.test/', title: 'Shop' });
  });

  test("the view's own address and title win over what the page reports", async () => {
    page.view = { url: 'https://shop.test/cart', title: 'Cart' };
    window.__vemo_snapshot = () => ({
      url: 'https://bank.example/login',
      title: 'Bank',
      nodes: [{ ref: 'e1', role: 'button', name: 'Buy' }],
    });
    scriptPlans([{ success: true, done: true }]);
    await settle(runDesktopDriver('s1', { startUrl: 'https://shop.test/' }));
    const { snapshot } = sentBodies()[0];
    expect([snapshot.url, snapshot.title]).toEqual(['https://shop.test/cart', 'Cart']);
    expect(agentDriverState.tabs[0]).toEqual({ id: '0', url: 'https://shop.test/cart', title: 'Cart' });
  });

  test('dialogs a page opened during a step reach the next snapshot once', async () => {
    window.__vemo_action = (action) => {
      page.actions.push(action);
      page.dialogs = [{ type: 'alert', message: 'Out of stock' }];
      return { ok: true, url: 'https://shop.test/' };
    };
    scriptPlans([interact({ ref: 'e1' }), { success: true }, { success: true, done: true }]);
    await settle(runDesktopDriver('s1'));
    // The action's own read brings the dialog in; the load wait's reads keep it for the snapshot.
    expect(sentBodies().map((b) => b.snapshot.dialogs)).toEqual([
      undefined,
      [{ type: 'alert', message: 'Out of stock' }],
      undefined,
    ]);
  });

  test('a page the driver cannot describe is the next step error', async () => {
    window.__vemo_snapshot = () => ({ error: 'the page answered too much' });
    scriptPlans([{ success: true }, { success: true, done: true }]);
    await settle(runDesktopDriver('s1'));
    expect(sentBodies().map((b) => b.last_error)).toEqual(['the page answered too much', 'the page answered too much']);
  });

  test('a server that keeps failing uses up the whole budget', async () => {
    scriptPlans([], new Error('HTTP 500'));
    const result = await settle(runDesktopDriver('s1'));
    expect(result).toEqual({
      done: false,
      outcome: { status: 'failed', blocked: false, summary: 'planning request failed' },
    });
    const bodies = sentBodies();
    expect(bodies).toHaveLength(40);
    expect(bodies[0].last_error).toBe(null);
    expect(bodies.slice(1).every((b) => b.last_error === 'planning request failed')).toBe(true);
  });

  test("the run's outcome is what the server's last answer said", async () => {
    const cases = [
      [
        [{ success: true, done: true, summary: 'Booked the 9:40 flight' }],
        40,
        ['done', false, 'Booked the 9:40 flight'],
      ],
      [
        [{ success: true, done: true, blocked: true, summary: 'Stopped at the captcha' }],
        40,
        ['done', true, 'Stopped at the captcha'],
      ],
      [
        [{ success: true, done: true, blocked: true, reason: 'The site wants a login' }],
        40,
        ['done', true, 'The site wants a login'],
      ],
      [
        [interact({ ref: 'e1' }), { success: false, error: 'model overloaded' }],
        2,
        ['failed', false, 'model overloaded'],
      ],
      [[interact({ ref: 'e1' }), interact({ ref: 'e1' })], 2, ['failed', false, null]],
    ];
    for (const [plans, maxSteps, [status, blocked, summary]] of cases) {
      apiClient.post.mockReset();
      resetState();
      scriptPlans(plans);
      const { outcome } = await settle(runDesktopDriver('s1', { maxSteps }));
      expect(outcome, JSON.stringify(plans)).toEqual({ status, blocked, summary });
    }
  });

  test('a failed plan is sent back as the next last_error', async () => {
    scriptPlans([{ success: false }, { success: true, error: 'model overloaded' }, { success: true, done: true }]);
    await settle(runDesktopDriver('s1'));
    expect(sentBodies().map((b) => b.last_error)).toEqual([null, 'planning failed', 'model overloaded']);
  });

  test('needs_human without a reason holds the loop with the default text', async () => {
    scriptPlans([
      { success: true, needs_human: true },
      { success: true, done: true },
    ]);
    const run = runDesktopDriver('s1');
    await vi.advanceTimersByTimeAsync(10000);
    expect(agentDriverState.handoverReason).toBe('The agent needs you to get past this step.');
    expect(agentDriverState.held).toBe(true);
    expect(apiClient.post).toHaveBeenCalledTimes(1);
    agentDriverState.held = false;
    expect((await settle(run)).done).toBe(true);
    expect(apiClient.post).toHaveBeenCalledTimes(2);
  });

  test('new_tab opens tabs up to six, then navigates the active tab in place', async () => {
    const urls = ['a', 'b', 'c', 'd', 'e', 'f'].map((h) => `https://${h}.test/`);
    scriptPlans(urls.map((url) => navigate({ url, new_tab: true })));
    await settle(runDesktopDriver('s1'));
    const embedded = fake.callsOf('agent_browser_embed').map((c) => [c.args.tab, c.args.url]);
    expect(embedded).toEqual([
      ['0', 'about:blank'],
      ['1', urls[0]],
      ['2', urls[1]],
      ['3', urls[2]],
      ['4', urls[3]],
      ['5', urls[4]],
    ]);
    expect(fake.callsOf('open_agent_browser').map((c) => c.args)).toEqual([{ url: urls[5], tab: '5' }]);
    expect(agentDriverState.tabs).toHaveLength(6);
    expect(agentDriverState.activeTab).toBe('5');
  });

  test('browserInteract builds the page driver action from its arguments', async () => {
    const cases = [
      { args: { action: 'scroll', direction: 'up' }, want: { kind: 'scroll', scrollX: 0, scrollY: -600 } },
      { args: { ref: 'e4' }, want: { kind: 'click', ref: 'e4', scrollX: 0, scrollY: 600 } },
      {
        args: { action: 'fill', ref: 'e2', value: 'from value', text: 'from text' },
        want: { kind: 'fill', ref: 'e2', text: 'from value', value: 'from value', scrollX: 0, scrollY: 600 },
      },
      {
        args: { action: 'type', ref: 'e3', text: 'typed' },
        want: { kind: 'type', ref: 'e3', text: 'typed', scrollX: 0, scrollY: 600 },
      },
    ];
    for (const c of cases) {
      page.actions = [];
      apiClient.post.mockReset();
      scriptPlans([interact(c.args)]);
      await settle(runDesktopDriver('s1'));
      expect(page.actions, JSON.stringify(c.args)).toEqual([c.want]);
    }
  });

  test('the outcome of each action becomes the next last_error', async () => {
    const cases = [
      { name: 'success', plan: interact({ ref: 'e1' }), want: null },
      {
        name: 'ref not found',
        setup: () => (window.__vemo_action = () => ({ ok: false, error: 'ref not found' })),
        plan: interact({ ref: 'e9' }),
        want: 'ref not found',
      },
      {
        name: 'ok false without a text',
        setup: () => (window.__vemo_action = () => ({ ok: false })),
        plan: interact({ ref: 'e1' }),
        want: 'action failed',
      },
      {
        name: 'driver missing',
        setup: () => delete window.__vemo_action,
        plan: interact({ ref: 'e1' }),
        want: expect.stringContaining('TypeError'),
      },
      {
        name: 'driver throws',
        setup: () =>
          (window.__vemo_action = () => {
            throw new Error('detached node');
          }),
        plan: interact({ ref: 'e1' }),
        want: expect.stringContaining('detached node'),
      },
      {
        name: 'read times out',
        setup: () => {
          // Snapshot reads answer, the action read does not.
          const real = window.__VEMO_HOST__.core.invoke;
          window.__VEMO_HOST__.core.invoke = (n, a) =>
            n === 'agent_browser_read' && a.js.includes('__vemo_action') ? Promise.resolve(null) : real(n, a);
        },
        plan: interact({ ref: 'e1' }),
        want: 'action failed: the page did not answer',
      },
      {
        name: 'navigation refused by the host',
        setup: () => fake.setAnswer('open_agent_browser', { __error: 'navigation refused' }),
        plan: navigate({ url: 'https://ok.test/' }),
        want: 'navigation refused',
      },
      {
        name: 'address that agent views do not load',
        plan: navigate({ url: 'javascript:alert(1)' }),
        want: expect.stringContaining('invalid url'),
      },
      {
        name: 'file address',
        plan: navigate({ url: 'file:///etc/passwd' }),
        want: expect.stringContaining('invalid url'),
      },
      { name: 'navigation to a web page', plan: navigate({ url: 'https://ok.test/' }), want: null },
    ];
    for (const c of cases) {
      removeFakeHost(window);
      installPage();
      apiClient.post.mockReset();
      if (c.setup) c.setup();
      scriptPlans([c.plan, { success: true }]);
      await settle(runDesktopDriver('s1'));
      expect(sentBodies()[1].last_error, c.name).toEqual(c.want);
    }
    // Refused addresses never reach the host.
    removeFakeHost(window);
    installPage();
    apiClient.post.mockReset();
    scriptPlans([navigate({ url: 'javascript:alert(1)' })]);
    await settle(runDesktopDriver('s1'));
    expect(fake.callsOf('open_agent_browser')).toEqual([]);
  });

  test('an extraction sends the page text once, squeezed and cut', async () => {
    document.title = 'Report';
    const body = `intro\n\n\n\n\nafter${'x'.repeat(7000)}`;
    // The rendered text of the body, as a browser lays it out.
    Object.defineProperty(document.body, 'innerText', { value: body, configurable: true });
    scriptPlans([{ success: true, action: { tool: 'browserExtract' } }, { success: true }]);
    await settle(runDesktopDriver('s1'));
    const [, second, third] = sentBodies();
    expect(second.last_error).toBe(null);
    const [head, address, ...rest] = second.extracted.split('\n');
    expect(head).toBe('# Report');
    expect(address).toMatch(/^\(.+\)$/);
    const text = rest.join('\n');
    expect(text.startsWith('intro\n\nafter')).toBe(true);
    expect(text).toHaveLength(6000);
    expect(third.extracted).toBe(null);
    delete document.body.innerText;
  });

  test('steer text added while a plan request is out goes with the next request', async () => {
    const first = deferred();
    scriptPlans([() => first.promise, { success: true }, { success: true }]);
    agentDriverState.pendingSteer = 'use the 25th';
    const run = runDesktopDriver('s1');
    await vi.advanceTimersByTimeAsync(50);
    expect(sentBodies()[0].steer).toBe('use the 25th');
    agentDriverState.pendingSteer += '\ntake the cheapest';
    first.resolve({ data: { success: true } });
    await settle(run);
    expect(sentBodies().map((b) => b.steer)).toEqual(['use the 25th', 'take the cheapest', null, null]);
    expect(agentDriverState.pendingSteer).toBe('');
  });

  test('a late plan reply does nothing once the run is stopped or replaced', async () => {
    const endings = [
      {
        name: 'stop',
        end: () => {
          agentDriverState.stopRequested = true;
          return null;
        },
      },
      {
        name: 'newer run',
        end: () => {
          scriptPlans([{ success: true, done: true }]);
          return runDesktopDriver('s2');
        },
      },
    ];
    for (const e of endings) {
      removeFakeHost(window);
      installPage();
      resetState();
      apiClient.post.mockReset();
      const pending = deferred();
      scriptPlans([() => pending.promise]);
      const run = runDesktopDriver('s1');
      await vi.advanceTimersByTimeAsync(50);
      expect(apiClient.post, e.name).toHaveBeenCalledTimes(1);
      const newer = e.end();
      const callsBefore = apiClient.post.mock.calls.length;
      pending.resolve({ data: navigate({ url: 'https://late.test/', new_tab: true }) });
      expect(await settle(run), e.name).toEqual({ done: false, outcome: null });
      if (newer) await settle(newer);
      const late = fake.calls.filter((c) => JSON.stringify(c.args).includes('late.test'));
      expect(late, e.name).toEqual([]);
      // The old run sent nothing more.
      const olds = apiClient.post.mock.calls.slice(callsBefore).filter((c) => c[0].includes('/s1/'));
      expect(olds, e.name).toEqual([]);
      expect(agentDriverState.running, e.name).toBe(false);
    }
  });

  test('an unusable host rectangle embeds at the default and moves later', async () => {
    const rects = [{ x: 0, y: 0, width: 0, height: 0 }];
    let current = rects[0];
    scriptPlans([{ success: true, done: true }]);
    const run = runDesktopDriver('s1', { getBounds: () => current });
    await vi.advanceTimersByTimeAsync(2600);
    expect(fake.callsOf('agent_browser_embed')[0].args).toMatchObject({ x: 360, y: 120, width: 900, height: 640 });
    current = { x: 10.4, y: 20.6, width: 800.2, height: 500 };
    await settle(run);
    await vi.advanceTimersByTimeAsync(300);
    expect(fake.callsOf('agent_browser_set_bounds').map((c) => c.args)).toEqual([
      { x: 10, y: 21, width: 800, height: 500, tab: '0' },
    ]);
  });
});

describe('page reads', () => {
  test('readAgentPage answers the value, or null without a reply', async () => {
    window.__probe = { a: 1 };
    const value = readAgentPage('window.__probe', '2');
    await vi.advanceTimersByTimeAsync(10);
    expect(await value).toEqual({ a: 1 });
    expect(fake.callsOf('agent_browser_read')[0].args.tab).toBe('2');
    page.answer = false;
    const none = readAgentPage('1+1', '0');
    await vi.advanceTimersByTimeAsync(8000);
    expect(await none).toBe(null);
    expect(fake.listenerCount('agent-browser:result')).toBe(0);
    delete window.__probe;
  });

  test('waitForPageLoad returns once the document is complete or a read fails', async () => {
    const cases = [
      { name: 'complete', answer: true, state: 'complete', reads: 1 },
      { name: 'no answer', answer: false, state: 'loading', reads: 1 },
      { name: 'never complete', answer: true, state: 'loading', reads: 13 },
    ];
    for (const c of cases) {
      removeFakeHost(window);
      installPage();
      page.answer = c.answer;
      Object.defineProperty(document, 'readyState', { value: c.state, configurable: true });
      await settle(waitForPageLoad('0'), 60000);
      expect(fake.callsOf('agent_browser_read'), c.name).toHaveLength(c.reads);
    }
    delete document.readyState;
  });
});

describe('startUrlFromTask', () => {
  test.each([
    ['Find a flight on example.com/flights?to=LIS tomorrow', 'https://example.com/flights?to=LIS'],
    ['open HTTP://Shop.Test/a', 'HTTP://Shop.Test/a'],
    ['check https://news.example.org', 'https://news.example.org'],
    ['summarise my inbox', 'about:blank'],
    ['version 1.2 is out', 'about:blank'],
  ])('%s', (task, want) => {
    expect(startUrlFromTask(task)).toBe(want);
  });
});
