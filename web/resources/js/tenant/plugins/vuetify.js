// The component library instance of the web application. Styles are loaded by the entry.
import { createVuetify } from 'vuetify';
import {
  VAlert, VApp, VAvatar, VBtn, VCard, VCardActions, VCardText, VCardTitle, VChip, VDialog,
  VDivider, VIcon, VList, VListItem, VMain, VProgressCircular, VProgressLinear, VSheet,
  VSpacer, VTab, VTabs, VTextField, VTextarea, VTooltip, VFadeTransition, VSlideYReverseTransition,
} from 'vuetify/components';
import {
  de, el, en, es, et, fi, fr, it, ja, lt, lv, nl, pt, sk, sl,
} from 'vuetify/locale';

export const vuetify = createVuetify({
  components: {
    VAlert, VApp, VAvatar, VBtn, VCard, VCardActions, VCardText, VCardTitle, VChip, VDialog,
    VDivider, VIcon, VList, VListItem, VMain, VProgressCircular, VProgressLinear, VSheet,
    VSpacer, VTab, VTabs, VTextField, VTextarea, VTooltip, VFadeTransition, VSlideYReverseTransition,
  },
  locale: {
    locale: 'en',
    fallback: 'en',
    messages: { de, el, en, es, et, fi, fr, it, ja, lt, lv, nl, pt, sk, sl },
  },
  theme: {
    defaultTheme: 'vemoDark',
    themes: {
      vemoDark: {
        dark: true,
        colors: {
          background: '#050507',
          surface: '#111114',
          primary: '#6366f1',
          secondary: '#a855f7',
          error: '#ff5252',
          warning: '#fb8c00',
        },
      },
    },
  },
});

export default vuetify;
