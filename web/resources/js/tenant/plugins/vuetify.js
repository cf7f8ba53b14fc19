// The component library instance of the web application: themes, language packs and
// the SVG icon set (icons are SVG paths, see icons.js). Each component imports the
// library's components it uses; the desktop shell loads the styles and installs this.
import { createVuetify } from 'vuetify';
import { aliases, mdi } from 'vuetify/iconsets/mdi-svg';
import { de, el, en, es, et, fi, fr, it, ja, lt, lv, nl, pt, sk, sl } from 'vuetify/locale';

export const vuetify = createVuetify({
  locale: {
    locale: 'en',
    fallback: 'en',
    messages: { de, el, en, es, et, fi, fr, it, ja, lt, lv, nl, pt, sk, sl },
  },
  icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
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
