// The component library instance of the web application: themes and language packs.
// Styles are loaded by the entry, the components by vuetifyComponents.js.
import { createVuetify } from 'vuetify';
import { de, el, en, es, et, fi, fr, it, ja, lt, lv, nl, pt, sk, sl } from 'vuetify/locale';

export const vuetify = createVuetify({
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
