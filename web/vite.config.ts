import type { Plugin } from 'vite';
import { defineConfig } from 'vite';
import { brotliCompressSync, gzipSync } from 'node:zlib';

// The shell embeds dist/ compressed, so the figure that matters for start-up is
// the main script's compressed size; print it after every build.
function reportMainBundleSize(): Plugin {
  return {
    name: 'tarrow-main-bundle-size',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'chunk' || !file.isEntry) continue;
        const bytes = Buffer.from(file.code);
        const gzip = gzipSync(bytes, { level: 9 }).length;
        const brotli = brotliCompressSync(bytes).length;
        this.info(`main bundle ${file.fileName}: ${bytes.length} bytes, gzip ${gzip} bytes, brotli ${brotli} bytes`);
        console.log(`Main bundle compressed size: ${brotli} bytes (brotli), ${gzip} bytes (gzip), ${bytes.length} bytes raw`);
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [reportMainBundleSize()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Fonts and icons stay files of their own: the shell serves every asset by name.
    assetsInlineLimit: 0,
    target: 'es2022',
  },
});
