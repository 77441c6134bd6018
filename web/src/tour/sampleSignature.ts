// The six made-up Most Used rows the tour hands the Most Used screen when it
// can read none of the producer's own sets. One made-up sound is thinned out
// differently per row, so the rankings have something to count.
import { sampleProjectId } from './sampleLibrary';

export interface SoundNode {
  name: string;
  kind: 'native' | 'plugin' | 'rack' | 'max';
  role: 'instrument' | 'effect';
  preset: string | null;
  branches: SoundNode[][];
}

export interface SoundTrack {
  track_name: string;
  track_kind: 'midi' | 'audio' | 'return' | 'group' | 'main';
  devices: SoundNode[];
}

export interface SoundPlugin {
  name: string;
  format: string;
  track_name: string;
}

export interface SoundHit {
  name: string;
  source: string;
  track_name: string;
  sample_path: string | null;
  played_by: string;
}

export interface SoundSample {
  name: string;
  sample_path: string;
  track_name: string;
  uses: number;
  played_by: string;
}

export interface SoundPreset {
  track_name: string;
  plugin_name: string;
  preset_name: string;
  preset_author: string | null;
  preset_bank: string | null;
  state_hash: string | null;
  plugin_version: string | null;
}

export interface SoundSummary {
  tracks: SoundTrack[];
  plugins: SoundPlugin[];
  kicks: SoundHit[];
  snares: SoundHit[];
  samples: SoundSample[];
  presets: SoundPreset[];
}

export interface SignatureRow {
  project_id: string;
  project_name: string;
  archived: boolean;
  als_path: string;
  modified_ms: number;
  version_count: number;
  status: string;
  sound: SoundSummary;
}

export const tourSignaturePrefix = 'tour-signature-';
export const sampleSongTitles = ['Nightdrive', 'Glass Harbour', 'Low Orbit', 'Paper Lanterns', 'Static Bloom', 'Velvet Circuit'] as const;

const baseModifiedMs = 1.79e12;
const dayMs = 86_400_000;
const samplesFolder = '/home/producer/Music/Nightdrive Project/Samples/Imported';

const device = (name: string, kind: SoundNode['kind'], role: SoundNode['role'], branches: SoundNode[][] = [], preset: string | null = null): SoundNode => ({
  name,
  kind,
  role,
  preset,
  branches,
});

const drumsRack = device('Drum Rack', 'rack', 'instrument', [
  [device('Simpler', 'native', 'instrument')],
  [device('Simpler', 'native', 'instrument')],
]);

// Seven branches of one device each.
const chordsRack = device(
  'Instrument Rack',
  'rack',
  'instrument',
  ['Operator', 'Wavetable', 'Analog', 'Drift', 'Meld', 'Electric', 'Tension'].map((name) => [
    device(name, 'native', 'instrument', [], name === 'Wavetable' ? 'Glass Keys' : null),
  ]),
);

const snareRack = device('Instrument Rack', 'rack', 'instrument', [[device('Operator', 'native', 'instrument')]]);

// A rack inside a branch of another rack, on two tracks.
const nestedVocalRack = device('Audio Effect Rack', 'rack', 'effect', [
  [device('Audio Effect Rack', 'rack', 'effect', [[device('Echo', 'native', 'effect')], [device('Auto Filter', 'native', 'effect')]])],
  [device('Reverb', 'native', 'effect')],
]);
const nestedBusRack = device(
  'Audio Effect Rack',
  'rack',
  'effect',
  [[device('Audio Effect Rack', 'rack', 'effect', [[device('Saturator', 'native', 'effect')]]), device('Glue Compressor', 'native', 'effect')]],
  'Bus Crunch',
);

