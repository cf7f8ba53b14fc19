// The desktop shell around a connected workspace, loaded once a workspace is up: the
// component library with its styles, the tenant runtime (request session, realtime
// client, the globals workspace bundles use) and the shell component. The connect
// screen needs none of it, so none of it is in the entry's bundle.
import 'vuetify/styles';
import { vuetify } from '../tenant/plugins/vuetify.js';
import { installTenantRuntime } from '../tenant/runtime.js';
import SafeApexChart from '../tenant/components/SafeApexChart.vue';
import { onLocaleActivated, toVuetifyLocale } from '../i18n/index.js';
import DesktopShell from './DesktopShell.vue';

const installed = new WeakSet();

// Installs the shell's plugins on `app` (once) and gives the shell component.
export function installDesktopShell(app) {
  if (!installed.has(app)) {
    installed.add(app);
    app.use(vuetify);
    // Feature screens and workspace bundles write <apexchart>: the name stays as they use it.
    // eslint-disable-next-line vue/multi-word-component-names, vue/component-definition-name-casing
    app.component('apexchart', SafeApexChart);
    onLocaleActivated((locale) => {
      vuetify.locale.current.value = toVuetifyLocale(locale);
    });
    installTenantRuntime();
  }
  return DesktopShell;
}
