// The live reports of the server's browser on the tenant's channel, for one session.
import { tenantChannel } from '@/tenant/realtime/channels.js';
import { useTenantStore } from '@/tenant/stores/tenant.js';

export const SNAPSHOT_EVENT = '.browser.snapshot';

// `onSnapshot(event)` gets the events of session `sessionId()` only.
export function useSnapshotEvents({ sessionId, onSnapshot }) {
  let channel = null;

  function handle(event) {
    if (!event || String(event.session_id) !== String(sessionId())) return;
    onSnapshot(event);
  }

  function listen() {
    try {
      const tenant = useTenantStore().tenant;
      if (!window.Echo || !tenant || tenant.id === undefined || tenant.id === null) return;
      channel = window.Echo.private(tenantChannel(tenant));
      channel.listen(SNAPSHOT_EVENT, handle);
    } catch (err) {
      channel = null;
      console.error('[BrowserSession] realtime listen failed', err);
    }
  }

  function stop() {
    if (!channel) return;
    try {
      channel.stopListening(SNAPSHOT_EVENT, handle);
    } catch {
      /* channel already gone */
    }
    channel = null;
  }

  return { listen, stop };
}
