// Sections of the workspace settings tab, in menu order.

export const SETTINGS_SECTIONS = Object.freeze([
  { id: 'general', label: 'General' },
  { id: 'security', label: 'Security' },
  { id: 'agent', label: 'Agent' },
  { id: 'agentGovernance', label: 'Agent Governance', adminOnly: true },
  { id: 'calendars', label: 'Calendars' },
  { id: 'inbox', label: 'Inbox' },
  { id: 'team', label: 'Team', adminOnly: true },
  { id: 'apiAccess', label: 'API Access', adminOnly: true },
  { id: 'downloadApps', label: 'Download Apps' },
]);

export function visibleSections(user) {
  const admin = !!(user && user.is_admin);
  return SETTINGS_SECTIONS.filter((s) => admin || !s.adminOnly);
}

// The section to show first: the asked one when the user can see it, else the first visible.
export function initialSectionFor(requested, user) {
  const sections = visibleSections(user);
  const hit = sections.find((s) => s.id === requested);
  return (hit || sections[0] || { id: null }).id;
}
