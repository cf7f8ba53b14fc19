// The agent views of the session this screen drives (desktop client only): native views laid
// over the dialog's view area, one per agent tab, and the input shield over them while the
// agent is in control. They follow the area's size and step aside whenever the page draws
// something over it; the run itself is started and stopped here.
import { computed, nextTick, ref, watch } from 'vue';
import {
  activateAgentTab,
  agentDriverState,
  closeAgentTab,
  closeAllAgentViews,
  runDesktopDriver,
  setAgentViewBounds,
  setAgentViewsVisible,
  setInputShield,
} from './agentDriver.js';
import { logFailure } from './agentApi.js';
import { isLive, sameId } from './sessionModel.js';

function messageOf(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return '';
}

// How long a cancelled run may take to notice its stop before its views are closed once more.
const RUN_SETTLE_LIMIT_MS = 15000;

// The run started last by any screen, so that a screen mounted later can wait for it.
let currentRun = null;

function rectOf(el) {
  if (!el || typeof el.getBoundingClientRect !== 'function') return null;
  const box = el.getBoundingClientRect();
  return { x: box.left, y: box.top, width: box.width, height: box.height };
}

// The dock of minimised sessions lies along the foot of the screen, over the page; the native
// views would cover it, so their rectangle ends this far above its top.
const DOCK_GAP = 8;

function dockTop() {
  if (typeof document === 'undefined') return null;
  const dock = document.querySelector('[data-test="dock"]');
  const box = rectOf(dock);
  return box && box.height > 0 ? box.y : null;
}

// The rectangle of the views: the area's, cut above the dock where the dock reaches into it.
function clearOfDock(rect) {
  const top = dockTop();
  if (!rect || top === null || top >= rect.y + rect.height) return rect;
  return { ...rect, height: Math.max(0, top - DOCK_GAP - rect.y) };
}

// `covered`: something the page draws lies over the view area (a modal card).
export function useDrivenViews({ desktop, openSession, dialogOpen, covered }) {
  const state = agentDriverState;
  const viewAreaEl = ref(null);
  const centreEl = ref(null);
  let frameRequest = null;

  const drivenHere = computed(
    () => desktop && !!openSession.value && sameId(openSession.value.id, state.drivenSessionId),
  );
  // The driven session while it lasts: once it has ended, the dialog shows how it stands and the
  // agent views step aside.
  const drivenLive = computed(() => drivenHere.value && isLive(openSession.value.status));
  const handoverShown = computed(() => !!state.handoverReason && drivenHere.value && dialogOpen.value);
  // The handover card is drawn by the page: while it shows, the native layers step aside too.
  const viewsCovered = computed(() => covered.value || handoverShown.value);
  const shown = () => drivenLive.value && dialogOpen.value && !viewsCovered.value;

  function viewRect() {
    return clearOfDock(rectOf(viewAreaEl.value) || rectOf(centreEl.value));
  }

  const shieldWanted = () => shown() && !state.userInControl;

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
      if (!shown()) return;
      const rect = viewRect();
      if (!rect) return;
      setAgentViewBounds(rect, state.activeTab);
      updateShield(rect);
    });
  }

  // Shows the active tab's view (the others stay hidden as they were) at the area's place.
  function showViews() {
    activateAgentTab(state.activeTab || '0', viewRect());
    scheduleViewUpdate();
  }

  function hideViews() {
    setInputShield(false, viewRect());
    setAgentViewsVisible(false);
  }

  function closeViews() {
    setInputShield(false, viewRect());
    closeAllAgentViews();
    state.drivenSessionId = null;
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
      if (!shown()) return;
      await nextTick();
      reraiseShield();
    },
  );
  watch(drivenLive, (now, before) => {
    if (before && !now && drivenHere.value && dialogOpen.value) hideViews();
  });
  watch(viewsCovered, async (now, before) => {
    if (!drivenLive.value || !dialogOpen.value || now === before) return;
    if (now) {
      setAgentViewsVisible(false);
      setInputShield(false, viewRect());
    } else {
      await nextTick();
      showViews();
    }
  });

  // --- the view area's size ---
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

  function onResize() {
    scheduleViewUpdate();
  }

  function observe() {
    window.addEventListener('resize', onResize);
    observeViewArea();
  }

  function setViewArea(el) {
    viewAreaEl.value = el || null;
  }

  function setCentre(el) {
    centreEl.value = el || null;
  }

  // --- agent tabs and control ---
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

  // --- the run ---
  async function startRun(sessionId, startUrl) {
    state.userInControl = false;
    state.held = false;
    state.tabs = [];
    state.activeTab = '0';
    await nextTick();
    const run = runDesktopDriver(sessionId, { startUrl, getBounds: viewRect });
    currentRun = run;
    run.then(
      (result) => showOutcome(sessionId, result && result.outcome),
      (err) => {
        logFailure('desktop loop ended', err);
        showOutcome(sessionId, { status: 'failed', blocked: false, summary: messageOf(err) });
      },
    );
  }

  // The loop knows first how its run ended: done, blocked with what the server said, or
  // failed. The open session shows that until the server's own status replaces it; a status
  // the server sent already stays.
  function showOutcome(sessionId, outcome) {
    const open = openSession.value;
    if (!outcome || !open || !sameId(open.id, sessionId) || !isLive(open.status)) return;
    open.status = outcome.status;
    open.blocked = outcome.blocked === true;
    if (outcome.summary) open.summary = outcome.summary;
  }

  // Ends the driven run here: the loop stops before its next step, the agent views and the
  // shield go, and nothing of the run's flags is left for the next one.
  function stopRun() {
    state.stopRequested = true;
    state.userInControl = false;
    state.held = false;
    state.handoverReason = null;
    closeViews();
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

  // As the screen goes: views of a run that goes on are kept (hidden) for its next visit.
  function release() {
    if (frameRequest !== null && typeof window.cancelAnimationFrame === 'function') {
      window.cancelAnimationFrame(frameRequest);
    }
    if (desktop && state.drivenSessionId !== null && state.drivenSessionId !== undefined) {
      setInputShield(false, viewRect());
      const live = drivenHere.value ? isLive(openSession.value.status) : state.running;
      if (live) setAgentViewsVisible(false);
      else closeAllAgentViews();
    }
    if (observer) observer.disconnect();
    observer = null;
    observed = null;
    window.removeEventListener('resize', onResize);
  }

  return {
    drivenHere,
    drivenLive,
    handoverShown,
    tabChips,
    viewRect,
    setViewArea,
    setCentre,
    scheduleViewUpdate,
    onDialogEntered,
    showViews,
    hideViews,
    closeViews,
    observe,
    chooseTab,
    closeTabChip,
    toggleControl,
    takeOverFromCard,
    dismissHandover,
    startRun,
    stopRun,
    release,
  };
}
