// The Most Used model: the rows get_signature answers are checked, each set
// is counted once, and what the sets hold is tallied by the projects that use
// it. A row that does not add up is set aside with its reason rather than
// counted wrong; a ranking that does not add up is logged, never shown.
import { fillPlaceholders as fill } from '../i18n/languages';
import { isDrumInstrument, isRankedPreset } from './classify';

export interface Device {
  name: string;
  kind: string;
  role: string;
  branches: Device[][];
}

export interface Track {
  track_kind: string;
  devices: Device[];
}

export interface Plugin {
  name: string;
  format: string;
}

export interface DrumHit {
  name: string;
  source: string;
  sample_path: string | null;
  played_by: string;
}

export interface Sample {
  name: string;
  sample_path: string;
  played_by: string;
  uses: number;
}

export interface Preset {
  plugin_name: string;
  preset_name: string;
  preset_author: string | null;
  preset_bank: string | null;
}

export interface Sound {
  tracks: Track[];
  plugins: Plugin[];
  kicks: DrumHit[];
  snares: DrumHit[];
  samples: Sample[];
  presets: Preset[];
}

export interface ProjectRef {
  id: string;
  name: string;
}

export interface TallyEntry {
  key: string;
  label: string;
  projects: ProjectRef[];
  uses: number;
  kind?: string;
  instrument?: string;
  author?: string | null;
  bank?: string | null;
  source?: string;
  samplePath?: string | null;
  playedBy?: string;
  links?: Device[];
  formats?: string[];
}

export type TallyName = 'instruments' | 'presets' | 'kicks' | 'snares' | 'samples' | 'chains' | 'masterChains' | 'plugins';
export const tallyNames: readonly TallyName[] = ['instruments', 'presets', 'kicks', 'snares', 'samples', 'chains', 'masterChains', 'plugins'];

export interface SetAside {
  project: ProjectRef | null;
  reason: string;
}

export interface Signature {
  read: ProjectRef[];
  unreadable: ProjectRef[];
  missing: ProjectRef[];
  setAside: SetAside[];
  tallies: Record<TallyName, TallyEntry[]>;
}

export const signatureTexts = {
  notAList: "Tarrow's reader returned something other than a list of projects.",
  noId: 'Project #{position} arrived without a name or id and was left out.',
  untitled: 'Untitled project',
  twice: '{name} was listed twice; only the first was read.',
  unknownState: '{name} arrived in an unknown state and was left out.',
  unreadable: "{name}: {reason} It is listed as couldn't be read.",
  noSound: 'its set data was missing.',
  noList: 'its set data had no {list} list.',
  badTrack: "a track's chain was malformed.",
  badDevice: 'a device in a chain was malformed.',
  badPlugin: 'a plugin was malformed.',
  badDrum: 'a {kind} was malformed.',
  drumDisagrees: 'a {kind} disagreed with itself about being a sample.',
  badSample: 'a sample was malformed.',
  badPreset: 'a preset was malformed.',
} as const;

const statuses = new Set(['read', 'unreadable', 'missing']);
const trackKinds = new Set(['midi', 'audio', 'group', 'return', 'main']);
const deviceKinds = new Set(['plugin', 'rack', 'max', 'native']);
const deviceRoles = new Set(['midi', 'instrument', 'effect']);
const drumSources = new Set(['sample', 'pad', 'track']);
const pluginFormats = new Set(['VST3', 'VST2', 'AU']);
export const deepestRack = 16;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const filled = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

// Walks without recursion, so a crafted answer cannot exhaust the stack.
function devicesValid(devices: unknown): boolean {
  if (!Array.isArray(devices)) return false;
  const stack: Array<{ list: unknown[]; depth: number }> = [{ list: devices, depth: 0 }];
  while (stack.length > 0) {
    const { list, depth } = stack.pop()!;
    for (const d of list) {
      if (!isObject(d) || !filled(d.name) || !deviceKinds.has(d.kind as string) || !deviceRoles.has(d.role as string)) return false;
      if (!Array.isArray(d.branches)) return false;
      if (d.branches.length > 0 && d.kind !== 'rack') return false;
      for (const branch of d.branches) {
        if (!Array.isArray(branch)) return false;
        if (branch.length > 0 && depth + 1 > deepestRack) return false;
        stack.push({ list: branch, depth: depth + 1 });
      }
    }
  }
  return true;
}

