// What leaves the program when a release is exported or shared: the tracks a
// listener hears, the portable names of their files, the list of files and
// the cover handed to the native side, the comments document, the package's
// default name and the manifest. Pure functions over the release given.
import { finalMix, newReleaseName, versionLabel } from './model';
import type { Mix, Release } from './records';
import type { SavedSession } from '../records';
import { timeCredit } from './timeCredit';

export const unknownArtist = 'Unknown artist';
export const manifestFormatVersion = 1;
export const manifestPeakLimit = 500;
export const defaultPeakBuckets = 400;

export interface PreviewTrack {
  trackId: string;
  title: string;
  comment: string;
  bounce: Mix;
  alternate?: { bounce: Mix; label: string };
  credit?: string;
}

export interface PortableTrack {
  title: string;
  durationSec: number;
  audioFileName: string;
  peaks: number[];
  waveformChannels?: string[];
  waveformPoints?: number;
  volume: number;
  credit?: string;
  audioUrl?: string;
  timedComments?: { timeSec: number; text: string }[];
  notes?: string;
  alternate?: { label: string; audioFileName: string; audioUrl?: string; peaks: number[]; waveformChannels?: string[]; waveformPoints?: number };
}

export interface PreviewFile {
  sourcePath: string;
  outputName: string;
}

export interface CoverAsset {
  fileName: string;
  bytes: number[];
}

export function previewTracks(release: Release, sessions: readonly SavedSession[] = []): PreviewTrack[] {
  const out: PreviewTrack[] = [];
  release.tracks.forEach((track, index) => {
    const bounce = finalMix(track);
    if (!track.includeInExport || !bounce) return;
    const entry: PreviewTrack = { trackId: track.id, title: track.title.trim() || `Track ${index + 1}`, comment: track.comment ?? '', bounce };
    const altId = track.shareAlternateBounceId;
    const altPos = altId && altId !== bounce.id ? track.bounces.findIndex((b) => b.id === altId) : -1;
    if (altPos >= 0) entry.alternate = { bounce: track.bounces[altPos], label: `Version ${versionLabel(altPos)}` };
    if (release.shareShowTime && track.alsFile) {
      const credit = timeCredit(track.alsFile.path, sessions);
      if (credit) entry.credit = credit;
    }
    out.push(entry);
  });
  return out;
}

const encoder = new TextEncoder();
const utf8Length = (s: string) => encoder.encode(s).length;

export function portableName(index: number, title: string, fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const raw = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
  const extension = /^[a-z0-9]{1,5}$/.test(raw) ? raw : 'wav';
  const prefix = `${String(index + 1).padStart(2, '0')} - `;
  const cleaned = title
    .normalize('NFC')
    .replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, ' ')
    .replace(/\.{2,}/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^[. ]+|[. ]+$/g, '');
  const budget = 120 - utf8Length(prefix) - 1 - utf8Length(extension);
  let taken = '';
  let used = 0;
  for (const ch of cleaned) {
    const size = utf8Length(ch);
    if (used + size > budget) break;
    taken += ch;
    used += size;
  }
  const name = taken.trim().replace(/[. ]+$/g, '') || `Track ${index + 1}`;
  return `${prefix}${name}.${extension}`;
}

export function portableTracks(tracks: PreviewTrack[]): PortableTrack[] {
  return tracks.map((t, i) => {
    const b = t.bounce;
    const out: PortableTrack = {
      title: t.title,
      durationSec: b.durationSec,
      audioFileName: portableName(i, t.title, b.fileName),
      peaks: b.peaks,
      waveformChannels: b.waveformChannels,
      waveformPoints: b.waveformPoints,
      volume: b.volume,
    };
    if (t.credit) out.credit = t.credit;
    // A listener hears the producer's notes too: the track's review notes and
    // the final mix's timed comments go to the listening page (and only there).
    const notes = t.comment.trim();
    if (notes) out.notes = notes;
    const marks = (b.timedComments ?? []).filter((c) => c.text.trim()).map((c) => ({ timeSec: c.timeSec, text: c.text }));
    if (marks.length > 0) out.timedComments = marks;
    const alt = t.alternate;
    if (alt && alt.bounce.sourcePath) {
      out.alternate = {
        label: alt.label,
        audioFileName: portableName(i, `${t.title} (${alt.label})`, alt.bounce.fileName),
        peaks: alt.bounce.peaks,
        waveformChannels: alt.bounce.waveformChannels,
        waveformPoints: alt.bounce.waveformPoints,
      };
    }
    return out;
  });
}

