// The session dialog: the one session open on the screen (a record of its own, apart from the
// listed row), its controls and cancel, the step shown in detail, and the dock of minimised
// sessions. It holds the parts that live inside the dialog: the driven session's agent
// views, steering and the screencast.
import { computed, nextTick, ref, watch } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { useTabsStore } from '@/tenant/stores/tabs.js';
import { agentDriverState } from './agentDriver.js';
import { body, logFailure, sessionPath } from './agentApi.js';
import { applySessionEvent, assetTab, isLive, sameId } from './sessionModel.js';
import { useDrivenViews } from './useDrivenViews.js';
import { useScreencast } from './useScreencast.js';
import { useSteering } from './useSteering.js';

const SCREENCAST_QUERY = Object.freeze({ quality: 75, maxWidth: 1280, fps: 12 });

function copyRecord(record) {
  const out = { ...record };
  if (Array.isArray(record.step_log)) out.step_log = record.step_log.slice();
  if (Array.isArray(record.assets)) out.assets = record.assets.slice();
  return out;
}

// `list` is the start page's session list; `coveredBy` another card of the page that covers
// the dialog's view area while it shows.
export function useSessionDialog({ desktop, list, coveredBy }) {
  const state = agentDriverState;
  const tabsStore = useTabsStore();
  const openSession = ref(null);
  const dialogOpen = ref(false);
  const stepDetail = ref(null);
  const cancelConfirm = ref(null);
  const dock = ref([]);

  const covered = computed(() => !!(cancelConfirm.value || coveredBy.value || stepDetail.value));
  const views = useDrivenViews({ desktop, openSession, dialogOpen, covered });
  const steering = useSteering();
  const screencast = useScreencast();

  const isOpen = (id) => !!openSession.value && sameId(openSession.value.id, id);

  // The views' rectangle leaves the dock free: it changes as chips come and go.
  watch(
    () => dock.value.length,
    async () => {
      await nextTick();
      views.scheduleViewUpdate();
    },
  );

  async function openSessionById(id, record = null) {
    if (id === undefined || id === null || id === '') return;
    // Another session replaces the open one as closing the dialog would: a driven session's
    // views must not stay over a session they do not belong to.
    if (dialogOpen.value && openSession.value && !isOpen(id)) closeDialog();
    const listed = list.findSession(id);
    openSession.value = copyRecord(listed || record || { id });
    screencast.close();
    dialogOpen.value = true;
    views.scheduleViewUpdate();
    try {
      const reply = body(await apiClient.get(sessionPath(id)));
      if (reply.success && reply.data && typeof reply.data === 'object' && isOpen(id)) openSession.value = reply.data;
    } catch {
      /* the record at hand stays */
    }
    if (isOpen(id) && openSession.value.tab_id && dialogOpen.value) startScreencast();
  }

  async function startScreencast() {
    screencast.close();
    const session = openSession.value;
    if (!session || typeof WebSocket === 'undefined') return;
    await screencast.connect(async () => {
      const reply = body(await apiClient.get(sessionPath(session.id, '/screencast-url'), { params: SCREENCAST_QUERY }));
      const url = reply.url || (reply.data && reply.data.url);
      return reply.success && url ? url : null;
    });
  }

  // A live event of `id`, after the listed row: the dock entry's status and the open record.
  function applyEvent(id, kind, data) {
    if (kind === 'status' && data && data.status !== undefined) {
      const entry = dock.value.find((d) => sameId(d.id, id));
      if (entry) entry.status = data.status;
    }
    const open = openSession.value;
    if (!isOpen(id)) return false;
    applySessionEvent(open, kind, data);
    if (kind === 'status' && data && data.tab_id && !open.tab_id) {
      open.tab_id = data.tab_id;
      if (dialogOpen.value) startScreencast();
    }
    return true;
  }

  // --- controls ---
  async function control(action) {
    const session = openSession.value;
    if (!session) return;
    const driven = views.drivenHere.value;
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
      list.loadSessions();
    } catch (err) {
      logFailure('control failed', err);
    }
  }

  function stopRun() {
    steering.stopLiveVoice();
    views.stopRun();
  }

  function askCancel(session, fromList) {
    if (session) cancelConfirm.value = { session, fromList: !!fromList };
  }

  function closeCancel() {
    cancelConfirm.value = null;
  }

  async function confirmCancel() {
    const pending = cancelConfirm.value;
    cancelConfirm.value = null;
    if (!pending || !pending.session) return;
    const { session, fromList } = pending;
    const id = session.id;
    try {
      if (desktop && sameId(id, state.drivenSessionId)) stopRun();
      await apiClient.post(sessionPath(id, '/control'), { action: 'cancel' });
      if (fromList) {
        await apiClient.delete(sessionPath(id));
        list.removeSession(id);
      } else if (isOpen(id)) {
        openSession.value.status = 'cancelled';
        screencast.close();
      }
    } catch (err) {
      logFailure('cancel failed', err);
    }
    list.loadSessions();
  }

  function showStep(step) {
    stepDetail.value = step;
  }

  function closeStep() {
    stepDetail.value = null;
  }

  function openAsset(asset) {
    const tab = assetTab(asset);
    if (tab) tabsStore.openTab(tab);
  }

  // --- closing, the dock ---
  function addToDock(session, embed) {
    if (!session || dock.value.some((d) => sameId(d.id, session.id))) return;
    dock.value = [...dock.value, { id: session.id, task: session.task || '', status: session.status, embed }];
  }

  function leave() {
    dialogOpen.value = false;
    stepDetail.value = null;
  }

  function minimise() {
    const session = openSession.value;
    if (session) {
      const driven = views.drivenHere.value;
      addToDock(session, driven);
      if (driven) views.hideViews();
    }
    screencast.close();
    steering.stopLiveVoice();
    leave();
  }

  function closeDialog() {
    screencast.close();
    steering.stopLiveVoice();
    const session = openSession.value;
    if (desktop && session && views.drivenHere.value) {
      if (isLive(session.status)) {
        addToDock(session, true);
        views.hideViews();
      } else {
        views.closeViews();
      }
    }
    leave();
  }

  async function chooseDockEntry(entry) {
    dock.value = dock.value.filter((d) => d !== entry);
    openSessionById(entry.id);
    await nextTick();
    if (views.drivenHere.value) views.showViews();
  }

  // Closing the chip of the driven session stops its loop here; the server is told to pause
  // it, so that the list does not show it running with nothing behind it.
  async function closeDockEntry(entry) {
    dock.value = dock.value.filter((d) => d !== entry);
    if (!desktop || !sameId(entry.id, state.drivenSessionId)) return;
    stopRun();
    if (!isLive(entry.status)) return;
    try {
      await apiClient.post(sessionPath(entry.id, '/control'), { action: 'pause' });
    } catch (err) {
      logFailure('pause failed', err);
    }
    list.loadSessions();
  }

  // As the screen goes.
  function dispose() {
    screencast.close();
    steering.dispose();
  }

  return {
    state,
    openSession,
    dialogOpen,
    stepDetail,
    cancelConfirm,
    dock,
    views,
    steering,
    screencast,
    openSessionById,
    applyEvent,
    control,
    askCancel,
    closeCancel,
    confirmCancel,
    showStep,
    closeStep,
    openAsset,
    minimise,
    closeDialog,
    chooseDockEntry,
    closeDockEntry,
    dispose,
  };
}
