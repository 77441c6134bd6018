// The tour's sample release for the Organizer: three songs with one mix
// each, generated waveforms, silent audio held in page memory, and a store
// that lives in page memory too. Nothing reaches the native side or page
// storage, and each tour builds it anew.
import { localDate } from '../polling/dailyPlan';
import { maxOf } from '../shared/extent';

export interface OrganizerComment {
  id: string;
  timeSec: number;
  text: string;
  created_at_ms: number;
}

export interface OrganizerBounce {
  id: string;
  fileName: string;
  fileSizeBytes: number;
  durationSec: number;
  sampleRate: number;
  channelCount: number;
  peaks: number[];
  waveformChannels: string[];
  waveformPoints: number;
  integratedLufs: number;
  dynamicRangeLu: number;
  peakDb: number;
  bitDepth: number;
  volume: number;
  added_at_ms: number;
  timedComments: OrganizerComment[];
  ownsAudioFile: boolean;
}

export interface OrganizerTrack {
  id: string;
  title: string;
  comment: string;
  includeInExport: boolean;
  bounces: OrganizerBounce[];
  finalBounceId: string;
}

export interface OrganizerProject {
  id: string;
  name: string;
  artist: string;
  releaseDate: string;
  notes: string;
  releaseType: string;
  tracks: OrganizerTrack[];
  created_at_ms: number;
  updated_at_ms: number;
  origin: string;
  shareShowTime: boolean;
}

export interface SampleRepository {
  load(): Promise<OrganizerProject[]>;
  save(project: OrganizerProject): Promise<void>;
  remove(projectId: string): Promise<void>;
  moveBounce(request: unknown): Promise<never>;
}

export interface SampleRelease {
  audio: Map<string, Blob>;
  projects: OrganizerProject[];
  repository: SampleRepository;
}

export const moveOffText = 'Moving a mix is off during the tour.';
export const waveformPoints = 8_192;
export const peakCount = 480;

type SectionKind = 'intro' | 'build' | 'drop' | 'break' | 'outro';

export interface SampleSong {
  title: string;
  bpm: number;
  seed: number;
  integratedLufs: number;
  loudnessRangeLu: number;
  peakDb: number;
  sections: readonly (readonly [SectionKind, number])[];
}

export const sampleSongs: readonly SampleSong[] = [
  {
    title: 'Nightdrive',
    bpm: 124,
    seed: 7,
    integratedLufs: -8.9,
    loudnessRangeLu: 6.8,
    peakDb: -0.8,
    sections: [['intro', 8], ['build', 8], ['drop', 16], ['break', 8], ['build', 4], ['drop', 16], ['outro', 8]],
  },
  {
    title: 'Glass Harbour',
    bpm: 120,
    seed: 19,
    integratedLufs: -9.6,
    loudnessRangeLu: 7.9,
    peakDb: -1.0,
    sections: [['intro', 8], ['drop', 16], ['break', 12], ['build', 4], ['drop', 16], ['outro', 8]],
  },
  {
    title: 'Low Orbit',
    bpm: 128,
    seed: 31,
    integratedLufs: -10.3,
    loudnessRangeLu: 8.6,
    peakDb: -1.2,
    sections: [['intro', 16], ['build', 8], ['drop', 16], ['break', 8], ['drop', 16], ['outro', 8]],
  },
];

export function songBars(song: SampleSong): number {
  return song.sections.reduce((sum, [, bars]) => sum + bars, 0);
}

export function songLengthSec(song: SampleSong): number {
  return (songBars(song) * 4 * 60) / song.bpm;
}

