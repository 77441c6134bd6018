// What the Key & BPM screen says about a reading and about the set open in
// Live: tempo and key cells, Camelot codes, the fit of a sample with the
// song, the song line and the choice of project and set. Pure functions.
import { fillPlaceholders as fill } from '../i18n/languages';
import type { ProjectSummary } from '../records';
import { pathKey } from '../shared/format';
import { keyBpmTexts as T } from './keyBpmTexts';
import type { Key, KeyReading, Mode, SampleReading, TempoReading } from './reading';

// ---- notes and keys ----------------------------------------------------------

const flatNames = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];
const minorNames = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'G#', 'A', 'Bb', 'B'];

const pc = (n: number) => ((Math.round(n) % 12) + 12) % 12;

export const noteName = (tonic: number) => flatNames[pc(tonic)];
export const keyName = (key: Key) => `${(key.mode === 'minor' ? minorNames : flatNames)[pc(key.tonic)]} ${key.mode}`;

export function camelotCode(key: Key): string {
  const u = (7 * pc(key.tonic)) % 12;
  return key.mode === 'minor' ? `${((u + 4) % 12) + 1}A` : `${((u + 7) % 12) + 1}B`;
}

// ---- the song ------------------------------------------------------------------

export interface OpenSetMusic {
  connected: boolean;
  set_path?: string | null;
  set_name?: string | null;
  tempo?: number | null;
  tempo_automated?: boolean | null;
  root_note?: number | null;
  scale_name?: string | null;
  scale_intervals?: number[] | null;
  scale_mode?: boolean | null;
  scale_set_by_producer?: boolean | null;
}

export type SongScale =
  | { kind: 'off' }
  | { kind: 'unknown' }
  | { kind: 'unconfirmed' }
  | { kind: 'scale'; root: number; name: string; mode: Mode | null; intervals: number[] | null };

export type Song =
  | { kind: 'none'; reason: 'not-connected' | 'waiting' }
  | { kind: 'set'; name: string; path: string | null; tempo: number | null; tempoAutomated: boolean; scale: SongScale };

const known = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;

function setFileName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last.replace(/\.als$/i, '');
}

export function songScale(record: OpenSetMusic): SongScale {
  if (record.scale_mode === false) return { kind: 'off' };
  if (!known(record.root_note) || !known(record.scale_name)) return { kind: 'unknown' };
  const name = record.scale_name.trim();
  const lower = name.toLowerCase();
  const root = pc(record.root_note);
  const confirmed = record.scale_mode === true || record.scale_set_by_producer === true;
  // C major is what Live shows before anyone chose a scale.
  if (!confirmed && root === 0 && lower === 'major') return { kind: 'unconfirmed' };
  const mode: Mode | null = lower === 'major' || lower === 'ionian' ? 'major' : lower === 'minor' || lower === 'aeolian' ? 'minor' : null;
  const intervals = record.scale_intervals?.length
    ? record.scale_intervals.map(pc)
    : mode === 'major'
      ? [0, 2, 4, 5, 7, 9, 11]
      : mode === 'minor'
        ? [0, 2, 3, 5, 7, 8, 10]
        : null;
  return { kind: 'scale', root, name, mode, intervals };
}

export function songOf(record: OpenSetMusic | null | undefined): Song {
  if (!record || !record.connected) return { kind: 'none', reason: 'not-connected' };
  if (!known(record.tempo) && !known(record.root_note) && !known(record.scale_name) && !known(record.set_name)) {
    return { kind: 'none', reason: 'waiting' };
  }
  const fromPath = record.set_path ? setFileName(record.set_path) : '';
  const name = fromPath || record.set_name || T.thisSet;
  return {
    kind: 'set',
    name,
    path: record.set_path ?? null,
    tempo: known(record.tempo) ? record.tempo : null,
    tempoAutomated: record.tempo_automated === true,
    scale: songScale(record),
  };
}

export function scaleText(scale: Extract<SongScale, { kind: 'scale' }>): string {
  return scale.mode ? keyName({ tonic: scale.root, mode: scale.mode }) : `${noteName(scale.root)} ${scale.name}`;
}

