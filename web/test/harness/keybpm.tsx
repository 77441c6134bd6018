// The Key & BPM screen with a set open in Live and a project whose set uses
// the rendered fixtures, for the browser tests. The song comes from the
// query: ?song=a-minor (the default), ?song=dorian or ?song=none. Samples are
// fetched from the server beside this page; reading is the real worker's.
import '../../src/styles/main.css';
import { createRoot } from 'react-dom/client';
import KeyBpmScreen from '../../src/keybpm/KeyBpmScreen';
import { sampleAnalyser } from '../../src/keybpm/analysisWorker';
import { decodeSample } from '../../src/keybpm/decodeSample';
import type { OpenSetMusic } from '../../src/keybpm/keyBpmModel';
import type { ProjectSummary } from '../../src/records';

const songs: Record<string, OpenSetMusic | null> = {
  'a-minor': {
    connected: true,
    set_path: '/Music/Night Drive Project/Night Drive.als',
    set_name: 'Night Drive',
    tempo: 100,
    tempo_automated: false,
    root_note: 9,
    scale_name: 'Minor',
    scale_mode: true,
    scale_set_by_producer: true,
  },
  dorian: {
    connected: true,
    set_path: '/Music/Night Drive Project/Night Drive.als',
    tempo: 124,
    root_note: 2,
    scale_name: 'Dorian',
    scale_intervals: [0, 2, 3, 5, 7, 9, 10],
    scale_mode: true,
  },
  none: null,
};
const song = songs[new URLSearchParams(location.search).get('song') ?? 'a-minor'] ?? null;

const projects: ProjectSummary[] = [
  { id: 'night', display_name: 'Night Drive', ableton_path: '/Music/Night Drive Project', archived_at_ms: null, last_updated_at_ms: 2 },
];

async function analysePath(path: string) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`The file answered ${response.status}.`);
  const { samples, durationSec } = await decodeSample(await response.arrayBuffer());
  return sampleAnalyser().read(samples, durationSec, path.split('/').pop() ?? path);
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <main className="tarrow-surface-stage" style={{ padding: 24 }}>
    <KeyBpmScreen
      projects={projects}
      loadSetMusic={async () => song}
      listSets={async () => [{ name: 'Night Drive', path: '/Music/Night Drive Project/Night Drive.als' }]}
      listSamples={async () => [
        { name: 'piece-Eminor100.wav', path: '/samples/piece-Eminor100.wav', written_path: 'Samples/piece-Eminor100.wav' },
        { name: 'piece-Dminor90.mp3', path: '/samples/piece-Dminor90.mp3', written_path: 'Samples/piece-Dminor90.mp3' },
        { name: 'Lost Vocal.wav', path: null, written_path: 'D:/Old Drive/Vocals/Lost Vocal.wav' },
      ]}
      analysePath={analysePath}
    />
  </main>,
);

// For the browser run's figure: the time the worker takes to read a
// 90-second sample (a rendered piece repeated), decoding not included.
declare global {
  var timeNinetySecondRead: ((path: string) => Promise<{ ms: number; reading: unknown }>) | undefined;
}
globalThis.timeNinetySecondRead = async (path: string) => {
  const { samples } = await decodeSample(await (await fetch(path)).arrayBuffer());
  const long = new Float32Array(90 * 22_050);
  for (let i = 0; i < long.length; i++) long[i] = samples[i % samples.length];
  // A first read loads the worker and decodes the networks; the second is the figure.
  await sampleAnalyser().read(long.slice(0, 22_050 * 2), 2, 'warm-up.mp3');
  const started = performance.now();
  const reading = await sampleAnalyser().read(long, 90, 'ninety seconds.mp3');
  return { ms: performance.now() - started, reading };
};
