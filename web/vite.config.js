import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// The page that a start without a workspace shows first stays a module of its own,
// loaded on first use, but the boot page names it (its script, the chunks it imports
// and its style sheet) for the web engine to fetch while the entry is still being
// compiled, rather than only once the router asks for it.
const FIRST_SCREEN = '/resources/js/desktop/pages/WorkspaceConnect.vue';
const PUBLIC_DIR = fileURLToPath(new URL('./public', import.meta.url));

function preloadFirstScreen() {
  return {
    name: 'vemo-preload-first-screen',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
        const page = chunks.find((c) => c.facadeModuleId && c.facadeModuleId.endsWith(FIRST_SCREEN));
        if (!page) throw new Error(`the first screen ${FIRST_SCREEN} is not a chunk of its own`);
        const entries = new Set(chunks.filter((c) => c.isEntry).map((c) => c.fileName));
        const scripts = [page.fileName, ...page.imports.filter((f) => !entries.has(f))];
        const styles = [...(page.viteMetadata ? page.viteMetadata.importedCss : [])];
        // The packaged images those modules name (the product mark), so that the screen
        // paints with them rather than once more when they arrive.
        const images = new Set();
        for (const f of scripts) {
          for (const m of ctx.bundle[f].code.matchAll(/["'](\/img\/[\w./-]+\.(?:png|svg|webp))["']/g)) {
            if (fs.existsSync(path.join(PUBLIC_DIR, m[1]))) images.add(m[1]);
          }
        }
        return [
          ...scripts.map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` } })),
          ...styles.map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', href: `/${f}` } })),
          ...[...images].map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'image', href: f } })),
        ].map((tag) => ({ ...tag, injectTo: 'head' }));
      },
    },
  };
}

// The native build passes --outDir; the output folder becomes the packaged content,
// served from the root of the content origin.
export default defineConfig({
  base: '/',
  plugins: [vue(), preloadFirstScreen()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./resources/js', import.meta.url)) },
  },
  define: {
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_JIT_COMPILATION__: 'true',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'false',
  },
  build: {
    outDir: 'dist-desktop',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['resources/js/**/*.test.js', 'extensions/**/*.test.js', 'tests/unit/**/*.test.js'],
    server: { deps: { inline: ['vuetify'] } },
    css: false,
    testTimeout: 60000,
  },
});
