// Globals of the tenant application that outside code and workspace bundles use.
import globalAxios from './http/globalAxios.js';
import { installEchoRuntime } from './realtime/echo.js';
import { useTenantStore } from './stores/tenant.js';

export function installTenantRuntime(target = window) {
  target.axios = globalAxios;
  installEchoRuntime(target, {
    client: globalAxios,
    token: () => {
      try { return useTenantStore().token; } catch { return null; }
    },
  });
}