const madeUpSound: SoundSummary = {
  tracks: [
    { track_name: 'Drums', track_kind: 'midi', devices: [drumsRack, device('Saturator', 'native', 'effect')] },
    { track_name: 'Bass', track_kind: 'midi', devices: [device('Vantablack Bass', 'plugin', 'instrument'), device('EQ Eight', 'native', 'effect')] },
    { track_name: 'Chords', track_kind: 'midi', devices: [chordsRack, device('Chorus-Ensemble', 'native', 'effect')] },
    { track_name: 'Lead', track_kind: 'midi', devices: [device('Lumen Synth', 'plugin', 'instrument'), device('Delay', 'native', 'effect')] },
    { track_name: 'Snare Synth', track_kind: 'midi', devices: [snareRack] },
    { track_name: 'Vocal Chop', track_kind: 'audio', devices: [nestedVocalRack, device('Echo Chamber', 'plugin', 'effect')] },
    { track_name: 'Texture', track_kind: 'midi', devices: [device('Granular Drift', 'max', 'instrument'), device('Reverb', 'native', 'effect')] },
    { track_name: 'Drum Bus', track_kind: 'group', devices: [nestedBusRack] },
    { track_name: 'Reverb Send', track_kind: 'return', devices: [device('Hybrid Reverb', 'native', 'effect')] },
    { track_name: 'Main', track_kind: 'main', devices: [device('Tape Glue', 'plugin', 'effect'), device('Limiter', 'native', 'effect')] },
  ],
  plugins: [
    { name: 'Vantablack Bass', format: 'VST3', track_name: 'Bass' },
    { name: 'Lumen Synth', format: 'VST3', track_name: 'Lead' },
    { name: 'Echo Chamber', format: 'VST3', track_name: 'Vocal Chop' },
    { name: 'Tape Glue', format: 'VST3', track_name: 'Main' },
  ],
  kicks: [
    { name: 'Kick Nightdrive', source: 'sample', track_name: 'Drums', sample_path: `${samplesFolder}/Kick Nightdrive.wav`, played_by: 'Drum Rack pad' },
  ],
  snares: [
    { name: 'Snare Crisp', source: 'sample', track_name: 'Drums', sample_path: `${samplesFolder}/Snare Crisp.wav`, played_by: 'Drum Rack pad' },
    { name: 'Snare Synth', source: 'track', track_name: 'Snare Synth', sample_path: null, played_by: 'Instrument Rack' },
  ],
  samples: [
    { name: 'Kick Nightdrive', sample_path: `${samplesFolder}/Kick Nightdrive.wav`, track_name: 'Drums', uses: 1, played_by: 'Drum Rack pad' },
    { name: 'Snare Crisp', sample_path: `${samplesFolder}/Snare Crisp.wav`, track_name: 'Drums', uses: 1, played_by: 'Drum Rack pad' },
    { name: 'Vocal Chop', sample_path: `${samplesFolder}/Vocal Chop.wav`, track_name: 'Vocal Chop', uses: 2, played_by: 'Audio clip' },
  ],
  presets: [
    {
      track_name: 'Lead',
      plugin_name: 'Lumen Synth',
      preset_name: 'Night Lead',
      preset_author: 'Sample Sound Lab',
      preset_bank: 'Factory Nights',
      state_hash: '3f9c2a71d04b8e65',
      plugin_version: '2.4.1',
    },
    { track_name: 'Drum Bus', plugin_name: 'Audio Effect Rack', preset_name: 'Bus Crunch', preset_author: null, preset_bank: null, state_hash: null, plugin_version: null },
    { track_name: 'Chords', plugin_name: 'Wavetable', preset_name: 'Glass Keys', preset_author: null, preset_bank: null, state_hash: null, plugin_version: null },
  ],
};

// Position k of a list stays in row i when k is 0 or i + k is not a multiple of 3.
function thin<T>(items: readonly T[], row: number): T[] {
  return items.filter((_, k) => k === 0 || (row + k) % 3 !== 0);
}

function soundForRow(row: number): SoundSummary {
  const sound = structuredClone(madeUpSound);
  return {
    tracks: thin(sound.tracks, row),
    plugins: thin(sound.plugins, row),
    kicks: row % 3 === 2 ? [] : thin(sound.kicks, row),
    snares: thin(sound.snares, row),
    samples: thin(sound.samples, row),
    presets: row % 2 === 1 ? [] : thin(sound.presets, row),
  };
}

// A fresh list of the six rows on every call.
export function sampleSignatureRows(): SignatureRow[] {
  return sampleSongTitles.map((title, i) => ({
    project_id: i === 0 ? sampleProjectId : `${tourSignaturePrefix}${i}`,
    project_name: `${title} (sample)`,
    archived: false,
    als_path: `/home/producer/Music/${title} Project/${title}.als`,
    modified_ms: baseModifiedMs - i * dayMs,
    version_count: 3,
    status: 'read',
    sound: soundForRow(i),
  }));
}
