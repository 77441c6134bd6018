// Debian's Chromium driven by playwright-core, headless, with a fresh profile,
// the page's clock started at the tests' fixed clock and local time in its
// zone. Playwright never downloads a browser here: the executable is given.
import { createRequire } from 'node:module';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { clock } from './clock.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'web', 'package.json'));
const { chromium } = require('playwright-core');

export const chromiumPath = process.env.TARROW_CHROMIUM ?? '/usr/bin/chromium';
export const screenshotDir = process.env.TARROW_SCREENSHOTS ?? path.join(repoRoot, 'web', 'test-output');

// Every achievement, as the page names them.
export const achievementIds = [
  'hours-1', 'hours-10', 'hours-50', 'hours-100', 'hours-250', 'hours-500', 'hours-1000', 'hours-5000',
  'marathon', 'night-owl', 'streak-7', 'streak-30', 'projects-1', 'projects-10', 'projects-50', 'projects-100',
  'comeback', 'iterator', 'fork', 'bounced', 'release-ready', 'tweaker', 'chain-builder', 'signature-sound',
  'final-polish', 'mastering-engineer', 'mix-engineer', 'last-touch', 'tarrow-master',
];

// Page storage that marks the tour as taken, every first-time toast as shown
// and every achievement as celebrated already, so a test of something else
// meets none of them; the tests of those prompts launch with storage of
// their own. A key is set only where the page has none, so what a page
// stores stays across reloads.
export const quietStorage = {
  'tarrow-studio.tour.v1': 'finished',
  'tarrow-studio.first-times.v1': '["new-song","new-version","session-done"]',
  'tarrow-studio.achievements.earned.v1': JSON.stringify(Object.fromEntries(achievementIds.map((id) => [id, 0]))),
  'tarrow-studio.nudges.dismissed.v1': '["connect-folder","first-session","versions","sessions"]',
};

