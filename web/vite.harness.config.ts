// Builds the component pages that the browser tests drive; never shipped.
import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const page = (name: string) => fileURLToPath(new URL(`./test/harness/${name}`, import.meta.url));

export default defineConfig({
  root: fileURLToPath(new URL('./test/harness', import.meta.url)),
  base: '/',
  build: {
    outDir: fileURLToPath(new URL('./dist-harness', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      input: {
        components: page('index.html'),
        tour: page('tour.html'),
        keybpm: page('keybpm.html'),
        songExport: page('songExport.html'),
        organize: page('organize.html'),
        share: page('share.html'),
        listening: page('listening.html'),
      },
    },
  },
});
