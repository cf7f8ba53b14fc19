// The sessions of the start page: the list of active ones, the paged history, and the live
// events of the tenant's channel, which update the listed rows as they come.
import { reactive, ref } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { tenantChannel } from '@/tenant/realtime/channels.js';
import { useTenantStore } from '@/tenant/stores/tenant.js';
import { body, logFailure } from './agentApi.js';
import { FINAL_STATUSES, applySessionEvent, sameId } from './sessionModel.js';

export const SESSION_EVENT = '.agent_browser.session';

// What a row of the list shows of its session.
const ROW_FIELDS = ['status', 'summary', 'blocked', 'step_log', 'assets', 'cost_usd_cents', 'cost_local'];

function echoClient() {
  return typeof window !== 'undefined' ? window.Echo : null;
}

// `onEvent(id, kind, data)` offers each live event to the rest of the screen after the listed
// row has taken it, and answers whether it held that session; an event of a session nobody
// holds reloads the list.
export function useSessionList({ onEvent }) {
  const tenant = useTenantStore();
  const sessions = ref([]);
  const sessionsLoading = ref(true);
  const history = reactive({ open: false, rows: [], page: 1, lastPage: 1, loading: false });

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

  function findSession(id) {
    return sessions.value.find((s) => sameId(s.id, id));
  }

  // The open session learns how it ended from more than the live events (the driver's last
  // answer, the session's detail, a control reply): once it has ended, its row shows the
  // same, so that the list never keeps running a session the dialog calls finished.
  function takeFinal(record) {
    if (!record || !FINAL_STATUSES.includes(record.status)) return;
    const listed = findSession(record.id);
    if (!listed) return;
    for (const key of ROW_FIELDS) {
      if (record[key] === undefined) continue;
      listed[key] = Array.isArray(record[key]) ? record[key].slice() : record[key];
    }
  }

  function removeSession(id) {
    sessions.value = sessions.value.filter((s) => !sameId(s.id, id));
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

  function closeHistory() {
    history.open = false;
  }

  // --- live events ---
  function onSessionEvent(event) {
    if (!event || typeof event !== 'object') return;
    const { session_id: id, kind, data } = event;
    const listed = findSession(id);
    if (listed) applySessionEvent(listed, kind, data);
    const held = onEvent(id, kind, data);
    if (!held && !listed) loadSessions();
  }

  let channelName = null;
  function subscribe() {
    const echo = echoClient();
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
    const echo = echoClient();
    if (!echo || !channelName) return;
    try {
      echo.private(channelName).stopListening(SESSION_EVENT, onSessionEvent);
    } catch {
      /* the channel is gone already */
    }
    channelName = null;
  }

  return {
    sessions,
    sessionsLoading,
    history,
    loadSessions,
    findSession,
    takeFinal,
    removeSession,
    loadHistory,
    openHistory,
    closeHistory,
    subscribe,
    unsubscribe,
  };
}
