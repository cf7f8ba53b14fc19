// The agent-browser tab's screen: the start page's task planning and session list, and the
// session dialog, put together and mounted. One instance per mounted tab, which hands its
// dialog to the dialog component; the driver run and `agentDriverState` live at module level
// in the driver and outlive it.
import { watch } from 'vue';
import { isDesktopHost } from '@/host/hostBridge.js';
import { agentDriverState, startUrlFromTask } from './agentDriver.js';
import { sameId } from './sessionModel.js';
import { useSessionDialog } from './useSessionDialog.js';
import { useSessionList } from './useSessionList.js';
import { useTaskPlanner } from './useTaskPlanner.js';

// Key under which the tab hands its session dialog to the dialog component.
export const SESSION_DIALOG_KEY = Symbol('sessionDialog');
// A window event that opens a session on the tab: detail { id }.
export const OPEN_SESSION_EVENT = 'agent-browser:open-session';

export function useBrowserTab(props, { t }) {
  const desktop = isDesktopHost();
  const state = agentDriverState;
  const planner = useTaskPlanner({ desktop, t, onStarted });
  const list = useSessionList({ onEvent: (id, kind, data) => dialog.applyEvent(id, kind, data) });
  const dialog = useSessionDialog({ desktop, list, coveredBy: planner.downloadPrompt });

  // A session the server has just made: listed, opened, and driven here when its tools need
  // the desktop client.
  async function onStarted(created, { text, wantsDesktop }) {
    list.loadSessions();
    if (!created || created.id === undefined || created.id === null) return;
    dialog.openSessionById(created.id, created);
    if (desktop && wantsDesktop) await dialog.views.startRun(created.id, startUrlFromTask(text));
  }

  // An open session that ends shows so in its row too, also in a list loaded since (an
  // ended session does not start again).
  watch(
    () => {
      const open = dialog.openSession.value;
      return open ? [open.id, open.status, list.sessions.value] : null;
    },
    () => list.takeFinal(dialog.openSession.value),
  );

  function chooseHistoryRow(row) {
    list.closeHistory();
    if (row) dialog.openSessionById(row.id);
  }

  function onOpenSessionEvent(event) {
    const id = event && event.detail ? event.detail.id : undefined;
    if (id !== undefined && id !== null) dialog.openSessionById(id);
  }

  async function mount() {
    await Promise.all([planner.loadCatalogue(), list.loadSessions()]);
    list.subscribe();
    window.addEventListener(OPEN_SESSION_EVENT, onOpenSessionEvent);
    dialog.views.observe();
    // A run that goes on from an earlier visit of the tab comes back into view.
    if (desktop && state.running && state.drivenSessionId !== null && state.drivenSessionId !== undefined) {
      dialog.openSessionById(state.drivenSessionId);
    } else if (props.tabData && props.tabData.open_session_id) {
      dialog.openSessionById(props.tabData.open_session_id);
    }
  }

  watch(
    () => props.tabData && props.tabData.open_session_id,
    (id, before) => {
      if (id && !sameId(id, before)) dialog.openSessionById(id);
    },
  );

  function unmount() {
    dialog.dispose();
    planner.dispose();
    dialog.views.release();
    window.removeEventListener(OPEN_SESSION_EVENT, onOpenSessionEvent);
    list.unsubscribe();
  }

  return { desktop, planner, list, dialog, chooseHistoryRow, mount, unmount };
}