function drumProblem(list: unknown[], kind: 'kick' | 'snare'): string | null {
  for (const d of list) {
    if (!isObject(d) || !filled(d.name) || !filled(d.played_by) || !drumSources.has(d.source as string)) {
      return fill(signatureTexts.badDrum, { kind });
    }
  }
  for (const d of list as Record<string, unknown>[]) {
    if ((d.source === 'sample') !== filled(d.sample_path)) return fill(signatureTexts.drumDisagrees, { kind });
  }
  return null;
}

// Why a "read" row's sound cannot be counted, or null when it can.
export function soundProblem(sound: unknown): string | null {
  if (!isObject(sound)) return signatureTexts.noSound;
  for (const list of ['tracks', 'plugins', 'kicks', 'snares', 'samples', 'presets'] as const) {
    if (!Array.isArray(sound[list])) return fill(signatureTexts.noList, { list });
  }
  const tracks = sound.tracks as unknown[];
  for (const t of tracks) {
    if (!isObject(t) || !trackKinds.has(t.track_kind as string) || !Array.isArray(t.devices)) return signatureTexts.badTrack;
  }
  for (const t of tracks as Record<string, unknown>[]) if (!devicesValid(t.devices)) return signatureTexts.badDevice;
  for (const p of sound.plugins as unknown[]) {
    if (!isObject(p) || !filled(p.name) || !pluginFormats.has(p.format as string)) return signatureTexts.badPlugin;
  }
  const kick = drumProblem(sound.kicks as unknown[], 'kick');
  if (kick) return kick;
  const snare = drumProblem(sound.snares as unknown[], 'snare');
  if (snare) return snare;
  for (const s of sound.samples as unknown[]) {
    if (!isObject(s) || !filled(s.name) || !filled(s.sample_path) || !filled(s.played_by)) return signatureTexts.badSample;
    if (typeof s.uses !== 'number' || !Number.isInteger(s.uses) || s.uses < 1) return signatureTexts.badSample;
  }
  for (const p of sound.presets as unknown[]) {
    if (!isObject(p) || typeof p.plugin_name !== 'string' || typeof p.preset_name !== 'string') return signatureTexts.badPreset;
  }
  return null;
}

export interface CheckedRow {
  project: ProjectRef;
  alsPath: string | null;
  status: 'read' | 'unreadable' | 'missing';
  sound: Sound | null;
}

export function checkRows(answer: unknown): { rows: CheckedRow[]; setAside: SetAside[] } {
  if (!Array.isArray(answer)) throw new Error(signatureTexts.notAList);
  const rows: CheckedRow[] = [];
  const setAside: SetAside[] = [];
  const seen = new Set<string>();
  answer.forEach((row, i) => {
    if (!isObject(row) || !filled(row.project_id) || typeof row.project_name !== 'string') {
      setAside.push({ project: null, reason: fill(signatureTexts.noId, { position: i + 1 }) });
      return;
    }
    const project = { id: row.project_id, name: row.project_name || signatureTexts.untitled };
    if (seen.has(project.id)) {
      setAside.push({ project, reason: fill(signatureTexts.twice, { name: project.name }) });
      return;
    }
    seen.add(project.id);
    if (!statuses.has(row.status as string)) {
      setAside.push({ project, reason: fill(signatureTexts.unknownState, { name: project.name }) });
      return;
    }
    const alsPath = typeof row.als_path === 'string' && row.als_path !== '' ? row.als_path : null;
    const status = row.status as CheckedRow['status'];
    if (status !== 'read') {
      rows.push({ project, alsPath, status, sound: null });
      return;
    }
    const problem = soundProblem(row.sound);
    if (problem) {
      setAside.push({ project, reason: fill(signatureTexts.unreadable, { name: project.name, reason: problem }) });
      rows.push({ project, alsPath, status: 'unreadable', sound: null });
      return;
    }
    rows.push({ project, alsPath, status, sound: row.sound as Sound });
  });
  return { rows, setAside };
}