// Mulberry32: each draw adds 1,831,565,813 to the 32-bit state.
export function mulberry32(seed: number): () => number {
  let state = seed | 0;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

function levelOf(kind: SectionKind, progress: number): number {
  switch (kind) {
    case 'drop':
      return 0.82;
    case 'build':
      return 0.45 + 0.35 * progress;
    case 'break':
      return 0.32;
    case 'intro':
      return 0.38 + 0.12 * progress;
    case 'outro':
      return 0.5 * (1 - progress) + 0.08;
  }
}

// The values of one channel, one per point, each within 0.02 and 1.
export function channelValues(song: SampleSong, channel: number): Float64Array {
  const random = mulberry32(song.seed * 31 + channel);
  const length = songLengthSec(song);
  const beat = 60 / song.bpm;
  const bars: { kind: SectionKind; progress: number }[] = [];
  for (const [kind, count] of song.sections) {
    for (let k = 0; k < count; k++) bars.push({ kind, progress: k / count });
  }
  const values = new Float64Array(waveformPoints);
  for (let i = 0; i < waveformPoints; i++) {
    const t = (i / waveformPoints) * length;
    const bar = bars[Math.min(Math.floor(t / (4 * beat)), bars.length - 1)];
    const level = levelOf(bar.kind, bar.progress);
    let v = bar.kind === 'break' ? level * (0.7 + 0.45 * bar.progress) : level * (0.62 + 0.38 * Math.exp(-9 * (t % beat)));
    v += (random() - 0.5) * 0.1;
    values[i] = Math.min(1, Math.max(0.02, v));
  }
  return values;
}

export function peaksOf(values: Float64Array): number[] {
  const q = waveformPoints / peakCount;
  const maxima: number[] = [];
  for (let j = 0; j < peakCount; j++) {
    const from = Math.floor(j * q);
    const to = Math.max(from + 1, Math.floor((j + 1) * q));
    let best = 0;
    for (let i = from; i < to; i++) best = Math.max(best, values[i]);
    maxima.push(best);
  }
  const largest = maxOf(maxima);
  return maxima.map((m) => Math.round((m / largest) * 1000) / 1000);
}

const toThousandth = (v: number) => Math.round(v * 1000) / 1000;
const roundHalfUp = (v: number) => Math.floor(v + 0.5);
const signedByte = (v: number) => roundHalfUp((Math.min(1, Math.max(-1, toThousandth(v))) + 1) * 127.5);
const levelByte = (v: number) => roundHalfUp(Math.min(1, Math.max(0, toThousandth(v))) * 255);

function base64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

// The Organizer's envelope form: minimum, maximum and RMS per point.
export function encodeEnvelope(values: Float64Array): string {
  const bytes = new Uint8Array(values.length * 3);
  values.forEach((v, i) => {
    bytes[i * 3] = signedByte(-0.94 * v);
    bytes[i * 3 + 1] = signedByte(v);
    bytes[i * 3 + 2] = levelByte(0.62 * v);
  });
  return base64(bytes);
}

export const silentRate = 8_000;

// A silent 8-bit mono WAV as long as the song.
export function silentWav(lengthSec: number): Uint8Array<ArrayBuffer> {
  const dataBytes = Math.round(lengthSec * silentRate);
  const bytes = new Uint8Array(44 + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, silentRate, true);
  view.setUint32(28, silentRate, true);
  view.setUint16(32, 1, true);
  view.setUint16(34, 8, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  bytes.fill(128, 44);
  return bytes;
}

function localDatePlusDays(now: number, days: number): string {
  const d = new Date(now);
  return localDate(new Date(d.getFullYear(), d.getMonth(), d.getDate() + days));
}

function sampleBounce(song: SampleSong, index: number, now: number): OrganizerBounce {
  const length = songLengthSec(song);
  const left = channelValues(song, 0);
  const right = channelValues(song, 1);
  return {
    id: `tour-bounce-${index}`,
    fileName: `${song.title} final.wav`,
    fileSizeBytes: Math.round(length * 44_100 * 2 * 3),
    durationSec: Math.round(length * 100) / 100,
    sampleRate: 44_100,
    channelCount: 2,
    peaks: peaksOf(left),
    waveformChannels: [encodeEnvelope(left), encodeEnvelope(right)],
    waveformPoints,
    integratedLufs: song.integratedLufs,
    dynamicRangeLu: song.loudnessRangeLu,
    peakDb: song.peakDb,
    bitDepth: 24,
    volume: 1,
    added_at_ms: now,
    timedComments: [],
    ownsAudioFile: false,
  };
}

// A store in page memory over its own copy of the releases.
export function memoryRepository(start: readonly OrganizerProject[]): SampleRepository {
  let list: OrganizerProject[] = structuredClone(start) as OrganizerProject[];
  return {
    load: async () => structuredClone(list),
    save: async (project) => {
      list = [...list.filter((p) => p.id !== project.id), structuredClone(project)];
    },
    remove: async (projectId) => {
      list = list.filter((p) => p.id !== projectId);
    },
    moveBounce: async () => {
      throw new Error(moveOffText);
    },
  };
}

// Built when the Organizer is built for a tour, with now taken at that moment.
export function buildSampleRelease(now: number = Date.now()): SampleRelease {
  const audio = new Map<string, Blob>();
  const tracks: OrganizerTrack[] = sampleSongs.map((song, i) => {
    const bounce = sampleBounce(song, i, now);
    audio.set(bounce.id, new Blob([silentWav(songLengthSec(song))], { type: 'audio/wav' }));
    return {
      id: `tour-track-${i}`,
      title: song.title,
      comment: '',
      includeInExport: true,
      bounces: [bounce],
      finalBounceId: bounce.id,
    };
  });
  const release: OrganizerProject = {
    id: 'tour-release',
    name: 'Nightdrive EP (sample)',
    artist: 'You',
    releaseDate: localDatePlusDays(now, 30),
    notes: '',
    releaseType: 'ep',
    tracks,
    created_at_ms: now,
    updated_at_ms: now,
    origin: 'native',
    shareShowTime: false,
  };
  const projects = [release];
  return { audio, projects, repository: memoryRepository(projects) };
}
