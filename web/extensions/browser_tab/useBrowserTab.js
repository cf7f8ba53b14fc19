// State and behaviour of the agent-browser tab and its session dialog. One instance per
// mounted screen; the driver run and `agentDriverState` live at module level in the driver
// and outlive it.
import { computed, nextTick, reactive, ref, watch } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { isDesktopHost } from '@/host/hostBridge.js';
import { tenantChannel } from '@/tenant/realtime/channels.js';
import { useTenantStore } from '@/tenant/stores/tenant.js';
import { useTabsStore } from '@/tenant/stores/tabs.js';
import { useAgentStore } from '@/tenant/stores/agent.js';
import { useVoiceStore } from '@/tenant/stores/voice.js';
import { startRealtimeVoiceSession } from '@/tenant/chat/realtimeVoice.js';
import { drawScreencastFrame } from './screencastFrame.js';
import {
  activateAgentTab,
  agentDriverState,
  closeAgentTab,
  closeAllAgentViews,
  runDesktopDriver,
  setAgentViewBounds,
  setAgentViewsVisible,
  setInputShield,
  startUrlFromTask,
} from './agentDriver.js';
import {
  MIN_TASK_LENGTH,
  PLAN_DEBOUNCE_MS,
  applySessionEvent,
  assetTab,
  defaultToggles,
  enabledTools,
  isLive,
  needsDesktop,
  recordingExtension,
  sameId,
  togglesForPlan,
  canvasPoint,
} from './sessionModel.js';

// Key under which the tab hands its controller to the session dialog.
export const BROWSER_TAB_KEY = Symbol('browserTab');
export const SESSION_EVENT = '.agent_browser.session';
export const OPEN_SESSION_EVENT = 'agent-browser:open-session';
const SCREENCAST_QUERY = Object.freeze({ quality: 75, maxWidth: 1280, fps: 12 });
const RECORDING_TYPES = ['audio/webm', 'audio/mp4', 'audio/ogg'];
const MOVE_INTERVAL_MS = 60;
// How long a cancelled run may take to notice its stop before its views are closed once more.
const RUN_SETTLE_LIMIT_MS = 15000;

export const VOICE_STEER_INSTRUCTIONS =
  "You are the hands-free voice control for an autonomous web-browsing agent the user is watching on screen. The user SPEAKS instructions to steer that agent (e.g. 'also check direct flights', 'use the 25th', 'take the cheapest'). Acknowledge each instruction in ONE short spoken sentence. Do NOT attempt the task yourself and do NOT call tools — the browser agent does the actual work; you only relay the user's steer and reassure them briefly.";

// The run started last by any screen, so that a screen mounted later can wait for it.
let currentRun = null;

function logFailure(what, err) {
  console.error(`[AgentBrowser] ${what}`, err);
}

function body(response) {
  return response && response.data && typeof response.data === 'object' ? response.data : {};
}

function sessionPath(id, suffix = '') {
  return `/agent-browser/sessions/${encodeURIComponent(String(id))}${suffix}`;
}

function copyRecord(record) {
  const out = { ...record };
  if (Array.isArray(record.step_log)) out.step_log = record.step_log.slice();
  if (Array.isArray(record.assets)) out.assets = record.assets.slice();
  return out;
}

function rectOf(el) {
  if (!el || typeof el.getBoundingClientRect !== 'function') return null;
  const box = el.getBoundingClientRect();
  return { x: box.left, y: box.top, width: box.width, height: box.height };
}

