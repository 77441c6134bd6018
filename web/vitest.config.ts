// The unit tests: plain TypeScript modules run in Node, apart from the page's
// build settings in vite.config.ts.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'node',
    // Under `make test` the unit tests share the machine with the browser
    // files; the default 5 s limit then fails a busy machine, not the code.
    testTimeout: 30_000,
    // Every worker asks the one main process to transform its modules and
    // reports to it; with a worker a core beside the browser files, a loaded
    // machine left that process more than a minute behind, and the workers'
    // calls timed out. Three keep the run as fast and the main process free.
    maxWorkers: 3,
    minWorkers: 1,
  },
});
