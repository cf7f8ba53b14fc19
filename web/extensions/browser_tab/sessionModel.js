// What the agent-browser screens show of a session, as plain functions of the records the
// workspace server sends: tool toggles, live-event updates, cost, budget, chat and log.

export const HIDDEN_TOOLS = Object.freeze(['web_search', 'web_read', 'browser_drive']);
export const PLAN_DEBOUNCE_MS = 700;
export const MIN_TASK_LENGTH = 5;
export const BUDGET_CENTS = 500;
export const BUDGET_WARN_PERCENT = 80;
export const CHAT_LIMIT = 30;
export const LOG_LIMIT = 40;
export const DOCK_TASK_LIMIT = 28;
export const BUSY_STATUSES = Object.freeze(['running', 'queued']);
export const LIVE_STATUSES = Object.freeze(['running', 'queued', 'paused']);
export const FINAL_STATUSES = Object.freeze(['done', 'failed', 'cancelled']);

export function sameId(a, b) {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return String(a) === String(b);
}

export function isBusy(status) {
  return BUSY_STATUSES.includes(status);
}

export function isLive(status) {
  return LIVE_STATUSES.includes(status);
}

// Initial toggles of the catalogue: the drive tool only in the desktop client, the two web
// tools only outside it, desktop tools on in the desktop client, the rest as the server says.
export function defaultToggles(catalogue, desktop) {
  const toggles = {};
  for (const tool of catalogue || []) {
    if (!tool || typeof tool.key !== 'string') continue;
    if (tool.key === 'browser_drive') toggles[tool.key] = !!desktop;
    else if (tool.key === 'web_search' || tool.key === 'web_read') toggles[tool.key] = !desktop;
    else if (tool.needs_desktop && desktop) toggles[tool.key] = true;
    else toggles[tool.key] = !!tool.default_on;
  }
  return toggles;
}

// The tools offered as toggles: never the hidden three, and outside the desktop client none
// that needs the desktop.
export function visibleTools(catalogue, desktop) {
  return (catalogue || []).filter(
    (tool) => tool && !HIDDEN_TOOLS.includes(tool.key) && (desktop || !tool.needs_desktop),
  );
}

// Toggles after a plan: every tool but the hidden three is on exactly when the plan lists it.
export function togglesForPlan(catalogue, toggles, planTools) {
  const wanted = new Set(Array.isArray(planTools) ? planTools : []);
  const next = { ...toggles };
  for (const tool of catalogue || []) {
    if (!tool || HIDDEN_TOOLS.includes(tool.key)) continue;
    next[tool.key] = wanted.has(tool.key);
  }
  return next;
}

export function enabledTools(toggles) {
  return Object.keys(toggles || {}).filter((key) => toggles[key]);
}

export function needsDesktop(catalogue, toggles) {
  return (catalogue || []).some((tool) => tool && tool.needs_desktop && toggles && toggles[tool.key]);
}

// Applies one live event {kind, data} to a session record in place.
export function applySessionEvent(record, kind, data) {
  if (!record || typeof record !== 'object') return;
  const d = data && typeof data === 'object' ? data : {};
  switch (kind) {
    case 'step':
      record.step_log = [...(Array.isArray(record.step_log) ? record.step_log : []), data];
      break;
    case 'asset':
      record.assets = [...(Array.isArray(record.assets) ? record.assets : []), data];
      break;
    case 'url':
      record.current_url = d.current_url;
      break;
    case 'status':
      if (d.status !== undefined) record.status = d.status;
      if (d.summary !== undefined) record.summary = d.summary;
      break;
    case 'cost':
      if (d.cost_usd_cents !== undefined) record.cost_usd_cents = d.cost_usd_cents;
      if (d.cost_local !== undefined) record.cost_local = d.cost_local;
      break;
    default:
      break;
  }
}

export function dollars(cents) {
  const n = Number(cents);
  return `$${((Number.isFinite(n) ? n : 0) / 100).toFixed(2)}`;
}

export function costDisplay(session) {
  const local = session && session.cost_local;
  if (local && typeof local.formatted === 'string' && local.formatted) return local.formatted;
  return dollars(session ? session.cost_usd_cents : 0);
}

