// The start page's task: the tool catalogue and its toggles, the plan the workspace server
// proposes for the text as the user types (a request 700 ms after the last change, once the
// text is long enough; a reply to an older text is dropped), and the start of a session.
import { computed, ref, watch } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { body, logFailure } from './agentApi.js';
import {
  MIN_TASK_LENGTH,
  PLAN_DEBOUNCE_MS,
  defaultToggles,
  enabledTools,
  needsDesktop,
  togglesForPlan,
} from './sessionModel.js';

// What the user reads of a start the workspace did not make: its own words when it gave
// any (a refusal, or an error reply), else a plain failure (no answer at all).
export function startFailureText(t, err, reply = null) {
  const said = (b) => {
    if (!b || typeof b !== 'object') return '';
    const text = b.error || b.message;
    return typeof text === 'string' ? text.trim() : '';
  };
  const response = err && err.response;
  const reason =
    said(reply) || said(response && response.data) || (response && response.status ? `HTTP ${response.status}` : '');
  return reason ? t('ext_browser_tab.startFailedReason', { reason }) : t('ext_browser_tab.startFailed');
}

// `onStarted(created, { text, wantsDesktop })` takes over a session the server has made
// (`created` is its record, or null); the start counts as under way until it has settled.
export function useTaskPlanner({ desktop, t, onStarted }) {
  const task = ref('');
  const catalogue = ref([]);
  const toggles = ref({});
  const plan = ref(null);
  const planning = ref(false);
  const planStarted = ref(false);
  const starting = ref(false);
  // Why the last start did not happen, shown beside the start button until the user starts
  // again or changes the task; the task text and the plan stay for that next try.
  const startError = ref('');
  // The start of a task that needs the desktop client, asked for outside it.
  const downloadPrompt = ref(false);
  let planCounter = 0;
  let planTimer = null;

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

  function setTask(text) {
    task.value = text;
  }

  function dropPlan() {
    // A reply still on its way belongs to a text that is gone.
    planCounter += 1;
    plan.value = null;
    planning.value = false;
  }

  function onTaskChanged() {
    startError.value = '';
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
    startError.value = '';
    try {
      let reply;
      try {
        reply = body(
          await apiClient.post('/agent-browser/sessions', {
            task: text,
            enabled_tools: tools,
            env: desktop ? 'desktop' : 'web',
          }),
        );
      } catch (err) {
        logFailure('start failed', err);
        startError.value = startFailureText(t, err);
        return;
      }
      if (!reply.success) {
        logFailure('start failed', reply);
        startError.value = startFailureText(t, null, reply);
        return;
      }
      task.value = '';
      startError.value = '';
      // The plan went with the started session; the next one begins when the user types.
      planStarted.value = false;
      const created = reply.data && typeof reply.data === 'object' ? reply.data : null;
      await onStarted(created, { text, wantsDesktop });
    } finally {
      starting.value = false;
    }
  }

  function closeDownloadPrompt() {
    downloadPrompt.value = false;
  }

  function dispose() {
    if (planTimer) clearTimeout(planTimer);
  }

  return {
    task,
    catalogue,
    toggles,
    plan,
    planning,
    planStarted,
    starting,
    startError,
    canStart,
    downloadPrompt,
    loadCatalogue,
    setTask,
    toggleTool,
    startSession,
    closeDownloadPrompt,
    dispose,
  };
}
