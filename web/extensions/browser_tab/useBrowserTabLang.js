// Message loader of the agent-browser screens: the ext_browser_tab tables of every locale
// ship with this code and are merged into the catalogue once per locale.
import { defineExtensionLang } from '../../resources/js/i18n/defineExtensionLang.js';

const tables = import.meta.glob('./lang/*.json', { eager: true });

export const useBrowserTabLang = defineExtensionLang(tables);

export default useBrowserTabLang;