export function budgetOf(session) {
  const raw = Number(session && session.cost_usd_cents);
  const cost = Number.isFinite(raw) ? raw : 0;
  const percent = Math.min(100, Math.round((cost * 100) / BUDGET_CENTS));
  return {
    cost,
    percent,
    over: percent >= BUDGET_WARN_PERCENT,
    text: `${dollars(cost)} / ${dollars(BUDGET_CENTS)} · ${percent}%`,
  };
}

export function statusTone(status) {
  if (status === 'done') return 'success';
  if (status === 'failed') return 'danger';
  if (isBusy(status)) return 'info';
  return 'neutral';
}

// `has(key)` and `t(key)` come from the message catalogue.
export function stepLabel(step, t, has) {
  if (!step) return '';
  if (step.code) {
    const key = `ext_browser_tab.step_${step.code}`;
    return has(key) ? t(key) : t('ext_browser_tab.step_working');
  }
  return step.label || '';
}

// The chat: the task first, then what the user said, what the agent said and where it got stuck.
export function chatMessages(session, t, has) {
  if (!session) return [];
  const out = [];
  if (session.task) out.push({ from: 'user', text: session.task });
  for (const step of Array.isArray(session.step_log) ? session.step_log : []) {
    if (!step) continue;
    if (step.code === 'user_steer') out.push({ from: 'user', text: step.detail || '' });
    else if (step.code === 'agent_say') out.push({ from: 'agent', text: step.detail || '' });
    else if (step.kind === 'blocked' || step.code === 'needs_human')
      out.push({ from: 'agent', text: step.detail || stepLabel(step, t, has) });
  }
  return out.slice(-CHAT_LIMIT);
}

export function logSteps(session) {
  const steps = session && Array.isArray(session.step_log) ? session.step_log : [];
  return steps.slice(-LOG_LIMIT);
}

const ASSET_ICON_CLASSES = {
  file: 'mdi-file-document-outline',
  task: 'mdi-checkbox-marked-circle-outline',
  email: 'mdi-email-outline',
  job: 'mdi-briefcase-outline',
  invoice: 'mdi-receipt-text-outline',
};

export function assetIconClass(type) {
  return ASSET_ICON_CLASSES[type] || 'mdi-file-outline';
}

// The tab an asset opens, or null.
export function assetTab(asset) {
  if (!asset || asset.id === undefined || asset.id === null || asset.id === '') return null;
  if (asset.type !== 'file' && asset.type !== 'task') return null;
  return { type: asset.type, resourceId: String(asset.id), data: { name: asset.label } };
}

// What the stage shows of a session that has no page on it: its outcome or what it waits for.
export function stageView(session) {
  const status = session && session.status;
  if (status === 'done') return session.blocked ? 'blocked' : 'done';
  if (status === 'running') return 'working';
  if (status === 'queued' || status === 'paused' || status === 'cancelled') return status;
  return 'failed';
}

export function dockTask(task) {
  const text = String(task || '').trim();
  return text.length > DOCK_TASK_LIMIT ? `${text.slice(0, DOCK_TASK_LIMIT).trim()}…` : text;
}

// Label of an agent tab chip: its title, else the host name without a leading "www.", else
// the address, else a dash.
export function tabChipLabel(tab) {
  if (!tab) return '—';
  if (tab.title) return tab.title;
  if (tab.url) {
    try {
      const host = new URL(tab.url).hostname.replace(/^www\./, '');
      if (host) return host;
    } catch {
      /* not an absolute address */
    }
    return tab.url;
  }
  return '—';
}

function two(n) {
  return String(n).padStart(2, '0');
}

export function stepClock(t) {
  if (!t) return '';
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function stepDateTime(t) {
  if (!t) return '';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString();
}

// The file extension of a recording of that type.
export function recordingExtension(type) {
  const text = String(type || '');
  if (text.includes('mp4')) return 'm4a';
  if (text.includes('mpeg')) return 'mp3';
  if (text.includes('ogg')) return 'ogg';
  return 'webm';
}

// Canvas pixel under a pointer event.
export function canvasPoint(event, canvas) {
  const box = canvas.getBoundingClientRect();
  const w = box.width || 1;
  const h = box.height || 1;
  return {
    x: Math.round(((event.clientX - box.left) * canvas.width) / w),
    y: Math.round(((event.clientY - box.top) * canvas.height) / h),
  };
}
