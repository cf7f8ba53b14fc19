// Globals of the tenant application that outside code and workspace bundles use, and
// the session store behind the shared request client.
import globalAxios from './http/globalAxios.js';
import { installTenantSession } from './http/apiClient.js';
import { installEchoRuntime } from './realtime/echo.js';
import { useTenantStore } from './stores/tenant.js';

export function installTenantRuntime(target = window) {
  installTenantSession(() => useTenantStore());
  target.axios = globalAxios;
  installEchoRuntime(target, {
    client: globalAxios,
    token: () => {
      try {
        return useTenantStore().token;
      } catch {
        return null;
      }
    },
  });
}
