// The song export's records as the program answers them, and the rules of the
// dialog that need no screen: sizes, ticking, the summary and the messages.
import { invokeCommand } from '../bridge/bridge';
import { songExportTexts as t } from './texts';

export interface ExportSetChoice {
  path: string;
  name: string;
  savedAtMs: number | null;
  newest: boolean;
  chosen: boolean;
}

export interface ExportFile {
  name: string;
  source: string;
  zipPath: string;
  size: number;
  inProject: boolean;
  kind: 'sample' | 'device' | 'other';
}

export interface ExportMissingFile {
  name: string;
  writtenPath: string;
  sets: string[];
}

export interface ExportPlugin {
  name: string;
  format: string;
  tracks: string[];
  presets: string[];
  sets: string[];
}

export interface ExportRackDevice {
  name: string;
  kind: string;
}

export interface ExportRack {
  name: string;
  tracks: string[];
  devices: ExportRackDevice[];
  sets: string[];
}

export interface ExportStaysOut {
  otherSets: string[];
  unusedAudio: string[];
  backups: number;
  truncated: boolean;
}

export interface ExportPreview {
  projectName: string;
  sets: string[];
  choices: ExportSetChoice[];
  files: ExportFile[];
  missing: ExportMissingFile[];
  plugins: ExportPlugin[];
  racks: ExportRack[];
  staysOut: ExportStaysOut;
  totalBytes: number;
  openInLive: string | null;
}

export interface SongExportResult {
  zipPath: string;
  setCount: number;
  fileCount: number;
  totalBytes: number;
}

export function previewSongExport(alsPaths: string[]): Promise<ExportPreview> {
  return invokeCommand<ExportPreview>('preview_song_export', { alsPaths });
}

export function exportSong(alsPaths: string[], outputPath: string, allowMissing: boolean): Promise<SongExportResult> {
  return invokeCommand<SongExportResult>('export_song', { alsPaths, outputPath, allowMissing });
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function exportSizeText(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.ceil(bytes / MB)} MB`;
  if (bytes > 0) return `${Math.ceil(bytes / KB)} KB`;
  return '0 KB';
}

// Ticking compares the exact path texts: the last chosen set stays.
export function toggleChosen(chosen: string[], path: string): string[] {
  if (chosen.includes(path)) return chosen.length > 1 ? chosen.filter((p) => p !== path) : chosen;
  return [...chosen, path];
}

export function sameList(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export interface SamplesSummary {
  count: number;
  text: string;
}

export function samplesSummary(files: ExportFile[]): SamplesSummary {
  const samples = files.filter((f) => f.kind === 'sample');
  const inProject = samples.filter((f) => f.inProject).length;
  const devices = files.filter((f) => f.kind === 'device').length;
  const others = files.filter((f) => f.kind === 'other').length;
  let text = t.samplesWhere(inProject, samples.length - inProject);
  if (devices > 0) text += t.devices(devices);
  if (others > 0) text += t.others(others);
  return { count: samples.length, text };
}

export function successMessage(preview: ExportPreview, result: SongExportResult): string {
  const what = result.setCount === 1 ? (preview.sets[0] ?? '') : t.setsFrom(result.setCount, preview.projectName);
  return t.success(what, result.fileCount);
}

// The first five names and how many more fold away.
export function firstFive(list: string[]): { shown: string[]; more: number } {
  return { shown: list.slice(0, 5), more: Math.max(0, list.length - 5) };
}

// The program refuses a set it can read but not export with a sentence that
// names the set and the reason, then what to do: "{set} was saved in Live 10
// or older. Open it in Live 11 or later and save it once, then export." It
// comes last in the error text, after the step and the set's path. The
// reason is what the dialog leads with, and the advice follows it.
const refusalPattern = /(?:^|\u201D: )([^\u201D]*? was saved in Live 10 or older\.) (.+)$/s;

export function refusalOf(message: string): { reason: string; advice: string } | null {
  const match = refusalPattern.exec(message);
  return match ? { reason: match[1], advice: match[2] } : null;
}
