// The desktop driver loop of the agent browser: it opens an agent web view over the
// session screen, reads the page through the injected page driver, asks the
// workspace server for the next step and carries that step out, until the server
// says the task is done, the user stops it, or the step budget is used up.
//
// The shared state lives at module level so that a run and its agent views outlive
// the screen that started them; the screens read and set it between the loop's awaits.
import { reactive } from 'vue';
import { invoke, isDesktopHost, listen } from '@/host/hostBridge.js';
import apiClient from '@/tenant/http/apiClient.js';

// The state before any run (also what a test starts from).
export function initialDriverState() {
  return {
    // Agent tabs of the driven session: { id, url, title }; the first has id "0".
    tabs: [],
    activeTab: '0',
    userInControl: false,
    held: false,
    drivenSessionId: null,
    running: false,
    stopRequested: false,
    pendingSteer: '',
    handoverReason: null,
  };
}

export const agentDriverState = reactive(initialDriverState());

export const DEFAULT_RECT = Object.freeze({ x: 360, y: 120, width: 900, height: 640 });
export const DEFAULT_HANDOVER_REASON = 'The agent needs you to get past this step.';
const RESULT_EVENT = 'agent-browser:result';
const READ_TIMEOUT_MS = 8000;
const EXTRACT_LIMIT = 6000;

export function isUsableRect(rect) {
  return !!rect && Number(rect.width) > 50 && Number(rect.height) > 50;
}

function rounded(rect) {
  return {
    x: Math.round(Number(rect.x) || 0),
    y: Math.round(Number(rect.y) || 0),
    width: Math.round(Number(rect.width) || 0),
    height: Math.round(Number(rect.height) || 0),
  };
}

function usableOrDefault(rect) {
  return rounded(isUsableRect(rect) ? rect : DEFAULT_RECT);
}