// A device without branches counts 1; a rack counts what its branches hold.
export function deviceCount(devices: readonly Device[]): number {
  let n = 0;
  const stack: Device[] = [...devices];
  while (stack.length > 0) {
    const d = stack.pop()!;
    if (d.branches.length === 0) n += 1;
    else for (const b of d.branches) stack.push(...b);
  }
  return n;
}

export const bigRackDevices = 8;
export const isSmallRack = (d: Device): boolean => d.branches.length > 0 && deviceCount([d]) <= bigRackDevices;

export function chainLabel(devices: readonly Device[]): string {
  const parts = devices.map((d) => {
    if (isSmallRack(d) && d.branches.length === 1) return chainLabel(d.branches[0]);
    if (isSmallRack(d)) return `${d.name.trim()} (${d.branches.map(chainLabel).join(' | ')})`;
    return d.name.trim();
  });
  return parts.filter((p) => p !== '').join(' → ');
}

// The instruments a chain plays, racks opened; drum instruments left out.
function instrumentsOf(devices: readonly Device[], out: Device[]): void {
  for (const d of devices) {
    if (d.role !== 'instrument' || isDrumInstrument(d.name)) continue;
    if (d.kind === 'rack' && d.branches.length > 0) {
      for (const b of d.branches) instrumentsOf(b, out);
      continue;
    }
    out.push(d);
  }
}

const isTarrowDevice = (d: Device) => d.kind === 'max' && /^tarrow\b/i.test(d.name.trim());

class Tally {
  private readonly byKey = new Map<string, TallyEntry>();
  add(key: string, label: string, project: ProjectRef, uses: number, extra: () => Partial<TallyEntry>): TallyEntry {
    let entry = this.byKey.get(key);
    if (!entry) {
      entry = { key, label, projects: [], uses: 0, ...extra() };
      this.byKey.set(key, entry);
    }
    if (!entry.projects.some((p) => p.id === project.id)) entry.projects.push(project);
    entry.uses += uses;
    return entry;
  }
  ranked(): TallyEntry[] {
    return [...this.byKey.values()].sort(
      (a, b) => b.projects.length - a.projects.length || b.uses - a.uses || a.label.localeCompare(b.label),
    );
  }
}

const keyOf = (text: string) => text.trim().toLowerCase();

