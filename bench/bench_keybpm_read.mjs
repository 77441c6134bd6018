// The page's key and tempo reader on a 90-second sample (the E minor test
// piece looped), with both shipped key networks, the way the page's worker
// reads it: the CPU time of one read, beside a floor measured in the same
// run, the short-time spectra alone that its three stages take (1,024 and
// 8,192 samples long, 7,749 + 966 + 449 frames), the least any reading of
// these frames can cost. Prints the median of a few runs of each.
//     node bench/bench_keybpm_read.mjs        (make bench runs it)
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const web = path.join(root, 'web');
const rate = 22_050;
const runs = Number(process.env.KEYBPM_BENCH_RUNS ?? 5);

// The page's own sources, bundled by the page's own Vite.
const out = await mkdtemp(path.join(os.tmpdir(), 'tarrow-bench-keybpm-'));
let reader;
try {
  const { build } = createRequire(path.join(web, 'package.json'))('vite');
  await build({
    configFile: false,
    root: web,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      target: 'node20',
      minify: false,
      lib: { entry: path.join(here, 'keybpm-entry.ts'), formats: ['es'], fileName: () => 'reader.mjs' },
    },
  });
  reader = await import(path.join(out, 'reader.mjs'));
} finally {
  await rm(out, { recursive: true, force: true });
}

// 16-bit mono PCM: the test piece is written that way.
function wavSamples(bytes) {
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      const samples = new Float32Array(size / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(at + 8 + 2 * i) / 32_768;
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('the WAV file has no data chunk');
}

const piece = wavSamples(await readFile(path.join(root, 'tests/data/keybpm/piece-Eminor100.wav')));
const ninety = new Float32Array(90 * rate);
for (let i = 0; i < ninety.length; i++) ninety[i] = piece[i % piece.length];
const models = ['key-network-1.json', 'key-network-2.json'].map((name) => path.join(web, 'src/keybpm/models', name));
const networks = await Promise.all(models.map(async (file) => reader.decodeKeyModel(JSON.parse(await readFile(file, 'utf8')))));

const read = () => reader.readSample(ninety, rate, 90, 'ninety seconds.mp3', (s, r) => reader.readKeyWithNetworks(networks, s, r));
const spectra = () => {
  let sum = 0;
  for (const [length, hop, bins] of [[1_024, 256, 512], [8_192, 2_048, 1_858], [8_192, 4_410, 778]]) {
    const frames = new reader.FrameSpectra(ninety, length, hop);
    const magnitudes = new Float64Array(bins);
    for (let t = 0; t < frames.count; t++) {
      frames.read(t, bins, magnitudes);
      sum += magnitudes[1];
    }
  }
  return sum;
};

function cpuMs(work) {
  const before = process.cpuUsage();
  work();
  const used = process.cpuUsage(before);
  return (used.user + used.system) / 1_000;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// A first pass of each compiles the code; the runs alternate so that a load
// change on the machine touches both alike.
const reading = read();
spectra();
const reads = [];
const floors = [];
for (let i = 0; i < runs; i++) {
  reads.push(cpuMs(read));
  floors.push(cpuMs(spectra));
}
const figure = median(reads);
const floor = median(floors);
const load = os.loadavg()[0].toFixed(1);
console.log(`key & BPM read of a 90 s sample: ${figure.toFixed(0)} ms CPU (median of ${runs}, load ${load} on ${os.cpus().length} CPUs)`);
console.log(`floor, its short-time spectra alone: ${floor.toFixed(0)} ms CPU`);
console.log(`ratio read / floor: ${(figure / floor).toFixed(2)}`);
if (reading.key.kind !== 'key' || reading.key.tonic !== 4 || reading.key.mode !== 'minor' || reading.tempo.kind !== 'tempo' || reading.tempo.bpm !== 100) {
  console.error(`the read went wrong: ${JSON.stringify(reading)}`);
  process.exit(1);
}