export async function launch({ storage = quietStorage, permissions = [], viewport = { width: 1280, height: 800 }, locale = 'en-US' } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tarrow-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport,
    locale,
    timezoneId: clock.timeZone,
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
  // A loaded machine (every file runs its own program and browser at once)
  // can take far longer than Playwright's 30 s to load a page or settle a
  // click; a state that never comes still fails, only later.
  context.setDefaultTimeout(60_000);
  context.setDefaultNavigationTimeout(90_000);
  // Installed before any page runs: Date, timers and performance.now are the
  // clock's from the first document on, running on in real time. The clock
  // empties the performance timeline too; the page's own entries (its
  // resources, the fonts it loaded, the marks it sets) are put back, from the
  // real one kept aside by a script that runs first (times on that timeline:
  // window.__tarrowRealPerformance.now()).
  const timeline = '__tarrowRealPerformance';
  await context.addInitScript((key) => Object.defineProperty(window, key, { value: window.performance }), timeline);
  await context.clock.install({ time: clock.now() });
  // Installing first goes to the browser and back before it notes the time
  // given, which leaves the page that far behind (a second or more on a busy
  // machine); setting the time again, once installed, is noted at once.
  await context.clock.setSystemTime(clock.now());
  await context.addInitScript((key) => {
    const real = window[key];
    if (!real || real === window.performance) return;
    for (const name of ['getEntries', 'getEntriesByName', 'getEntriesByType', 'clearResourceTimings', 'setResourceTimingBufferSize', 'mark', 'clearMarks'])
      window.performance[name] = real[name].bind(real);
  }, timeline);
  if (Object.keys(storage).length > 0) {
    await context.addInitScript((values) => {
      try {
        for (const [key, value] of Object.entries(values)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
      } catch {
        // an opaque page (about:blank) has no storage
      }
    }, storage);
  }
  if (permissions.length > 0) await context.grantPermissions(permissions);
  await mkdir(screenshotDir, { recursive: true });
  return {
    context,
    async page() {
      const page = context.pages()[0] ?? (await context.newPage());
      page.on('pageerror', (error) => console.error('page error:', error));
      return page;
    },
    async shot(page, name) {
      await settle(page);
      await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Polls `check` until it answers something truthy and answers that. A state
// that shows only in Node (a recorded command, a native field) is waited for
// with this, never with a fixed pause. Its time limit is the page's own
// (see `launch`): a loaded machine is slow on both sides alike.
export async function until(check, { timeout = 60_000, what = 'the expected state' } = {}) {
  const end = performance.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

// Runs `check`, assertions over what the page shows, until they pass, and
// throws their last failure once the page's time limit is out. A read that
// follows an action is wrapped in this, so it reads the state the action
// leads to rather than whatever the page shows at that moment; a failure
// still says what was read.
export async function eventually(check, { timeout = 60_000 } = {}) {
  const end = performance.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (failure) {
      if (performance.now() > end) throw failure;
    }
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

// Stops the page's timers where they stand, so a state that goes by itself
// (a toast, a celebration) stays while the test reads it, takes its
// screenshot and acts on it, however slow the machine. Animations, network
// answers and rendering go on; only the page's own timers wait. Fake time
// moves again with `releaseTimers`, or step by step with `advanceUntil`.
export async function holdTimers(page) {
  try {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50);
  } catch {
    // The page's clock ran past the time asked for before the pause reached
    // it; it is paused now, so its own now can be asked for and kept.
    await page.clock.pauseAt(await page.evaluate(() => Date.now()));
  }
}

// With `catchUp` the page's date is set back on the tests' clock, which ran
// on while the page's stood, so a time the test builds from `clock.now()`
// is as far from the page's now as it says; the page's timers are not fired
// by the jump.
export async function releaseTimers(page, { catchUp = false } = {}) {
  await page.clock.resume();
  if (catchUp) await page.clock.setSystemTime(clock.now());
}

// With the page's timers held: moves the page's time on in small steps (its
// polls fire, their answers arrive) until `check` answers something truthy,
// and answers that. A state that appears this way has been given at most one
// step of the page's time, whatever the machine's speed. Each step is a trip
// to the page and back, seconds on a loaded machine, and a poll 30 s of the
// page's time away takes 120 of them: hence the long limit, or a longer step
// where the state lasts long enough to be seen.
export async function advanceUntil(page, check, { step = 250, timeout = 180_000, what = 'the expected state' } = {}) {
  const end = performance.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await page.clock.runFor(step);
    // let the answers the step asked for arrive before the next look
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

export function distDir() {
  return process.env.TARROW_WEB_DIST ?? path.join(repoRoot, 'web', 'dist');
}

export function harnessDir() {
  return process.env.TARROW_WEB_HARNESS ?? path.join(repoRoot, 'web', 'dist-harness');
}

// Waits for every animation that ends (arrivals, rises) to finish, so a
// screenshot shows the page at rest; endless ones (spinners, pulses) are left,
// and so are those in a part of the page that is not drawn (a closed
// <details> pauses them for good). A page still moving after `timeout` is
// taken as it is.
export async function settle(page, { timeout = 15_000 } = {}) {
  const finished = page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .filter((a) => a.effect?.target?.checkVisibility?.() !== false)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  finished.catch(() => {});
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, timeout);
  });
  try {
    await Promise.race([finished, late]);
  } finally {
    clearTimeout(timer);
  }
}

const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

// Runs axe-core inside the page over the given part of it and answers the
// violations of serious or critical impact. The engine is evaluated through
// the browser's devtools channel, so the page's own policy is untouched.
// With `flat` the page's gradient washes are set aside for the run: axe cannot
// measure text contrast over a gradient, so without this it would skip every
// text on the glass panels. What remains is each surface's own base colour.
export async function seriousViolations(page, include, { flat = true } = {}) {
  if (flat) await page.addStyleTag({ content: '*, *::before, *::after { background-image: none !important; }' });
  await page.evaluate(axeSource);
  const violations = await page.evaluate(
    (selector) => window.axe.run(selector ? { include: [selector] } : document, { resultTypes: ['violations'] }).then((r) => r.violations),
    include ?? null,
  );
  if (flat) await page.evaluate(() => document.head.lastElementChild?.remove());
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`) }));
}