export function songLine(song: Song): string {
  if (song.kind === 'none') return song.reason === 'waiting' ? T.waitingForSet : T.notConnected;
  const tempo = song.tempoAutomated ? T.tempoAutomated : song.tempo === null ? T.tempoUnknown : fill(T.songBpm, { tempo: formatTempo(song.tempo) });
  const s = song.scale;
  const scale =
    s.kind === 'scale'
      ? s.mode
        ? scaleText(s)
        : fill(T.keysNotCompared, { scale: scaleText(s) })
      : s.kind === 'off'
        ? T.scaleOff
        : s.kind === 'unconfirmed'
          ? T.scaleUnconfirmed
          : T.scaleUnknown;
  return [song.name, tempo, scale].join(' · ');
}

// ---- cells ---------------------------------------------------------------------

export type Octave = -1 | 0 | 1;

export function formatTempo(bpm: number): string {
  const whole = Math.round(bpm);
  return Math.abs(bpm - whole) < 0.05 ? String(whole) : bpm.toFixed(1);
}

export const shownTempo = (bpm: number, octave: Octave) => bpm * 2 ** octave;

export interface TempoCell {
  value: string;
  detail: string;
  // Whether ÷2 and ×2 apply; absent for a reading without a tempo.
  canHalve?: boolean;
  canDouble?: boolean;
}

export function tempoCell(tempo: TempoReading, octave: Octave): TempoCell {
  if (tempo.kind === 'none') return { value: tempo.reason === 'one-shot' ? T.oneShot : T.irregular, detail: '' };
  const source = tempo.source === 'filename' ? T.fromFileName : tempo.source === 'loop' ? T.fromLoop : T.detected;
  const change = octave === 1 ? T.doubled : octave === -1 ? T.halved : '';
  return {
    value: `${formatTempo(shownTempo(tempo.bpm, octave))} ${T.bpm}`,
    detail: source + change,
    canHalve: octave > -1,
    canDouble: octave < 1,
  };
}

export interface KeyCell {
  value: string;
  detail: string;
  tooltip?: string;
  alternative?: string;
}

export function keyCell(key: KeyReading): KeyCell {
  switch (key.kind) {
    case 'none':
      return { value: key.reason === 'drums' ? T.drums : key.reason === 'silent' ? T.silent : T.atonal, detail: '' };
    case 'note':
      return { value: noteName(key.tonic), detail: T.rootDetected };
    case 'root':
      return { value: noteName(key.tonic), detail: T.rootFromName };
    case 'key': {
      const cell: KeyCell = {
        value: keyName(key),
        detail: key.source === 'filename' ? T.fromFileName : T.detected,
        tooltip: fill(T.camelot, { code: camelotCode(key) }),
      };
      if (key.source === 'audio' && key.runnerUp) cell.alternative = fill(T.couldAlsoBe, { key: keyName(key.runnerUp) });
      return cell;
    }
  }
}

// ---- fit with the song -----------------------------------------------------------

const signed = (n: number) => (n > 0 ? `+${n}` : String(n));
// A shift taken into -6..+5 semitones.
const shiftOf = (from: number, to: number) => {
  const up = pc(to - from);
  return up > 5 ? up - 12 : up;
};

function warpText(warp: number): string {
  return warp < 10 ? warp.toFixed(1) : String(Math.round(warp));
}

export function tempoFit(tempo: TempoReading, octave: Octave, song: Song): string | null {
  if (tempo.kind !== 'tempo' || song.kind !== 'set' || song.tempo === null || song.tempoAutomated) return null;
  const b = shownTempo(tempo.bpm, octave);
  const s = song.tempo;
  const detected = tempo.source === 'audio';
  if (Math.abs(b - s) < 0.05) return fill(detected ? T.aboutSameTempo : T.sameTempo, { set: song.name });
  const warp = Math.abs(s / b - 1) * 100;
  let closer: -1 | 1 | null = null;
  for (const step of [-1, 1] as const) {
    if (octave + step < -1 || octave + step > 1) continue;
    if (Math.abs(s / (b * 2 ** step) - 1) * 100 < warp / 2) closer = step;
  }
  const tilde = detected ? '~' : '';
  const note = closer === 1 ? T.doubleCloser : closer === -1 ? T.halfCloser : '';
  return `${tilde}${formatTempo(b)} → ${formatTempo(s)} · ${tilde}${warpText(warp)}% warp${note}`;
}

