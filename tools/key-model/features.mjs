// Log spectrograms of a rendered set, by the page's own code: reads
// work/NAME/clips.{json,f32}, writes work/NAME/features.{json,f32}.
//     node features.mjs NAME
import { open, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = process.env.KEY_MODEL_WORK ?? path.join(here, 'work');
const { logSpectrogram } = await import(path.join(work, 'bundle', 'reader.mjs'));
const name = process.argv[2];
const dir = path.join(work, name);
const manifest = JSON.parse(await readFile(path.join(dir, 'clips.json'), 'utf8'));
const audio = await open(path.join(dir, 'clips.f32'), 'r');
const out = await open(path.join(dir, 'features.f32'), 'w');
const index = [];
let frameOffset = 0;
for (const clip of manifest.clips) {
  const bytes = Buffer.alloc(clip.length * 4);
  await audio.read(bytes, 0, bytes.length, clip.offset * 4);
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, clip.length);
  const bands = logSpectrogram(samples, manifest.rate);
  await out.write(Buffer.from(bands.data.buffer, bands.data.byteOffset, bands.data.byteLength));
  index.push({ seed: clip.seed, label: clip.label, frameOffset, frames: bands.frames });
  frameOffset += bands.frames;
}
await audio.close();
await out.close();
await writeFile(path.join(dir, 'features.json'), JSON.stringify({ bands: 120, clips: index }));
console.log(`${name}: ${index.length} clips, ${frameOffset} frames`);
