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
      // The plan went with the started session; the next one begins when the user types.
      planStarted.value = false;
      const created = reply.data && typeof reply.data === 'object' ? reply.data : null;
      await onStarted(created, { text, wantsDesktop });
    } catch (err) {
      logFailure('start failed', err);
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
