// Debian's Chromium driven by playwright-core, headless, with a fresh profile.
// Playwright never downloads a browser here: the executable is given.
import { createRequire } from 'node:module';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'web', 'package.json'));
const { chromium } = require('playwright-core');

export const chromiumPath = process.env.TARROW_CHROMIUM ?? '/usr/bin/chromium';
export const screenshotDir = process.env.TARROW_SCREENSHOTS ?? path.join(repoRoot, 'web', 'test-output');

export async function launch() {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tarrow-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: 'en-US',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  await mkdir(screenshotDir, { recursive: true });
  return {
    context,
    async page() {
      const page = context.pages()[0] ?? (await context.newPage());
      page.on('pageerror', (error) => console.error('page error:', error));
      return page;
    },
    async shot(page, name) {
      await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export function distDir() {
  return process.env.TARROW_WEB_DIST ?? path.join(repoRoot, 'web', 'dist');
}

export function harnessDir() {
  return process.env.TARROW_WEB_HARNESS ?? path.join(repoRoot, 'web', 'dist-harness');
}
