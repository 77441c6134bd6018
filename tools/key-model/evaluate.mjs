// Scores the reader on held-out renders, with the page's own code: the key
// networks (the whole key reading, chroma gate included) against the chroma
// stage alone, and the tempo detector.
//     node evaluate.mjs MODEL_A.json MODEL_B.json SET...
// Key score: exact 1, a fifth away 0.5, the relative key 0.3, the parallel
// key 0.2, anything else (no key read included) 0. Tempo: the share read
// within 1 BPM of the rendered tempo; a doubled or halved tempo is wrong.
import { open, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = process.env.KEY_MODEL_WORK ?? path.join(here, 'work');
const reader = await import(path.join(work, 'bundle', 'reader.mjs'));
const [modelA, modelB, ...sets] = process.argv.slice(2);
const networks = await Promise.all([modelA, modelB].map(async (p) => reader.decodeKeyModel(JSON.parse(await readFile(p, 'utf8')))));

export function keyScore(reading, tonic, mode) {
  if (reading.kind !== 'key') return 0;
  if (reading.tonic === tonic && reading.mode === mode) return 1;
  const d = (reading.tonic - tonic + 12) % 12;
  if (reading.mode === mode) return d === 5 || d === 7 ? 0.5 : 0;
  if (mode === 'minor') return d === 3 ? 0.3 : d === 0 ? 0.2 : 0;
  return d === 9 ? 0.3 : d === 0 ? 0.2 : 0;
}

const noKey = () => ({ kind: 'none', reason: 'silent' });
const totals = { clips: 0, modelExact: 0, modelScore: 0, chromaExact: 0, chromaScore: 0, tempoRight: 0, drumClips: 0, drumRight: 0 };
const pct = (a, b) => (b ? ((100 * a) / b).toFixed(1) : '-');

function report(name, t) {
  console.log(
    `${name}: ${t.clips} renders\n` +
      `  key networks: exact ${pct(t.modelExact, t.clips)} %, weighted ${(t.modelScore / t.clips).toFixed(3)}\n` +
      `  chroma stage: exact ${pct(t.chromaExact, t.clips)} %, weighted ${(t.chromaScore / t.clips).toFixed(3)}\n` +
      `  tempo within 1 BPM: ${pct(t.tempoRight, t.clips)} % of all renders, ${pct(t.drumRight, t.drumClips)} % of the ${t.drumClips} with drums`,
  );
}

let modelMs = 0;
for (const name of sets) {
  const dir = path.join(work, name);
  const manifest = JSON.parse(await readFile(path.join(dir, 'clips.json'), 'utf8'));
  const audio = await open(path.join(dir, 'clips.f32'), 'r');
  const t = { clips: 0, modelExact: 0, modelScore: 0, chromaExact: 0, chromaScore: 0, tempoRight: 0, drumClips: 0, drumRight: 0 };
  for (const clip of manifest.clips) {
    const bytes = Buffer.alloc(clip.length * 4);
    await audio.read(bytes, 0, bytes.length, clip.offset * 4);
    const samples = new Float32Array(bytes.buffer, bytes.byteOffset, clip.length);
    const chroma = reader.readKeyClassic(samples, manifest.rate);
    const started = performance.now();
    const model = reader.readKeyWithNetworks(networks, samples, manifest.rate);
    modelMs += performance.now() - started;
    const tempo = reader.readSample(samples, manifest.rate, clip.duration, 'render.mp3', noKey).tempo;
    const m = keyScore(model, clip.tonic, clip.mode);
    const c = keyScore(chroma, clip.tonic, clip.mode);
    const right = tempo.kind === 'tempo' && Math.abs(tempo.bpm - clip.bpm) <= 1;
    t.clips++;
    t.modelExact += m === 1 ? 1 : 0;
    t.modelScore += m;
    t.chromaExact += c === 1 ? 1 : 0;
    t.chromaScore += c;
    t.tempoRight += right ? 1 : 0;
    if (clip.drums) {
      t.drumClips++;
      t.drumRight += right ? 1 : 0;
    }
  }
  await audio.close();
  report(`${name} (${manifest.soundfont})`, t);
  for (const k of Object.keys(totals)) totals[k] += t[k];
}
if (sets.length > 1) report('all held-out renders', totals);
console.log(`key reading with both networks: ${(modelMs / totals.clips).toFixed(0)} ms a render on average`);
