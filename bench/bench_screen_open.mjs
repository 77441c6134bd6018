// How long each of the nine screens takes to open in Debian's Chromium,
// inside the real program (build/app/tarrow-studio and the page it embeds)
// with a connected library of two songs and a captured session: from the
// key that opens a screen to the first frame that shows the screen's own
// content, the first time it opens in a page load (once the page has loaded
// the screens' code in the background), beside a floor measured in the
// same run, the second time the same screen opens in that load. Also how
// long after that key the rise of the screen's blocks ends (the designed
// arrival: 280 ms each, the later ones up to 320 ms behind the first).
// Prints the median of a few page loads.
//     node bench/bench_screen_open.mjs        (make bench runs it)
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const build = process.env.TARROW_BUILD ?? path.join(root, 'build');
process.env.TARROW_STUDIO_BIN ??= path.join(build, 'app', 'tarrow-studio');
process.env.TARROW_REPLAY_BIN ??= path.join(build, 'tools', 'tarrow-replay');
process.env.TARROW_COMMAND_BIN ??= path.join(build, 'tools', 'tarrow-command');
const runs = Number(process.env.SCREEN_BENCH_RUNS ?? 5);

const { startProgram, heartbeat, edit, liveFor } = await import('../tests/web/page/program.mjs');
const { quietStorage } = await import('../tests/web/page/browser.mjs');
const { chromium } = createRequire(path.join(root, 'web', 'package.json'))('playwright-core');

// Each screen by its key, and what on its stage shows its own content.
const screens = [
  { key: '2', surface: 'timeline', ready: ['.surface-header', 'Version 1 of 1'] },
  { key: '3', surface: 'recap', ready: ['dt', 'Time logged'] },
  { key: '4', surface: 'signature', ready: ['h2, h3', 'Most common'] },
  { key: '5', surface: 'organizer', ready: ['button', 'New release'] },
  { key: '6', surface: 'planner', ready: ['.planner-grid__days', ''] },
  { key: '7', surface: 'notes', ready: ['.notes-layout', ''] },
  { key: '8', surface: 'keybpm', ready: ['h2, h3', 'Samples in a set'] },
  { key: '9', surface: 'calculator', ready: ['input', ''] },
  { key: '1', surface: 'projects', ready: ['.projects-row', ''] },
];
// The six screens whose code the page loads once it has started.
const chunks = ['SignatureScreen', 'ReleaseScreen', 'PlannerScreen', 'NotesScreen', 'KeyBpmScreen', 'CalculatorScreen'];

const music = mkdtempSync(path.join(os.tmpdir(), 'tarrow-bench-screens-'));
let program;
let browser;
try {
  cpSync(path.join(root, 'tests', 'data', 'projects'), music, { recursive: true });
  program = await startProgram();
  await program.invoke('connect_project_folder', { path: music, projectId: null });
  const set = path.join(music, 'DHT_FREEZE Project', 'DHT_FREEZE.als');
  await program.telemetry([heartbeat(set), edit(set), edit(set, 0.6), edit(set, 0.7), ...liveFor(3, set)]).done;

  browser = await chromium.launch({ executablePath: process.env.TARROW_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((values) => {
    for (const [key, value] of Object.entries(values)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
  }, quietStorage);
  const page = await context.newPage();

  // Opens one screen by its key and answers, in ms from the key, the first
  // frame with the screen's content and the end of its arrival.
  const open = (screen) =>
    page.evaluate(async ({ key, surface, ready: [selector, text] }) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const stage = () => document.querySelector(`.tarrow-surface-stage[data-surface="${surface}"]:not([hidden])`);
      const shows = () => {
        const s = stage();
        if (!s || s.querySelector('.surface-loading')) return false;
        return [...s.querySelectorAll(selector)].some((el) => el.textContent.includes(text));
      };
      await frame();
      const pressed = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key, code: `Digit${key}`, altKey: true, bubbles: true }));
      let content = null;
      while (content === null) {
        await frame();
        if (shows()) content = performance.now() - pressed;
        else if (performance.now() - pressed > 30_000) throw new Error(`${surface} did not open`);
      }
      const rising = stage().getAnimations({ subtree: true }).filter((a) => a.animationName === 'tarrow-rise');
      await Promise.all(rising.map((a) => a.finished.catch(() => {})));
      const arrived = performance.now() - pressed;
      // The next screen opens from one at rest.
      while (stage()?.classList.contains('is-arriving')) await frame();
      return { content, arrived };
    }, screen);

  const first = new Map(screens.map((s) => [s.surface, []]));
  const second = new Map(screens.map((s) => [s.surface, []]));
  const arrived = new Map(screens.map((s) => [s.surface, []]));
  for (let run = 0; run < runs; run++) {
    await page.goto(program.url);
    await page.locator('.tarrow-surface-stage').first().waitFor();
    // The screens' code loaded in the background, as a producer who opens a
    // screen a few seconds after the window finds it.
    await page.waitForFunction((names) => {
      const loaded = performance.getEntriesByType('resource').map((e) => e.name);
      return names.every((n) => loaded.some((l) => l.includes(`/${n}-`)));
    }, chunks);
    // Projects first, whatever the start screen: the Changelog opens from it.
    await page.keyboard.press('Alt+1');
    await page.locator('.tarrow-surface-stage[data-surface="projects"]').waitFor();
    for (const pass of [first, second]) {
      for (const screen of screens) {
        const r = await open(screen);
        pass.get(screen.surface).push(r.content);
        if (pass === first) arrived.get(screen.surface).push(r.arrived);
      }
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
  const load = os.loadavg()[0].toFixed(1);
  console.log(`each screen's first opening in a page load, key to its content, in Chromium (median of ${runs}, load ${load} on ${os.cpus().length} CPUs):`);
  let slowest = 0;
  let worstRatio = 0;
  for (const { surface } of screens) {
    const f = median(first.get(surface));
    const s = median(second.get(surface));
    slowest = Math.max(slowest, f);
    worstRatio = Math.max(worstRatio, f / s);
    console.log(`  ${surface.padEnd(10)} ${f.toFixed(0).padStart(5)} ms, floor (its second opening) ${s.toFixed(0).padStart(5)} ms, ratio ${(f / s).toFixed(2)}; arrival ends ${median(arrived.get(surface)).toFixed(0)} ms`);
  }
  console.log(`slowest first opening: ${slowest.toFixed(0)} ms (goal: under 300 ms)`);
  console.log(`worst ratio first / second opening: ${worstRatio.toFixed(2)} (goal: about 1)`);
} finally {
  await browser?.close();
  await program?.remove();
  rmSync(music, { recursive: true, force: true });
}
