// Bundles the page's key and tempo reader into one module for Node, with the
// page's own Vite, so the tools compute exactly what the page computes.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { build } = require('vite');
const work = process.env.KEY_MODEL_WORK ?? path.join(here, 'work');

await build({
  configFile: false,
  root: web,
  logLevel: 'warn',
  build: {
    outDir: path.join(work, 'bundle'),
    emptyOutDir: true,
    target: 'node20',
    minify: false,
    lib: { entry: path.join(here, 'reader-entry.ts'), formats: ['es'], fileName: () => 'reader.mjs' },
  },
});
console.log(`reader bundled into ${path.join(work, 'bundle', 'reader.mjs')}`);
