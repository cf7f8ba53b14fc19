// What the agent-browser screens share in talking to the workspace server: the body of a
// reply, the address of one session, and how a failed call is logged.

export function body(response) {
  return response && response.data && typeof response.data === 'object' ? response.data : {};
}

export function sessionPath(id, suffix = '') {
  return `/agent-browser/sessions/${encodeURIComponent(String(id))}${suffix}`;
}

export function logFailure(what, err) {
  console.error(`[AgentBrowser] ${what}`, err);
}
