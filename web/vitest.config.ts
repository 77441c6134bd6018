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
  },
});