export function useBrowserTab(props, { t }) {
  const desktop = isDesktopHost();
  const state = agentDriverState;
  const tenant = useTenantStore();
  const tabsStore = useTabsStore();
  const agentStore = useAgentStore();
  const voiceStore = useVoiceStore();

  // --- start page ---
  const task = ref('');
  const catalogue = ref([]);
  const toggles = ref({});
  const sessions = ref([]);
  const sessionsLoading = ref(true);
  const plan = ref(null);
  const planning = ref(false);
  const planStarted = ref(false);
  const starting = ref(false);
  let planCounter = 0;
  let planTimer = null;
  const history = reactive({ open: false, rows: [], page: 1, lastPage: 1, loading: false });
  const openSession = ref(null);
  const dialogOpen = ref(false);
  const cancelConfirm = ref(null);
  const downloadPrompt = ref(false);

  // --- session dialog ---
  const pane = ref('chat');
  const stepDetail = ref(null);
  const steerInput = ref('');
  const recording = ref(false);
  const transcribing = ref(false);
  const voiceActive = ref(false);
  const voiceConnecting = ref(false);
  let voiceGeneration = 0;
  let voiceSession = null;
  let recorder = null;
  const dock = ref([]);
  const frameDrawn = ref(false);
  let socket = null;
  let castGeneration = 0;
  let lastMoveAt = 0;
  const canvasEl = ref(null);
  const viewAreaEl = ref(null);
  const centreEl = ref(null);
  let frameRequest = null;

  const drivenHere = computed(
    () => desktop && !!openSession.value && sameId(openSession.value.id, state.drivenSessionId),
  );
  const covered = computed(() => !!(cancelConfirm.value || downloadPrompt.value || stepDetail.value));
  const handoverShown = computed(() => !!state.handoverReason && drivenHere.value && dialogOpen.value);
  // The handover card is drawn by the page: while it shows, the native layers step aside too.
  const viewsCovered = computed(() => covered.value || handoverShown.value);

  // --- catalogue and sessions ---
  async function loadCatalogue() {
    try {
      const list = body(await apiClient.get('/agent-browser/tool-catalogue')).data;
      if (!Array.isArray(list)) return;
      catalogue.value = list;
      toggles.value = defaultToggles(list, desktop);
    } catch (err) {
      logFailure('catalogue load failed', err);
    }
  }

  async function loadSessions() {
    try {
      const list = body(await apiClient.get('/agent-browser/sessions')).data;
      sessions.value = Array.isArray(list) ? list : [];
    } catch (err) {
      logFailure('sessions load failed', err);
    } finally {
      sessionsLoading.value = false;
    }
  }

  // --- planning ---
  function dropPlan() {
    // A reply still on its way belongs to a text that is gone.
    planCounter += 1;
    plan.value = null;
    planning.value = false;
  }

  function onTaskChanged() {
    if (planTimer) clearTimeout(planTimer);
    planTimer = null;
    if (task.value.trim().length < MIN_TASK_LENGTH) {
      dropPlan();
      return;
    }
    planTimer = setTimeout(requestPlan, PLAN_DEBOUNCE_MS);
  }

  async function requestPlan() {
    planTimer = null;
    const text = task.value.trim();
    if (text.length < MIN_TASK_LENGTH) {
      dropPlan();
      return;
    }
    planCounter += 1;
    const mine = planCounter;
    planning.value = true;
    planStarted.value = true;
    const fallback = () => ({ summary: t('ext_browser_tab.planFallback'), tools: [] });
    try {
      const reply = body(await apiClient.post('/agent-browser/plan', { task: text }));
      if (mine !== planCounter) return;
      if (reply.success) {
        const tools = Array.isArray(reply.tools) ? reply.tools : [];
        plan.value = { summary: reply.summary || t('ext_browser_tab.planFallback'), tools };
        toggles.value = togglesForPlan(catalogue.value, toggles.value, tools);
      } else {
        plan.value = fallback();
      }
    } catch {
      if (mine === planCounter) plan.value = fallback();
    } finally {
      if (mine === planCounter) planning.value = false;
    }
  }

  watch(task, onTaskChanged);

  function toggleTool(key) {
    toggles.value = { ...toggles.value, [key]: !toggles.value[key] };
  }

  // --- starting ---
  const canStart = computed(() => !!plan.value && !starting.value && !planning.value);

  async function startSession() {
    if (!canStart.value) return;
    const tools = enabledTools(toggles.value);
    const wantsDesktop = needsDesktop(catalogue.value, toggles.value);
    if (!desktop && wantsDesktop) {
      downloadPrompt.value = true;
      return;
    }
    const text = task.value.trim();
    starting.value = true;
    try {
      const reply = body(
        await apiClient.post('/agent-browser/sessions', {
          task: text,
          enabled_tools: tools,
          env: desktop ? 'desktop' : 'web',
        }),
      );
      if (!reply.success) return;
      task.value = '';
      loadSessions();
      const created = reply.data && typeof reply.data === 'object' ? reply.data : null;
      if (created && created.id !== undefined && created.id !== null) {
        openSessionById(created.id, created);
        if (desktop && wantsDesktop) {
          state.userInControl = false;
          state.held = false;
          state.tabs = [];
          state.activeTab = '0';
          await nextTick();
          const run = runDesktopDriver(created.id, { startUrl: startUrlFromTask(text), getBounds: viewRect });
          currentRun = run;
          run.catch((err) => logFailure('desktop loop ended', err));
        }
      }
    } catch (err) {
      logFailure('start failed', err);
    } finally {
      starting.value = false;
    }
  }

  // --- opening a session ---
  async function openSessionById(id, record = null) {
    if (id === undefined || id === null || id === '') return;
    // Another session replaces the open one as closing the dialog would: a driven session's
    // views must not stay over a session they do not belong to.
    if (dialogOpen.value && openSession.value && !sameId(openSession.value.id, id)) closeDialog();
    const listed = sessions.value.find((s) => sameId(s.id, id));
    // The open session is a record of its own: live events are applied to it and to the
    // listed row separately.
    openSession.value = copyRecord(listed || record || { id });
    closeScreencast();
    dialogOpen.value = true;
    scheduleViewUpdate();
    try {
      const reply = body(await apiClient.get(sessionPath(id)));
      if (reply.success && reply.data && typeof reply.data === 'object' && openSession.value) {
        if (sameId(openSession.value.id, id)) openSession.value = reply.data;
      }
    } catch {
      /* the record at hand stays */
    }
    if (openSession.value && sameId(openSession.value.id, id) && openSession.value.tab_id && dialogOpen.value) {
      startScreencast();
    }
  }

  // --- control actions ---
  async function control(action) {
    const session = openSession.value;
    if (!session) return;
    const driven = drivenHere.value;
    if (action === 'pause') {
      if (driven) state.held = true;
      session.status = 'paused';
    } else if (action === 'resume') {
      if (driven) state.held = false;
      session.status = 'running';
    }
    try {
      const reply = body(await apiClient.post(sessionPath(session.id, '/control'), { action }));
      if (reply.success && reply.data && typeof reply.data === 'object' && openSession.value === session) {
        Object.assign(session, reply.data);
      }
      loadSessions();
    } catch (err) {
      logFailure('control failed', err);
    }
  }

  function askCancel(session, fromList) {
    if (session) cancelConfirm.value = { session, fromList: !!fromList };
  }

  // Ends the driven run here: the loop stops before its next step, the agent views and the
  // shield go, and nothing of the run's flags is left for the next one.
  function stopDrivenRun() {
    state.stopRequested = true;
    state.userInControl = false;
    state.held = false;
    state.handoverReason = null;
    stopLiveVoice();
    setInputShield(false, viewRect());
    closeAllAgentViews();
    state.drivenSessionId = null;
    state.tabs = [];
    state.activeTab = '0';
    const run = currentRun;
    if (run) {
      // A step that was under way when the stop came may still open a view; once the run has
      // ended, close what it left unless a new run owns the views by then.
      const limit = new Promise((resolve) => setTimeout(resolve, RUN_SETTLE_LIMIT_MS));
      Promise.race([run.catch(() => {}), limit]).then(() => {
        if (currentRun === run && state.drivenSessionId === null) closeAllAgentViews();
      });
    }
  }

  async function confirmCancel() {
    const pending = cancelConfirm.value;
    cancelConfirm.value = null;
    if (!pending || !pending.session) return;
    const { session, fromList } = pending;
    const id = session.id;
    try {
      if (desktop && sameId(id, state.drivenSessionId)) stopDrivenRun();
      await apiClient.post(sessionPath(id, '/control'), { action: 'cancel' });
      if (fromList) {
        await apiClient.delete(sessionPath(id));
        sessions.value = sessions.value.filter((s) => !sameId(s.id, id));
      } else if (openSession.value && sameId(openSession.value.id, id)) {
        openSession.value.status = 'cancelled';
        closeScreencast();
      }
    } catch (err) {
      logFailure('cancel failed', err);
    }
    loadSessions();
  }

  // --- history ---
  async function loadHistory(page) {
    history.loading = true;
    try {
      const reply = body(await apiClient.get('/agent-browser/history', { params: { page } }));
      if (reply.success) {
        history.rows = Array.isArray(reply.data) ? reply.data : [];
        history.page = Number(reply.page) || 1;
        history.lastPage = Number(reply.last_page) || 1;
      }
    } catch (err) {
      logFailure('history load failed', err);
    } finally {
      history.loading = false;
    }
  }

  function openHistory() {
    history.open = true;
    loadHistory(1);
  }

  function chooseHistoryRow(row) {
    history.open = false;
    if (row) openSessionById(row.id);
  }

  // --- live events ---
  function onSessionEvent(event) {
    if (!event || typeof event !== 'object') return;
    const { session_id: id, kind, data } = event;
    const listed = sessions.value.find((s) => sameId(s.id, id));
    if (listed) applySessionEvent(listed, kind, data);
    if (kind === 'status' && data && data.status !== undefined) {
      const entry = dock.value.find((d) => sameId(d.id, id));
      if (entry) entry.status = data.status;
    }
    const open = openSession.value;
    if (open && sameId(open.id, id)) {
      applySessionEvent(open, kind, data);
      if (kind === 'status' && data && data.tab_id && !open.tab_id) {
        open.tab_id = data.tab_id;
        if (dialogOpen.value) startScreencast();
      }
    } else if (!listed) {
      loadSessions();
    }
  }

  let channelName = null;
  function subscribe() {
    const echo = typeof window !== 'undefined' ? window.Echo : null;
    const record = tenant.tenant;
    const key = record && (record.tenancy_db_name || record.id);
    if (!echo || key === undefined || key === null || key === '') return;
    try {
      channelName = tenantChannel(record);
      echo.private(channelName).listen(SESSION_EVENT, onSessionEvent);
    } catch (err) {
      channelName = null;
      console.warn('[AgentBrowser] realtime subscription failed', err);
    }
  }

  function unsubscribe() {
    const echo = typeof window !== 'undefined' ? window.Echo : null;
    if (!echo || !channelName) return;
    try {
      echo.private(channelName).stopListening(SESSION_EVENT, onSessionEvent);
    } catch {
      /* the channel is gone already */
    }
    channelName = null;
  }

  // --- agent views over the dialog ---
  function viewRect() {
    return rectOf(viewAreaEl.value) || rectOf(centreEl.value);
  }

  const shieldWanted = () => drivenHere.value && dialogOpen.value && !state.userInControl && !viewsCovered.value;

  function updateShield(rect) {
    return setInputShield(shieldWanted(), rect || viewRect());
  }

  function reraiseShield() {
    const rect = viewRect();
    return setInputShield(false, rect).then(() => (shieldWanted() ? setInputShield(true, viewRect()) : undefined));
  }

  function scheduleViewUpdate() {
    if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') return;
    if (frameRequest !== null) window.cancelAnimationFrame(frameRequest);
    frameRequest = window.requestAnimationFrame(() => {
      frameRequest = null;
      if (!drivenHere.value || !dialogOpen.value || viewsCovered.value) return;
      const rect = viewRect();
      if (!rect) return;
      setAgentViewBounds(rect, state.activeTab);
      updateShield(rect);
    });
  }

  function onDialogEntered() {
    if (drivenHere.value && !viewsCovered.value) activateAgentTab(state.activeTab || '0', viewRect());
    scheduleViewUpdate();
  }

  watch(
    () => (state.tabs || []).length > 1,
    () => scheduleViewUpdate(),
  );
  watch(
    () => [state.activeTab, (state.tabs || []).length],
    async () => {
      if (!drivenHere.value || !dialogOpen.value || viewsCovered.value) return;
      await nextTick();
      reraiseShield();
    },
  );
  watch(viewsCovered, async (now, before) => {
    if (!drivenHere.value || !dialogOpen.value || now === before) return;
    if (now) {
      setAgentViewsVisible(false);
      setInputShield(false, viewRect());
    } else {
      // Showing only the active tab keeps the other tabs' views hidden as they were.
      await nextTick();
      activateAgentTab(state.activeTab || '0', viewRect());
      scheduleViewUpdate();
    }
  });

  let observer = null;
  let observed = null;
  function observeViewArea() {
    if (!desktop || typeof window === 'undefined' || typeof window.ResizeObserver !== 'function') return;
    if (!observer) observer = new window.ResizeObserver(() => scheduleViewUpdate());
    const el = viewAreaEl.value;
    if (el === observed) return;
    if (observed) observer.unobserve(observed);
    observed = el || null;
    if (observed) observer.observe(observed);
  }
  watch(viewAreaEl, () => {
    if (observer) observeViewArea();
  });
  function stopObserving() {
    if (observer) observer.disconnect();
    observer = null;
    observed = null;
  }

  const tabChips = computed(() => (drivenHere.value && (state.tabs || []).length > 1 ? state.tabs : []));

  function chooseTab(id) {
    state.activeTab = String(id);
    activateAgentTab(state.activeTab, viewRect());
  }

  function closeTabChip(id) {
    const list = state.tabs || [];
    if (list.length <= 1) return;
    const wasActive = sameId(state.activeTab, id);
    closeAgentTab(id);
    state.tabs = list.filter((tab) => !sameId(tab.id, id));
    if (wasActive && state.tabs.length) chooseTab(state.tabs[state.tabs.length - 1].id);
  }

  function toggleControl() {
    state.userInControl = !state.userInControl;
    updateShield();
  }

  function takeOverFromCard() {
    state.handoverReason = null;
    state.held = false;
    if (!state.userInControl) {
      state.userInControl = true;
      updateShield();
    }
  }

  function dismissHandover() {
    state.handoverReason = null;
  }

  // --- dialog, dock ---
  function addToDock(session, embed) {
    if (!session || dock.value.some((d) => sameId(d.id, session.id))) return;
    dock.value = [...dock.value, { id: session.id, task: session.task || '', status: session.status, embed }];
  }

  function hideDrivenViews() {
    setInputShield(false, viewRect());
    setAgentViewsVisible(false);
  }

  function minimise() {
    const session = openSession.value;
    if (session) {
      const driven = drivenHere.value;
      addToDock(session, driven);
      if (driven) hideDrivenViews();
    }
    closeScreencast();
    stopLiveVoice();
    dialogOpen.value = false;
    stepDetail.value = null;
  }

  function closeDialog() {
    closeScreencast();
    stopLiveVoice();
    const session = openSession.value;
    if (desktop && session && drivenHere.value) {
      if (isLive(session.status)) {
        addToDock(session, true);
        hideDrivenViews();
      } else {
        setInputShield(false, viewRect());
        closeAllAgentViews();
        state.drivenSessionId = null;
      }
    }
    dialogOpen.value = false;
    stepDetail.value = null;
  }

  async function chooseDockEntry(entry) {
    dock.value = dock.value.filter((d) => d !== entry);
    openSessionById(entry.id);
    await nextTick();
    if (drivenHere.value) {
      activateAgentTab(state.activeTab || '0', viewRect());
      scheduleViewUpdate();
    }
  }

  function closeDockEntry(entry) {
    dock.value = dock.value.filter((d) => d !== entry);
    if (desktop && sameId(entry.id, state.drivenSessionId)) stopDrivenRun();
  }

  // --- screencast ---
  function closeScreencast() {
    castGeneration += 1;
    if (socket) {
      try {
        socket.close();
      } catch {
        /* closed already */
      }
    }
    socket = null;
    frameDrawn.value = false;
  }

  function drawFrame(ws, data) {
    drawScreencastFrame(
      data,
      async () => {
        await nextTick();
        return socket === ws ? canvasEl.value : null;
      },
      () => {
        frameDrawn.value = true;
      },
    );
  }

  async function startScreencast() {
    closeScreencast();
    const session = openSession.value;
    if (!session || typeof WebSocket === 'undefined') return;
    const mine = castGeneration;
    try {
      const reply = body(await apiClient.get(sessionPath(session.id, '/screencast-url'), { params: SCREENCAST_QUERY }));
      const url = reply.url || (reply.data && reply.data.url);
      if (mine !== castGeneration || !reply.success || !url) return;
      const ws = new WebSocket(url);
      ws.binaryType = 'arraybuffer';
      ws.onmessage = (event) => drawFrame(ws, event.data);
      socket = ws;
    } catch {
      /* the connecting overlay stays */
    }
  }

  function send(message) {
    if (!socket || socket.readyState !== 1) return;
    try {
      socket.send(JSON.stringify(message));
    } catch {
      /* the socket is closing */
    }
  }

  function onCanvasClick(event) {
    if (!canvasEl.value) return;
    send({ type: 'click', ...canvasPoint(event, canvasEl.value) });
  }

  function onCanvasMove(event) {
    const now = Date.now();
    if (!canvasEl.value || now - lastMoveAt < MOVE_INTERVAL_MS) return;
    lastMoveAt = now;
    send({ type: 'mousemove', ...canvasPoint(event, canvasEl.value) });
  }

  function onCanvasWheel(event) {
    event.preventDefault();
    send({ type: 'wheel', x: 0, y: 0, deltaX: event.deltaX, deltaY: event.deltaY });
  }

  function onCanvasKey(event) {
    event.preventDefault();
    if (typeof event.key === 'string' && event.key.length === 1) send({ type: 'text', text: event.key });
    else send({ type: 'key', key: event.key, code: event.code, keyCode: event.keyCode });
  }

  // --- steering ---
  function appendSteer(text) {
    state.pendingSteer = state.pendingSteer ? `${state.pendingSteer}\n${text}` : text;
  }

  function sendSteer() {
    const text = steerInput.value.trim();
    if (!text) return;
    appendSteer(text);
    steerInput.value = '';
  }

  const canRecord =
    typeof navigator !== 'undefined' &&
    !!navigator.mediaDevices &&
    typeof navigator.mediaDevices.getUserMedia === 'function' &&
    typeof window !== 'undefined' &&
    typeof window.MediaRecorder === 'function';

  async function transcribe(blob, type, seconds) {
    const agentId = agentStore.currentAgentId;
    if (agentId === null || agentId === undefined || agentId === '' || !blob || !blob.size) return;
    transcribing.value = true;
    try {
      const form = new FormData();
      const name = `steer.${recordingExtension(type)}`;
      const file = typeof File === 'function' ? new File([blob], name, { type: blob.type || type }) : blob;
      form.append('audio', file, name);
      form.append('duration_seconds', String(Math.max(0, seconds)));
      const reply = body(await apiClient.post(`/agents/${encodeURIComponent(String(agentId))}/transcribe`, form));
      const text = String(reply.text ?? (reply.data && reply.data.text) ?? '').trim();
      if (text) steerInput.value = steerInput.value ? `${steerInput.value} ${text}` : text;
    } catch (err) {
      logFailure('steer transcribe failed', err);
    } finally {
      transcribing.value = false;
    }
  }

  async function toggleRecording() {
    if (transcribing.value) return;
    if (recording.value && recorder) {
      recorder.stop();
      return;
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const Recorder = window.MediaRecorder;
      const type = RECORDING_TYPES.find(
        (k) => typeof Recorder.isTypeSupported === 'function' && Recorder.isTypeSupported(k),
      );
      const rec = type ? new Recorder(stream, { mimeType: type }) : new Recorder(stream);
      const chunks = [];
      const startedAt = Date.now();
      rec.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      rec.onstop = () => {
        for (const track of stream.getTracks()) track.stop();
        recording.value = false;
        recorder = null;
        const kind = rec.mimeType || 'audio/webm';
        transcribe(new Blob(chunks, { type: kind }), kind, (Date.now() - startedAt) / 1000);
      };
      rec.start();
      recorder = rec;
      recording.value = true;
    } catch (err) {
      logFailure('mic failed', err);
    }
  }

  function stopLiveVoice() {
    voiceGeneration += 1;
    const session = voiceSession;
    voiceSession = null;
    if (session) {
      try {
        session.stop();
      } catch {
        /* ended already */
      }
    }
    voiceActive.value = false;
    voiceConnecting.value = false;
  }

  async function startLiveVoice() {
    if (voiceActive.value) return;
    const agentId = agentStore.currentAgentId;
    if (agentId === null || agentId === undefined || agentId === '') return;
    voiceGeneration += 1;
    const mine = voiceGeneration;
    voiceActive.value = true;
    voiceConnecting.value = true;
    const current = () => mine === voiceGeneration;
    try {
      const session = await startRealtimeVoiceSession(
        agentId,
        voiceStore.voice || 'coral',
        {
          onStatus: (status) => {
            if (current() && status === 'live') voiceConnecting.value = false;
          },
          onUserTranscript: (text) => {
            const said = String(text || '').trim();
            if (current() && said) appendSteer(said);
          },
          onError: () => {
            if (current()) stopLiveVoice();
          },
          onEnded: () => {
            if (current()) stopLiveVoice();
          },
        },
        VOICE_STEER_INSTRUCTIONS,
        [],
      );
      if (!current()) {
        if (session && typeof session.stop === 'function') {
          try {
            session.stop();
          } catch {
            /* ended already */
          }
        }
        return;
      }
      if (!session) {
        voiceActive.value = false;
        voiceConnecting.value = false;
        return;
      }
      voiceSession = session;
    } catch (err) {
      logFailure('voice steer session failed', err);
      if (current()) stopLiveVoice();
    }
  }

  function toggleLiveVoice() {
    if (voiceActive.value) stopLiveVoice();
    else startLiveVoice();
  }

  // --- assets, desktop offer ---
  function openAsset(asset) {
    const tab = assetTab(asset);
    if (tab) tabsStore.openTab(tab);
  }

  function openDownloadSettings() {
    tabsStore.openTab({ type: 'settings', resourceId: 'settings', data: { initialSection: 'downloadApps' } });
  }

  const downloadUrl = computed(() => {
    const sector = typeof window !== 'undefined' ? window.__sector__ : null;
    if (!sector || typeof sector !== 'object') return '';
    return sector.desktop_download_url || sector.download_url || '';
  });

  // --- mounting ---
  function onOpenSessionEvent(event) {
    const id = event && event.detail ? event.detail.id : undefined;
    if (id !== undefined && id !== null) openSessionById(id);
  }

  function onResize() {
    scheduleViewUpdate();
  }

  async function mount() {
    await Promise.all([loadCatalogue(), loadSessions()]);
    subscribe();
    window.addEventListener(OPEN_SESSION_EVENT, onOpenSessionEvent);
    window.addEventListener('resize', onResize);
    observeViewArea();
    if (desktop && state.running && state.drivenSessionId !== null && state.drivenSessionId !== undefined) {
      openSessionById(state.drivenSessionId);
    } else if (props.tabData && props.tabData.open_session_id) {
      openSessionById(props.tabData.open_session_id);
    }
  }

  watch(
    () => props.tabData && props.tabData.open_session_id,
    (id, before) => {
      if (id && !sameId(id, before)) openSessionById(id);
    },
  );

  function unmount() {
    closeScreencast();
    stopLiveVoice();
    if (recorder) {
      try {
        recorder.stop();
      } catch {
        /* stopped already */
      }
    }
    if (planTimer) clearTimeout(planTimer);
    if (frameRequest !== null && typeof window.cancelAnimationFrame === 'function') {
      window.cancelAnimationFrame(frameRequest);
    }
    if (desktop && state.drivenSessionId !== null && state.drivenSessionId !== undefined) {
      setInputShield(false, viewRect());
      // Views of a run that goes on are kept (hidden) for the next visit of the screen.
      const live = drivenHere.value ? isLive(openSession.value.status) : state.running;
      if (live) setAgentViewsVisible(false);
      else closeAllAgentViews();
    }
    stopObserving();
    window.removeEventListener(OPEN_SESSION_EVENT, onOpenSessionEvent);
    window.removeEventListener('resize', onResize);
    unsubscribe();
  }

  return {
    desktop,
    state,
    t,
    task,
    catalogue,
    toggles,
    sessions,
    sessionsLoading,
    plan,
    planning,
    planStarted,
    starting,
    canStart,
    history,
    openSession,
    dialogOpen,
    cancelConfirm,
    downloadPrompt,
    downloadUrl,
    pane,
    stepDetail,
    steerInput,
    recording,
    transcribing,
    voiceActive,
    voiceConnecting,
    canRecord,
    dock,
    frameDrawn,
    canvasEl,
    viewAreaEl,
    centreEl,
    drivenHere,
    handoverShown,
    tabChips,
    toggleTool,
    startSession,
    openSessionById,
    control,
    askCancel,
    confirmCancel,
    openHistory,
    loadHistory,
    chooseHistoryRow,
    onSessionEvent,
    viewRect,
    onDialogEntered,
    chooseTab,
    closeTabChip,
    toggleControl,
    takeOverFromCard,
    dismissHandover,
    minimise,
    closeDialog,
    chooseDockEntry,
    closeDockEntry,
    onCanvasClick,
    onCanvasMove,
    onCanvasWheel,
    onCanvasKey,
    sendSteer,
    toggleRecording,
    toggleLiveVoice,
    openAsset,
    openDownloadSettings,
    mount,
    unmount,
  };
}