export function buildSignature(answer: unknown): Signature {
  const { rows, setAside } = checkRows(answer);
  const tallies = Object.fromEntries(tallyNames.map((n) => [n, new Tally()])) as Record<TallyName, Tally>;
  const read: ProjectRef[] = [];
  const unreadable: ProjectRef[] = [];
  const missing: ProjectRef[] = [];
  const counted = new Set<string>();
  for (const row of rows) {
    if (row.status === 'missing') {
      missing.push(row.project);
      continue;
    }
    if (row.status === 'unreadable' || !row.sound) {
      unreadable.push(row.project);
      continue;
    }
    const setKey = row.alsPath ? row.alsPath.toLowerCase() : `project:${row.project.id}`;
    if (counted.has(setKey)) continue;
    counted.add(setKey);
    read.push(row.project);
    const p = row.project;
    const sound = row.sound;

    for (const preset of sound.presets) {
      if (!isRankedPreset(preset.plugin_name, preset.preset_name)) continue;
      const label = preset.preset_name.trim();
      tallies.presets.add(`${keyOf(preset.plugin_name)}\u0000${keyOf(preset.preset_name)}`, label, p, 1, () => ({
        instrument: preset.plugin_name.trim(),
        author: preset.preset_author,
        bank: preset.preset_bank,
      }));
    }
    for (const track of sound.tracks) {
      if (track.track_kind !== 'midi') continue;
      const found: Device[] = [];
      instrumentsOf(track.devices, found);
      // An instrument's uses are the tracks it plays on, the word the screen
      // gives them: several Samplers inside one track's rack are one track.
      const onTrack = new Set<string>();
      for (const d of found) {
        const key = keyOf(d.name);
        if (onTrack.has(key)) continue;
        onTrack.add(key);
        tallies.instruments.add(key, d.name.trim(), p, 1, () => ({ kind: d.kind }));
      }
    }
    for (const [list, tally] of [[sound.kicks, tallies.kicks], [sound.snares, tallies.snares]] as const) {
      for (const hit of list) {
        tally.add(keyOf(hit.name), hit.name.trim(), p, 1, () => ({ source: hit.source, samplePath: hit.sample_path, playedBy: hit.played_by }));
      }
    }
    for (const s of sound.samples) {
      tallies.samples.add(keyOf(s.name), s.name.trim(), p, s.uses, () => ({ samplePath: s.sample_path, playedBy: s.played_by }));
    }
    for (const track of sound.tracks) {
      const chain = track.devices.filter((d) => !isTarrowDevice(d));
      if (track.track_kind === 'main') {
        if (deviceCount(chain) >= 1) {
          const label = chainLabel(chain);
          tallies.masterChains.add(keyOf(label), label, p, 1, () => ({ links: chain }));
        }
        continue;
      }
      const effects = chain.filter((d) => d.role === 'effect');
      if (deviceCount(effects) >= 2) {
        const label = chainLabel(effects);
        tallies.chains.add(keyOf(label), label, p, 1, () => ({ links: effects }));
      }
    }
    for (const plugin of sound.plugins) {
      const entry = tallies.plugins.add(keyOf(plugin.name), plugin.name.trim(), p, 1, () => ({ formats: [] }));
      if (!entry.formats!.includes(plugin.format)) entry.formats!.push(plugin.format);
    }
  }
  return {
    read,
    unreadable,
    missing,
    setAside,
    tallies: Object.fromEntries(tallyNames.map((n) => [n, tallies[n].ranked()])) as Record<TallyName, TallyEntry[]>,
  };
}

const categoryNames: Record<TallyName, string> = {
  instruments: 'instruments',
  presets: 'presets',
  kicks: 'kicks',
  snares: 'snares',
  samples: 'samples',
  chains: 'effect chains',
  masterChains: 'master chains',
  plugins: 'plugins',
};

// What does not add up in a ranking; empty when it all does.
export function consistencyProblems(signature: Signature): string[] {
  const problems: string[] = [];
  const seen = new Map<string, number>();
  for (const p of [...signature.read, ...signature.unreadable, ...signature.missing]) seen.set(p.id, (seen.get(p.id) ?? 0) + 1);
  if ([...seen.values()].some((n) => n > 1)) problems.push('A project was counted as more than one of read, unreadable and missing.');
  const readIds = new Set(signature.read.map((p) => p.id));
  for (const name of tallyNames) {
    const entries = signature.tallies[name];
    const keys = new Set<string>();
    entries.forEach((e, i) => {
      const label = `${categoryNames[name]} #${i + 1} (${e.label === '' ? 'unnamed' : e.label})`;
      if (e.label.trim() === '') problems.push(`${label} has no name.`);
      if (keys.has(e.key)) problems.push(`${label} is listed twice.`);
      keys.add(e.key);
      if (e.projects.length === 0) problems.push(`${label} is used in no project.`);
      if (e.projects.length > signature.read.length) problems.push(`${label} claims more projects than were read.`);
      if (e.uses < e.projects.length) problems.push(`${label} has fewer uses than projects.`);
      if (new Set(e.projects.map((p) => p.id)).size < e.projects.length) problems.push(`${label} names a project twice.`);
      if (e.projects.some((p) => !readIds.has(p.id))) problems.push(`${label} names a project that was not read.`);
      const above = entries.slice(0, i);
      if (above.some((a) => a.projects.length < e.projects.length || (a.projects.length === e.projects.length && a.uses < e.uses))) {
        problems.push(`${label} is ranked above its count.`);
      }
    });
  }
  return problems;
}

export function drumType(entry: Pick<TallyEntry, 'source' | 'playedBy'>): string {
  if (entry.source === 'sample') return `Sample · ${entry.playedBy ?? ''}`;
  if (entry.source === 'pad') return 'Synthesised · Drum Rack pad';
  return `Synthesised · ${entry.playedBy ?? ''}`;
}
