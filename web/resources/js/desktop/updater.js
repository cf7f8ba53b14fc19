// The page's side of the host updater: the check, the install of the update a check
// found, and the download progress reports.
import { isDesktopHost } from '../host/hostBridge.js';

const NONE = Object.freeze({ available: false, version: null, notes: null });

let pending = null;
const progressListeners = new Set();

function hostPart(name) {
  const host = typeof window !== 'undefined' ? window.__VEMO_HOST__ : null;
  const part = host && host[name];
  if (!part) throw new Error(`Desktop host ${name} facility not available`);
  return part;
}

// Asks the host whether a newer version is offered; a found update becomes the pending
// one. A failed check rejects.
async function askHost() {
  const update = await hostPart('updater').check();
  if (!update) return { ...NONE };
  pending = update;
  return { available: true, version: update.version ?? null, notes: update.body ?? update.notes ?? null };
}

function reasonOf(err) {
  if (err && typeof err === 'object' && err.message) return String(err.message);
  return String(err);
}

// The scheduled check: a failure is logged and answered as "nothing offered", and the
// next check tries again.
export async function runUpdateCheck() {
  if (!isDesktopHost()) return { ...NONE };
  try {
    return await askHost();
  } catch (err) {
    console.error('[updater] Check failed:', err);
    return { ...NONE };
  }
}

function report(progress) {
  for (const listener of [...progressListeners]) {
    try {
      listener(progress);
    } catch (err) {
      console.error('[updater] progress listener failed:', err);
    }
  }
}

// Downloads and installs the pending update, then asks the host to restart the program.
export async function installPendingUpdate() {
  if (!pending) throw new Error('No pending update \u2014 call check() first');
  let total = 0;
  let received = 0;
  await pending.downloadAndInstall((event) => {
    if (!event) return;
    if (event.event === 'Started') {
      total = Number(event.data && event.data.contentLength) || 0;
      received = 0;
      report({ chunkLength: 0, contentLength: total, progress: 0 });
    } else if (event.event === 'Progress') {
      const chunk = Number(event.data && event.data.chunkLength) || 0;
      received += chunk;
      const progress = total > 0 ? Math.min(100, Math.round((received * 100) / total)) : 0;
      report({ chunkLength: chunk, contentLength: total, progress });
    } else if (event.event === 'Finished') {
      report({ chunkLength: 0, contentLength: 0, progress: 100 });
    }
  });
  await hostPart('process').relaunch();
}

export function onDownloadProgress(listener) {
  progressListeners.add(listener);
  return () => progressListeners.delete(listener);
}

// What a failed check means to the user, from the host's text (a transfer error of the
// download library, or what was wrong with the manifest): 'offline' when the update
// server could not be reached at all, 'server' when it answered with something that is
// no update manifest (an error status, a refused certificate, a manifest this version
// cannot read), else 'unknown'. The host's text itself goes to the log only.
const OFFLINE =
  /couldn't connect|could not connect|failed to connect|could not resolve|couldn't resolve|timed out|timeout was reached|connection refused|network is unreachable|no route to host/i;
const SERVER =
  /returned error|update manifest|semantic version|certificate|ssl|tls|empty reply|recv failure|send failure|http\/2|nested deeper|larger than/i;

export function checkProblemOf(reason) {
  const text = String(reason || '');
  if (OFFLINE.test(text)) return 'offline';
  if (SERVER.test(text)) return 'server';
  return 'unknown';
}

// A check the user asked for (the menu's "Check for Updates"): its result goes to the
// mounted update card, which shows the update, a short "up to date" note, or that the
// check failed (`failed` true, `problem` what that means to the user, `reason` the host's
// text for the log): a failure is never "no update".
export const MANUAL_CHECK_EVENT = 'desktop:update-checked';

export async function runManualUpdateCheck() {
  let result;
  if (!isDesktopHost()) {
    result = { ...NONE };
  } else {
    try {
      result = await askHost();
    } catch (err) {
      console.error('[updater] Check failed:', err);
      const reason = reasonOf(err);
      result = { ...NONE, failed: true, problem: checkProblemOf(reason), reason };
    }
  }
  window.dispatchEvent(new CustomEvent(MANUAL_CHECK_EVENT, { detail: result }));
  return result;
}

// Forgets the pending update (tests start each case without one).
export function resetUpdaterForTests() {
  pending = null;
  progressListeners.clear();
}