// Agent views load only web pages and the blank page; the host refuses the rest
// too, this keeps a planner's address from reaching it at all.
export function isAgentViewUrl(text) {
  if (typeof text !== 'string' || text === '') return false;
  let parsed;
  try {
    parsed = new URL(text);
  } catch {
    return false;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' || parsed.href === 'about:blank';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sleeps n ms in steps of 100 ms, returning early once `stopped()` says so.
async function stoppableSleep(ms, stopped) {
  const rounds = Math.ceil(ms / 100);
  for (let i = 0; i < rounds; i += 1) {
    if (stopped()) return;
    await sleep(100);
  }
}

const stopRequested = () => agentDriverState.stopRequested;

let readCounter = 0;

function parseReadResult(result) {
  if (typeof result !== 'string') return result === undefined ? null : result;
  try {
    return JSON.parse(result);
  } catch {
    return result;
  }
}

// Evaluates `expression` in the agent view of `tab` and answers its value, or null
// when the host is absent or no answer comes within the time limit. Never rejects.
export function readAgentPage(expression, tab, timeoutMs = READ_TIMEOUT_MS) {
  return readAnswer(expression, tab, timeoutMs).then((payload) => (payload ? parseReadResult(payload.result) : null));
}

// Like readAgentPage, with what the host says of the view besides the value:
// { value, url, title } (url and title from the view itself, when it says), or null.
export function readAgentPageWithView(expression, tab, timeoutMs = READ_TIMEOUT_MS) {
  return readAnswer(expression, tab, timeoutMs).then((payload) =>
    payload
      ? {
          value: parseReadResult(payload.result),
          url: typeof payload.url === 'string' ? payload.url : null,
          title: typeof payload.title === 'string' ? payload.title : null,
        }
      : null,
  );
}

// Script dialogs that agent pages opened (the host answers them at once), by tab, as the
// reads brought them in; the next snapshot of the tab takes them.
const pendingDialogs = new Map();
const MAX_DIALOGS = 20;

function noteDialogs(tab, payload) {
  if (!Array.isArray(payload.dialogs) || payload.dialogs.length === 0) return;
  const key = tab == null || tab === '' ? '0' : String(tab);
  const list = pendingDialogs.get(key) || [];
  for (const d of payload.dialogs) {
    if (list.length >= MAX_DIALOGS) break;
    if (d && typeof d === 'object') list.push({ type: String(d.type || ''), message: String(d.message || '') });
  }
  pendingDialogs.set(key, list);
}

// The dialogs of a tab since its last snapshot (and forgets them).
export function takeAgentDialogs(tab) {
  const key = tab == null || tab === '' ? '0' : String(tab);
  const list = pendingDialogs.get(key) || [];
  pendingDialogs.delete(key);
  return list;
}

// The result event's payload of one read, or null.
function readAnswer(expression, tab, timeoutMs) {
  if (!isDesktopHost()) return Promise.resolve(null);
  readCounter += 1;
  const reqId = `r${readCounter}_${Date.now()}`;
  const js =
    'JSON.stringify((function(){ try { return (' + expression + '); } catch(e){ return { error: String(e) }; } })())';
  return new Promise((resolve) => {
    let finished = false;
    let unlisten = null;
    const stopListening = () => {
      if (!unlisten) return;
      try {
        unlisten();
      } catch {
        /* already gone */
      }
      unlisten = null;
    };
    const finish = (value) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      stopListening();
      resolve(value);
    };
    const timer = setTimeout(() => finish(null), timeoutMs);
    const onResult = (event) => {
      const payload = (event && event.payload) || {};
      if (payload.reqId !== reqId) return;
      noteDialogs(tab, payload);
      finish(payload);
    };
    listen(RESULT_EVENT, onResult)
      .then(
        (un) => {
          if (finished) {
            unlisten = un;
            stopListening();
            return false;
          }
          unlisten = un;
          return true;
        },
        () => true,
      )
      .then((go) => {
        if (!go) return;
        invoke('agent_browser_read', { reqId, js, tab: tab == null ? null : String(tab) }).catch(() => {});
      });
  });
}

// Waits for the page of `tab` to finish loading: a first pause, then polls
// document.readyState every 300 ms until "complete", a failed read, or the limit.
export async function waitForPageLoad(tab, firstDelayMs = 1200, limitMs = 5000, stopped = stopRequested) {
  await stoppableSleep(firstDelayMs, stopped);
  let elapsed = firstDelayMs;
  while (elapsed < limitMs && !stopped()) {
    const state = await readAgentPage('document.readyState', tab);
    if (state === 'complete' || state === null) return;
    await stoppableSleep(300, stopped);
    elapsed += 300;
  }
}

// --- Host command wrappers (each does nothing without the host) ---

export function embedAgentView(url, rect, tab) {
  if (!isDesktopHost()) return Promise.resolve();
  return invoke('agent_browser_embed', {
    url: url || 'about:blank',
    ...usableOrDefault(rect),
    tab: tab == null ? null : String(tab),
  });
}

function quietly(name, args) {
  if (!isDesktopHost()) return Promise.resolve();
  return invoke(name, args).then(
    () => undefined,
    () => undefined,
  );
}

export function setAgentViewBounds(rect, tab) {
  if (!rect) return Promise.resolve();
  return quietly('agent_browser_set_bounds', { ...rounded(rect), tab: tab == null ? null : String(tab) });
}

export function setInputShield(show, rect) {
  return quietly('agent_browser_shield', { show: !!show, ...usableOrDefault(rect) });
}

export function activateAgentTab(tab, rect) {
  return quietly('agent_browser_set_active', { tab: String(tab), ...usableOrDefault(rect) });
}

export function closeAgentTab(tab) {
  return quietly('close_agent_browser', { tab: String(tab) });
}

export function setAgentViewsVisible(visible) {
  return quietly('agent_browser_set_visible', { visible: !!visible });
}

export function closeAllAgentViews() {
  return quietly('close_all_agent_browser', {});
}

// --- Start address from a task text ---

const ADDRESS_IN_TEXT = /\b(?:https?:\/\/)?(?:[a-z0-9-]+\.)+[a-z]{2,}(?:\/\S*)?/i;

export function startUrlFromTask(task) {
  const match = ADDRESS_IN_TEXT.exec(String(task || ''));
  if (!match) return 'about:blank';
  const part = match[0];
  const address = /^https?:\/\//i.test(part) ? part : `https://${part}`;
  try {
    new URL(address);
  } catch {
    return 'about:blank';
  }
  return address;
}

// --- The loop ---

const SNAPSHOT_EXPRESSION = 'window.__vemo_snapshot()';
const EXTRACT_EXPRESSION =
  "(function(){ var b = document.body; var t = b ? String(b.innerText || '') : ''; " +
  "t = t.replace(/\\n{3,}/g, '\\n\\n').slice(0, " +
  EXTRACT_LIMIT +
  '); return { title: document.title, url: String(location.href), text: t }; })()';

function hasNodes(snapshot) {
  return !!snapshot && Array.isArray(snapshot.nodes) && snapshot.nodes.length > 0;
}

function errorText(err, fallback) {
  if (typeof err === 'string' && err) return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return fallback;
}

// The AgentAction that a browserInteract step asks for.
export function interactAction(args = {}) {
  const a = args || {};
  return {
    kind: a.action ? String(a.action) : 'click',
    ref: a.ref,
    text: a.value !== undefined && a.value !== null ? a.value : a.text,
    value: a.value,
    scrollX: 0,
    scrollY: a.direction === 'up' ? -600 : 600,
  };
}

// --- One run ---
//
// The helpers of the loop take the run's own record: the shared state, whether the run is
// still the current one (`mine()`) or has ended, its limits, the counter of its agent tabs,
// and what the next plan request carries back (`lastError`, `extracted`).

const activeRecord = (state) => state.tabs.find((t) => t.id === state.activeTab);

// Waits (a little) for the screen to give a usable rectangle, embeds the first view there and
// moves it once the screen has settled. Answers false when a newer run came first.
async function openFirstView(run, startUrl) {
  const { getBounds, state } = run;
  let rect = getBounds ? getBounds() : null;
  for (let i = 0; getBounds && !isUsableRect(rect) && i < 25 && run.mine(); i += 1) {
    await sleep(100);
    rect = getBounds();
  }
  if (!run.mine()) return false;
  await embedAgentView(startUrl, rect, '0');
  if (rect) {
    const first = rect;
    setTimeout(() => {
      if (run.mine()) setAgentViewBounds(getBounds ? getBounds() : first, state.activeTab);
    }, 200);
  }
  return true;
}

// One snapshot read: the page's description with the address and title the view itself
// reports in place of whatever the page wrote there.
async function readSnapshotOnce(tab) {
  const answer = await readAgentPageWithView(SNAPSHOT_EXPRESSION, tab);
  const value = answer && answer.value;
  const snapshot = value && typeof value === 'object' && !Array.isArray(value) ? value : { nodes: [] };
  if (answer && answer.url !== null) {
    snapshot.url = answer.url;
    snapshot.title = answer.title || '';
  }
  // Dialogs the page opened since the last snapshot: answered already, told to the planner.
  const dialogs = takeAgentDialogs(tab);
  if (dialogs.length) snapshot.dialogs = dialogs;
  return snapshot;
}

// The snapshot of the page in `tab`, read once more after a pause when it came back empty
// (a page still drawing). Answers null when the run has ended meanwhile.
async function readSnapshot(run, tab) {
  let snapshot = await readSnapshotOnce(tab);
  if (!run.mine()) return null;
  if (!hasNodes(snapshot) && !run.state.stopRequested) {
    await stoppableSleep(600, run.ended);
    if (run.ended()) return null;
    const again = await readSnapshotOnce(tab);
    if (!run.mine()) return null;
    if (hasNodes(again)) snapshot = again;
  }
  return snapshot;
}

// The active tab's record takes the address and title the page reports.
function noteTabPage(state, snapshot) {
  if (!snapshot.url) return;
  const record = activeRecord(state);
  const title = typeof snapshot.title === 'string' ? snapshot.title : '';
  if (record && (record.url !== snapshot.url || (title && title !== record.title))) {
    record.url = snapshot.url;
    if (title) record.title = title;
    state.tabs = state.tabs.slice();
  }
}

// The plan request of one step; answers the reply's body, or null when the request failed.
async function requestNextStep(sessionId, request) {
  try {
    const response = await apiClient.post(
      `/agent-browser/sessions/${encodeURIComponent(sessionId)}/next-step`,
      request,
      { headers: { 'X-VEMO-Client': 'desktop' } },
    );
    return (response && response.data) || {};
  } catch {
    return null;
  }
}

// The steer lines that went out with a request leave the queue; lines added meanwhile stay.
function consumeSteer(state, steer) {
  const pending = state.pendingSteer;
  if (pending === steer) state.pendingSteer = '';
  else if (pending.startsWith(`${steer}\n`)) state.pendingSteer = pending.slice(steer.length + 1);
}

// --- The tools a step may name ---
//
// Each carries its step out in the active tab and leaves in `run.lastError` how it went (null:
// well), for the next plan request. It returns early once a newer run has replaced this one.

async function openNewTab(run, address) {
  const { state } = run;
  const id = String(run.nextTabId);
  run.nextTabId += 1;
  const bounds = run.getBounds ? run.getBounds() : null;
  await embedAgentView(address, bounds, id);
  if (!run.mine()) return false;
  state.tabs = [...state.tabs, { id, url: address, title: '' }];
  await activateAgentTab(id, bounds);
  if (!run.mine()) return false;
  state.activeTab = id;
  return true;
}

async function navigateInPlace(run, address) {
  const { state } = run;
  await invoke('open_agent_browser', { url: address, tab: state.activeTab });
  if (!run.mine()) return false;
  const record = activeRecord(state);
  if (record) {
    record.url = address;
    state.tabs = state.tabs.slice();
  }
  return true;
}

async function navigateStep(run, args) {
  const address = args.url ? String(args.url) : 'about:blank';
  if (!isAgentViewUrl(address)) {
    run.lastError = `invalid url: agent views load only http, https and about:blank, not ${address}`;
    return;
  }
  const inNewTab = args.new_tab === true && run.state.tabs.length < run.maxTabs;
  if (!(await (inNewTab ? openNewTab(run, address) : navigateInPlace(run, address)))) return;
  run.lastError = null;
  await waitForPageLoad(run.state.activeTab, 1200, 5000, run.ended);
}

async function interactStep(run, args) {
  const result = await readAgentPage(
    `window.__vemo_action(${JSON.stringify(interactAction(args))})`,
    run.state.activeTab,
  );
  if (!run.mine()) return;
  if (!result || typeof result !== 'object') run.lastError = 'action failed: the page did not answer';
  else if (result.ok !== true) run.lastError = result.error ? String(result.error) : 'action failed';
  else run.lastError = null;
  await waitForPageLoad(run.state.activeTab, 700, 5000, run.ended);
}

async function extractStep(run) {
  const result = await readAgentPage(EXTRACT_EXPRESSION, run.state.activeTab);
  if (!run.mine()) return;
  const page = result && typeof result === 'object' ? result : {};
  if (typeof page.text === 'string' && page.text) {
    run.extracted = `# ${page.title || ''}\n(${page.url || ''})\n${page.text}`;
  } else {
    run.extracted = '(no readable text on the page)';
  }
  if (!result) run.lastError = 'extract failed: the page did not answer';
  else if (page.error) run.lastError = String(page.error);
  else run.lastError = null;
}

// A tool this client does not know is passed over as done.
async function unknownStep(run) {
  run.lastError = null;
}

const TOOL_STEPS = new Map([
  ['browserNavigate', navigateStep],
  ['browserInteract', interactStep],
  ['browserExtract', extractStep],
]);

// --- The loop ---

let runCounter = 0;
let currentRun = 0;

const textOf = (v) => (typeof v === 'string' ? v.trim() : '');

// How the session stands once the server said the task is done: blocked when the agent
// stopped at a step it could not complete, with what the server said of it.
function doneOutcome(reply) {
  const summary = textOf(reply.summary) || textOf(reply.reason);
  return { status: 'done', blocked: reply.blocked === true, summary: summary || null };
}

// Runs the loop of one session. Resolves { done, outcome }: `outcome` is how the session
// stands by the server's last answer, { status, blocked, summary } with status "done" (the
// server said so) or "failed" (the step budget ran out; the summary is the last step's
// error, if any), and null when a stop or a newer run ended it. A newer run, or a stop
// request, ends this one after whatever it is awaiting.
export async function runDesktopDriver(sessionId, options = {}) {
  if (!isDesktopHost()) throw new Error('desktop app required');
  const startUrl = options.startUrl || 'about:blank';
  const maxSteps = Number.isInteger(options.maxSteps) ? options.maxSteps : 40;

  runCounter += 1;
  const id = runCounter;
  currentRun = id;
  const state = agentDriverState;
  const mine = () => currentRun === id;
  const run = {
    state,
    mine,
    ended: () => !mine() || state.stopRequested,
    getBounds: typeof options.getBounds === 'function' ? options.getBounds : null,
    maxTabs: Number.isInteger(options.maxTabs) ? options.maxTabs : 6,
    nextTabId: 1,
    lastError: null,
    extracted: null,
  };

  pendingDialogs.clear();
  state.tabs = [{ id: '0', url: startUrl, title: '' }];
  state.activeTab = '0';
  state.drivenSessionId = sessionId;
  state.stopRequested = false;
  state.running = true;
  let done = false;
  let outcome = null;

  try {
    if (!(await openFirstView(run, startUrl))) return { done, outcome };

    for (let step = 0; step < maxSteps && !done && !run.ended(); step += 1) {
      while ((state.userInControl || state.held) && !run.ended()) await sleep(500);
      if (run.ended()) break;

      const snapshot = await readSnapshot(run, state.activeTab);
      if (!snapshot) break;
      noteTabPage(state, snapshot);
      // A page the driver could not describe (it answered too much, or threw) is the step's
      // error, unless the step itself failed.
      if (snapshot.error && !run.lastError) run.lastError = String(snapshot.error);

      const steer = state.pendingSteer ? state.pendingSteer : null;
      const { lastError: last_error, extracted } = run;
      const reply = await requestNextStep(sessionId, { snapshot, last_error, extracted, steer });
      if (reply === null) {
        if (run.ended()) break;
        run.lastError = 'planning request failed';
        await sleep(2000);
        continue;
      }
      // A reply that comes back after a stop or a newer run acts on nothing.
      if (run.ended()) break;
      run.extracted = null;
      if (steer) consumeSteer(state, steer);

      if (reply.success !== true || (reply.error !== undefined && reply.error !== null && reply.error !== '')) {
        run.lastError = reply.error ? String(reply.error) : 'planning failed';
        await sleep(3000);
        continue;
      }
      if (reply.done) {
        done = true;
        outcome = doneOutcome(reply);
        break;
      }
      if (reply.needs_human) {
        state.handoverReason = reply.reason ? String(reply.reason) : DEFAULT_HANDOVER_REASON;
        state.held = true;
        continue;
      }

      const action = reply.action && typeof reply.action === 'object' ? reply.action : null;
      const args = (action && action.args && typeof action.args === 'object' && action.args) || {};
      const carryOut = (action && TOOL_STEPS.get(action.tool)) || unknownStep;
      try {
        await carryOut(run, args);
      } catch (err) {
        if (mine()) run.lastError = errorText(err, 'action failed');
      }
      if (!mine()) break;
    }
    if (!done && !run.ended()) outcome = { status: 'failed', blocked: false, summary: run.lastError || null };
    return { done, outcome };
  } finally {
    if (mine()) state.running = false;
  }
}