export function keyFit(key: KeyReading, song: Song): string | null {
  if (song.kind !== 'set' || song.scale.kind !== 'scale') return null;
  const scale = song.scale;
  if (key.kind === 'note' || key.kind === 'root') {
    const n = pc(key.tonic - scale.root);
    if (n === 0) return fill(T.rootOf, { scale: scaleText(scale) });
    if (!scale.intervals) return null;
    if (scale.intervals.includes(n)) return fill(T.noteIn, { note: noteName(key.tonic), scale: scaleText(scale) });
    return fill(T.notIn, { scale: scaleText(scale), shift: signed(shiftOf(key.tonic, scale.root)), root: noteName(scale.root) });
  }
  if (key.kind !== 'key' || !scale.mode) return null;
  if (pc(key.tonic) === scale.root && key.mode === scale.mode) return fill(T.sameKey, { set: song.name });
  const sameMode = key.mode === scale.mode;
  const target = sameMode ? scale.root : scale.mode === 'minor' ? scale.root + 3 : scale.root + 9;
  const shift = shiftOf(key.tonic, target);
  if (shift === 0) return fill(T.relative, { mode: key.mode, set: song.name });
  if (sameMode && Math.abs(shift) === 5) return fill(T.fifthAway, { shift: signed(shift) });
  return fill(Math.abs(shift) === 1 ? T.shiftSemitone : T.shiftSemitones, { shift: signed(shift) });
}

// ---- words about a reading ------------------------------------------------------

export function durationText(seconds: number): string {
  if (seconds < 10) return `${seconds.toFixed(1)} s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function readingSummary(reading: SampleReading): string {
  const tempo = reading.tempo.kind === 'tempo' ? `${formatTempo(reading.tempo.bpm)} ${T.bpm}` : T.noTempo;
  const k = reading.key;
  let key: string;
  if (k.kind === 'key') {
    key = keyName(k) + (k.source === 'audio' && k.runnerUp ? `, ${fill(T.couldAlsoBe, { key: keyName(k.runnerUp) })}` : '');
  } else if (k.kind === 'note' || k.kind === 'root') {
    key = fill(T.rootNote, { note: noteName(k.tonic) });
  } else {
    key = T.noKey;
  }
  return `${tempo}, ${key}`;
}

// ---- files ---------------------------------------------------------------------

const audioNames = /\.(wav|wave|aif|aiff|flac|mp3|m4a|aac|ogg|oga|opus|webm)$/i;
export const pickerAccept = 'audio/*,.wav,.aif,.aiff,.flac,.mp3,.m4a,.ogg';

export function isAudioFile(file: { name: string; type: string }): boolean {
  return file.type.startsWith('audio/') || audioNames.test(file.name);
}

// ---- projects and sets -------------------------------------------------------------

const present = (text: string | null | undefined) => {
  const t = (text ?? '').trim();
  return t !== '' && t !== '0';
};

function folderKey(projectPath: string): string {
  const key = pathKey(projectPath.trim());
  return key.endsWith('.als') ? key.slice(0, Math.max(0, key.lastIndexOf('/'))) : key;
}

export function offeredProjects(projects: readonly ProjectSummary[]): ProjectSummary[] {
  return projects
    .filter((p) => present(p.ableton_path) && (p.archived_at_ms === null || p.archived_at_ms === undefined))
    .sort((a, b) => b.last_updated_at_ms - a.last_updated_at_ms);
}

export function preselectedProject(offered: readonly ProjectSummary[], chosen: string | null, openSetPath: string | null): ProjectSummary | null {
  const byHand = offered.find((p) => p.id === chosen);
  if (byHand) return byHand;
  if (openSetPath) {
    const set = pathKey(openSetPath);
    let best: ProjectSummary | null = null;
    let bestLength = -1;
    for (const p of offered) {
      const folder = folderKey(p.ableton_path ?? '');
      if (folder && set.startsWith(`${folder}/`) && folder.length > bestLength) {
        best = p;
        bestLength = folder.length;
      }
    }
    if (best) return best;
  }
  return offered[0] ?? null;
}

export interface ProjectSet {
  name: string;
  path: string;
}

export function preselectedSet(sets: readonly ProjectSet[], chosen: string | null, openSetPath: string | null): ProjectSet | null {
  const byHand = sets.find((s) => s.path === chosen);
  if (byHand) return byHand;
  if (openSetPath) {
    const open = pathKey(openSetPath);
    const match = sets.find((s) => pathKey(s.path) === open);
    if (match) return match;
  }
  return sets[0] ?? null;
}
