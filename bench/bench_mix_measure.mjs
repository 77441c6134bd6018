// The Organizer's measuring of a long mix in Debian's Chromium, the way the
// page does it when a mix is added: a 3-minute 24-bit 44.1 kHz stereo WAV,
// beside the same audio as FLAC, and a floor measured in the same run: the
// page's audio engine decoding that WAV alone, which is what measuring it
// cost before any analysis. Also the longest the page's own thread went
// without drawing a frame while the WAV was measured, beside the same with
// nothing to do. Prints the median of a few runs of each.
//     node bench/bench_mix_measure.mjs        (make bench runs it)
import { execFileSync } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const web = path.join(root, 'web');
const require = createRequire(path.join(web, 'package.json'));
const runs = Number(process.env.MIX_BENCH_RUNS ?? 3);
const seconds = 180;
const rate = 44_100;

const out = await mkdtemp(path.join(os.tmpdir(), 'tarrow-bench-mix-'));
let browser;
let server;
try {
  // The page's own sources, bundled by the page's own Vite, worker and all.
  const { build } = require('vite');
  await build({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'warn',
    build: { outDir: path.join(out, 'page'), emptyOutDir: true, target: 'es2022', rollupOptions: { input: path.join(here, 'mix-measure.html') } },
  });

  // Music-like: two detuned partials under a slow swell, a little apart in each channel.
  const frames = seconds * rate;
  const wav = Buffer.alloc(44 + frames * 6);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + frames * 6, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(2, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 6, 28);
  wav.writeUInt16LE(6, 32);
  wav.writeUInt16LE(24, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(frames * 6, 40);
  for (let i = 0, at = 44; i < frames; i++) {
    const t = i / rate;
    const swell = 0.55 + 0.45 * Math.sin(t * 0.7);
    for (let c = 0; c < 2; c++, at += 3) {
      const v = swell * (0.35 * Math.sin(2 * Math.PI * (220 + c) * t) + 0.2 * Math.sin(2 * Math.PI * 331 * t + c));
      wav.writeIntLE(Math.round(v * 8_388_607), at, 3);
    }
  }
  const wavPath = path.join(out, 'page', 'mix.wav');
  await writeFile(wavPath, wav);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wavPath, '-c:a', 'flac', path.join(out, 'page', 'mix.flac')]);

  server = http.createServer(async (req, res) => {
    const file = path.join(out, 'page', decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(path.join(out, 'page') + path.sep)) return res.writeHead(404).end();
    try {
      const { size } = await stat(file);
      const type = { '.html': 'text/html', '.js': 'text/javascript', '.wav': 'audio/wav', '.flac': 'audio/flac' }[path.extname(file)] ?? 'application/octet-stream';
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': size });
      createReadStream(file).pipe(res);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/`;

  const { chromium } = require('playwright-core');
  browser = await chromium.launch({ executablePath: process.env.TARROW_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage();
  await page.goto(`${base}mix-measure.html`);
  await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' });
  const call = (what, url) => page.evaluate(([w, u]) => window.bench[w](u), [what, url]);

  // A first pass of each warms the page's code; the runs alternate so that
  // a load change on the machine touches each alike.
  await call('measure', 'mix.wav');
  await call('measure', 'mix.flac');
  const wavRuns = [];
  const flacRuns = [];
  const decodeRuns = [];
  const idleRuns = [];
  for (let i = 0; i < runs; i++) {
    const measured = await call('measure', 'mix.wav');
    wavRuns.push(measured);
    idleRuns.push(await call('idle', measured.ms));
    flacRuns.push(await call('measure', 'mix.flac'));
    decodeRuns.push(await call('decode', 'mix.wav'));
  }
  const median = (list, key) => [...list.map((r) => r[key])].sort((a, b) => a - b)[list.length >> 1];
  const wavMs = median(wavRuns, 'ms');
  const flacMs = median(flacRuns, 'ms');
  const floor = median(decodeRuns, 'ms');
  const load = os.loadavg()[0].toFixed(1);
  console.log(`mix measure of a 3-minute 24-bit 44.1 kHz stereo WAV in Chromium: ${wavMs.toFixed(0)} ms (median of ${runs}, load ${load} on ${os.cpus().length} CPUs)`);
  console.log(`the same audio as FLAC: ${flacMs.toFixed(0)} ms`);
  console.log(`floor, the page's audio engine decoding the WAV alone: ${floor.toFixed(0)} ms`);
  console.log(`ratio WAV measure / decode alone: ${(wavMs / floor).toFixed(2)}`);
  console.log(`ratio WAV measure / FLAC measure: ${(wavMs / flacMs).toFixed(2)} (goal: at most 1)`);
  console.log(`longest the page went without a frame while the WAV was measured: ${median(wavRuns, 'longestFrameMs').toFixed(0)} ms (median; idle over as long: ${median(idleRuns, 'longestFrameMs').toFixed(0)} ms)`);
  const wrong = [...wavRuns, ...flacRuns].find((r) => Math.abs(r.durationSec - seconds) > 0.01 || r.integratedLufs === null);
  // Only a WAV header's depth is shown.
  if (wrong || wavRuns[0].bitDepth !== 24 || flacRuns[0].bitDepth !== null) {
    console.error(`the measurement went wrong: ${JSON.stringify(wrong ?? wavRuns[0])}`);
    process.exitCode = 1;
  }
} finally {
  await browser?.close();
  server?.close();
  await rm(out, { recursive: true, force: true });
}
