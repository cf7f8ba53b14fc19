// Sections of the workspace settings tab, in menu order.

export const SETTINGS_SECTIONS = Object.freeze([
  { id: 'general', label: 'General' },
  { id: 'security', label: 'Security' },
  { id: 'agent', label: 'Agent' },
  { id: 'agentGovernance', label: 'Agent Governance' },
  { id: 'calendars', label: 'Calendars' },
  { id: 'inbox', label: 'Inbox' },
  { id: 'team', label: 'Team' },
  { id: 'apiAccess', label: 'API Access' },
  { id: 'downloadApps', label: 'Download Apps' },
]);

// Sections the user may open. Every section is open to every user until the settings
// screens bring their own rights.
export function visibleSections() {
  return SETTINGS_SECTIONS.slice();
}

// The section to show first: the asked one when the user can see it, else the first visible.
export function initialSectionFor(requested, user) {
  const sections = visibleSections(user);
  const hit = sections.find((s) => s.id === requested);
  return (hit || sections[0] || { id: null }).id;
}
