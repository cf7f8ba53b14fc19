import { defineConfig } from 'vite';

// The native build passes --outDir; the output folder becomes the packaged content.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist-desktop',
    emptyOutDir: true,
  },
});