export function packageFiles(tracks: PreviewTrack[], portable: PortableTrack[]): PreviewFile[] {
  const files: PreviewFile[] = [];
  tracks.forEach((t, i) => {
    if (t.bounce.sourcePath) files.push({ sourcePath: t.bounce.sourcePath, outputName: portable[i].audioFileName });
  });
  tracks.forEach((t, i) => {
    const alt = portable[i].alternate;
    if (alt && t.alternate?.bounce.sourcePath) files.push({ sourcePath: t.alternate.bounce.sourcePath, outputName: alt.audioFileName });
  });
  return files;
}

export function coverAsset(dataUrl: string | null | undefined): CoverAsset | null {
  const m = /^data:image\/(webp|png|jpeg);base64,([A-Za-z0-9+/=\s]*)$/.exec(dataUrl ?? '');
  if (!m) return null;
  let binary: string;
  try {
    binary = atob(m[2].replace(/\s+/g, ''));
  } catch {
    return null;
  }
  const bytes = Array.from(binary, (c) => c.charCodeAt(0));
  return { fileName: `cover.${m[1] === 'jpeg' ? 'jpg' : m[1]}`, bytes };
}

export function packageSlug(name: string): string {
  const slug = name
    .normalize('NFKD')
    .replace(/[^\x00-\x7f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 72);
  return slug || 'track';
}

export function defaultPackageName(name: string): string {
  return `${packageSlug(name || 'new-release')}-preview`;
}

export function timeText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function commentsDocument(release: Release, tracks: PreviewTrack[]): string {
  const lines = [release.name.trim() || newReleaseName, release.artist.trim() || unknownArtist, release.releaseDate.trim(), ''];
  if (release.notes.trim()) lines.push('RELEASE NOTES', release.notes.trim(), '');
  lines.push('TRACK COMMENTS', '');
  tracks.forEach((t, i) => {
    lines.push(`${String(i + 1).padStart(2, '0')} - ${t.title}`);
    lines.push(`Exported mix: ${portableName(i, t.title, t.bounce.fileName)}`);
    lines.push(`Source mix: ${t.bounce.fileName}`);
    lines.push(`Track notes: ${t.comment.trim() || 'None'}`);
    const comments = (t.bounce.timedComments ?? []).filter((c) => c.text.trim()).sort((a, b) => a.timeSec - b.timeSec);
    if (comments.length === 0) lines.push('Timestamped comments: None');
    else {
      lines.push('Timestamped comments:');
      for (const c of comments) lines.push(`  [${timeText(c.timeSec)}] ${c.text.trim()}`);
    }
    lines.push('');
  });
  return `${lines.join('\r\n').trimEnd()}\r\n`;
}

export function reducePeaks(values: readonly number[], buckets: number = defaultPeakBuckets): number[] {
  const clean = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).map((v) => Math.min(1, Math.max(0, v)));
  const n = clean.length;
  let out = clean;
  if (n > buckets) {
    out = [];
    for (let k = 0; k < buckets; k++) {
      const from = Math.floor((k * n) / buckets);
      const to = Math.floor(((k + 1) * n) / buckets);
      let best = 0;
      for (let i = from; i < to; i++) best = Math.max(best, clean[i]);
      out.push(best);
    }
  }
  return out.map((v) => Math.round(v * 1000) / 1000);
}

export interface ManifestOptions {
  portable: PortableTrack[];
  coverAsset: string | null;
  senderLabel?: string | null;
  shareId: string;
  exportedAtMs: number;
}

export function buildManifest(releaseId: string, release: Release, tracks: PreviewTrack[], options: ManifestOptions): Record<string, unknown> {
  const sender = options.senderLabel?.trim();
  return {
    formatVersion: manifestFormatVersion,
    shareId: options.shareId,
    sourceProjectId: releaseId,
    sourceProducer: sender ? sender : null,
    exportedAtMs: options.exportedAtMs,
    name: release.name,
    artist: release.artist,
    releaseDate: release.releaseDate,
    notes: release.notes,
    releaseType: release.releaseType,
    coverAsset: options.coverAsset,
    tracks: tracks.map((t, i) => {
      // eslint-disable-next-line @typescript-eslint/no-unused-vars
      const { sourcePath, waveformChannels, waveformPoints, ...bounce } = t.bounce;
      return {
        sourceTrackId: t.trackId,
        title: t.title,
        comment: t.comment,
        audioAsset: `audio/${options.portable[i].audioFileName}`,
        sourceBounceId: t.bounce.id,
        bounce: { ...bounce, peaks: reducePeaks(t.bounce.peaks ?? [], manifestPeakLimit) },
      };
    }),
  };
}
