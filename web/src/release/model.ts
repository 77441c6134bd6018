// The Organizer's release model: ids the page makes, how any stored or
// received object becomes a release (or is refused), the storage form, the
// display rules and the naming rule for singles.
import type { LinkedSet, Mix, Release, ReleaseType, TimedComment, Track } from './records';

export const newReleaseName = 'New release';
export const untitledTrack = 'Untitled track';

function randomBase36(count: number, random: () => number = Math.random): string {
  let out = '';
  for (let i = 0; i < count; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

export const newIds = {
  release: (now: number) => `org-${now}`,
  track: (now: number) => `track-${now.toString(36)}-${randomBase36(6)}`,
  linkedSet: (now: number) => `als-${now.toString(36)}-${randomBase36(6)}`,
  mix: (now: number) => `exp-${now.toString(36)}-0-${randomBase36(5)}`,
  comment: (now: number) => `comment-${now.toString(36)}-${randomBase36(5)}`,
};

const isText = (v: unknown): v is string => typeof v === 'string';
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp01 = (v: unknown) => (finite(v) ? Math.min(1, Math.max(0, v)) : 1);

export function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

const trailingExtension = /\.(als|wav|aif|aiff|mp3|flac|m4a|ogg)$/i;
export function titleFromFileName(name: string): string {
  return name.replace(trailingExtension, '');
}

function readLinkedSet(v: unknown, now: number): LinkedSet | null {
  if (!isObject(v) || !isText(v.path)) return null;
  return { id: isText(v.id) ? v.id : newIds.linkedSet(now), path: v.path, name: isText(v.name) ? v.name : lastPathComponent(v.path) };
}

function readMix(v: Record<string, unknown>): Mix {
  const mix = { ...v } as unknown as Mix;
  mix.volume = clamp01(v.volume);
  if (!Array.isArray(mix.timedComments)) mix.timedComments = [];
  if (!Array.isArray(mix.peaks)) mix.peaks = [];
  return mix;
}

function readTrack(v: Record<string, unknown>, now: number): Track {
  const list = Array.isArray(v.bounces) ? v.bounces : isObject(v.bounce) ? [v.bounce] : [];
  const bounces = list.filter(isObject).map(readMix);
  const final = isText(v.finalBounceId) && bounces.some((b) => b.id === v.finalBounceId) ? v.finalBounceId : bounces[0]?.id ?? null;
  const track: Track = {
    id: isText(v.id) ? v.id : newIds.track(now),
    title: isText(v.title) ? v.title : '',
    comment: isText(v.comment) ? v.comment : '',
    includeInExport: v.includeInExport !== false,
    alsFile: readLinkedSet(v.alsFile, now),
    bounces,
    finalBounceId: final,
  };
  if (isText(v.sourceTrackId)) track.sourceTrackId = v.sourceTrackId;
  if (isText(v.shareAlternateBounceId)) track.shareAlternateBounceId = v.shareAlternateBounceId;
  return track;
}

function legacyTracks(v: Record<string, unknown>, now: number): Track[] {
  const sets = Array.isArray(v.alsFiles)
    ? v.alsFiles
    : isText(v.alsPath)
      ? [{ path: v.alsPath, name: v.alsName }]
      : [];
  const exports = Array.isArray(v.exports) ? v.exports : [];
  const count = Math.max(sets.length, exports.length);
  const tracks: Track[] = [];
  for (let n = 0; n < count; n++) {
    const mix = isObject(exports[n]) ? readMix(exports[n] as Record<string, unknown>) : null;
    tracks.push({
      id: newIds.track(now),
      title: '',
      comment: '',
      includeInExport: true,
      alsFile: readLinkedSet(sets[n], now),
      bounces: mix ? [mix] : [],
      finalBounceId: mix?.id ?? null,
    });
  }
  return tracks;
}

export function normalizeProject(value: unknown, now: number = Date.now()): Release | null {
  if (!isObject(value) || !isText(value.id) || !isText(value.name)) return null;
  const tracks = Array.isArray(value.tracks)
    ? value.tracks.filter(isObject).map((t) => readTrack(t, now))
    : legacyTracks(value, now);
  const type = value.releaseType;
  const release: Release = {
    id: value.id,
    name: value.name,
    artist: isText(value.artist) ? value.artist : '',
    releaseDate: isText(value.releaseDate) ? value.releaseDate : '',
    notes: isText(value.notes) ? value.notes : '',
    releaseType: type === 'ep' || type === 'single' || type === 'album' ? (type as ReleaseType) : 'album',
    coverImageDataUrl: isText(value.coverImageDataUrl) && value.coverImageDataUrl.startsWith('data:image/') ? value.coverImageDataUrl : null,
    tracks,
    created_at_ms: finite(value.created_at_ms) ? value.created_at_ms : now,
    updated_at_ms: finite(value.updated_at_ms) ? value.updated_at_ms : now,
    origin: isText(value.origin) ? value.origin : 'native',
    sourceProducer: isText(value.sourceProducer) ? value.sourceProducer : null,
    shareShowTime: value.shareShowTime === true,
  };
  if (isText(value.shareId)) release.shareId = value.shareId;
  if ('originManifest' in value && value.originManifest !== undefined) release.originManifest = value.originManifest;
  return release;
}

// Never a non-finite number: JSON cannot carry one, and the library would
// refuse the whole release because of it. A peak that is not a number stands
// at full scale, as the measurement takes such a sample.
function finiteOnly(mix: Mix): Mix {
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(mix)) {
    if (typeof v === 'number' && !Number.isFinite(v)) continue;
    out[key] = v;
  }
  if (Array.isArray(mix.peaks)) out.peaks = mix.peaks.map((v) => (Number.isFinite(v) ? v : 1));
  return out as unknown as Mix;
}

export function projectForStorage(release: Release, withWaveform: (mixId: string) => boolean = () => true): Release {
  return {
    id: release.id,
    name: release.name,
    artist: release.artist,
    releaseDate: release.releaseDate,
    notes: release.notes,
    releaseType: release.releaseType,
    coverImageDataUrl: release.coverImageDataUrl,
    tracks: release.tracks.map((t) => ({
      id: t.id,
      title: t.title,
      comment: t.comment,
      includeInExport: t.includeInExport,
      alsFile: t.alsFile,
      finalBounceId: t.finalBounceId,
      ...(t.sourceTrackId !== undefined ? { sourceTrackId: t.sourceTrackId } : {}),
      ...(t.shareAlternateBounceId !== undefined ? { shareAlternateBounceId: t.shareAlternateBounceId } : {}),
      bounces: t.bounces.map((b) => {
        const mix = finiteOnly({ ...b, volume: clamp01(b.volume), timedComments: b.timedComments ?? [], ownsAudioFile: b.ownsAudioFile ?? false });
        if (!withWaveform(b.id)) delete mix.waveformChannels;
        return mix;
      }),
    })),
    created_at_ms: release.created_at_ms,
    updated_at_ms: release.updated_at_ms,
    origin: release.origin ?? 'native',
    sourceProducer: release.sourceProducer ?? null,
    ...(release.shareId !== undefined ? { shareId: release.shareId } : {}),
    ...(release.originManifest !== undefined ? { originManifest: release.originManifest } : {}),
    shareShowTime: release.shareShowTime ?? false,
  };
}

export function finalMix(track: Track): Mix | null {
  return track.bounces.find((b) => b.id === track.finalBounceId) ?? null;
}

function fallbackName(release: Release): string | null {
  for (const t of release.tracks) {
    const mix = finalMix(t) ?? t.bounces[0];
    if (mix) return mix.fileName.replace(/\.[^.]*$/, '');
  }
  return null;
}

export function displayName(release: Release): string {
  return release.name.trim() || fallbackName(release) || newReleaseName;
}

export function versionLabel(position: number): string {
  return position < 26 ? String.fromCharCode(65 + position) : String(position + 1);
}

export const kindLabels: Record<ReleaseType, string> = { album: 'Album', ep: 'EP', single: 'Single' };

export function isFreshProject(r: Release): boolean {
  return (
    r.origin !== 'imported' &&
    !r.name.trim() && !r.artist.trim() && !r.releaseDate.trim() && !r.notes.trim() &&
    !r.coverImageDataUrl &&
    r.tracks.length <= 1 &&
    r.tracks.every((t) => !t.title.trim() && !t.comment.trim() && !t.alsFile && t.bounces.length === 0)
  );
}

export function applySinglesNaming(next: Release, previous: Release | null): Release {
  let name = next.name;
  let tracks = next.tracks;
  const first = tracks[0];
  const prevFirst = previous?.tracks[0];
  if (next.releaseType === 'single' && first && previous && first.title !== (prevFirst?.title ?? '') && name === previous.name && first.title.trim()) {
    name = first.title;
  }
  if (!name.trim() && (!previous || previous.name === next.name)) {
    const fallback = fallbackName(next);
    if (fallback) name = fallback;
  }
  if (
    next.releaseType === 'single' && tracks.length > 0 && name.trim() && name !== tracks[0].title &&
    (!tracks[0].title.trim() || name !== previous?.name || previous?.releaseType !== 'single')
  ) {
    tracks = [{ ...tracks[0], title: name }, ...tracks.slice(1)];
  }
  if (name === next.name && tracks === next.tracks) return next;
  return { ...next, name, tracks };
}

// The stamp an edit gives: never the same twice, even within a millisecond.
export function editedStamp(previous: number, now: number): number {
  return Math.max(now, previous + 1);
}

export function emptyTrack(now: number): Track {
  return { id: newIds.track(now), title: '', comment: '', includeInExport: true, alsFile: null, bounces: [], finalBounceId: null };
}

export function newRelease(now: number): Release {
  return {
    id: newIds.release(now),
    name: '',
    artist: '',
    releaseDate: '',
    notes: '',
    releaseType: 'album',
    coverImageDataUrl: null,
    tracks: [emptyTrack(now)],
    created_at_ms: now,
    updated_at_ms: now,
    origin: 'native',
    sourceProducer: null,
    shareShowTime: false,
  };
}

export function countText(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function removeComment(mix: Mix, id: string): Mix {
  return { ...mix, timedComments: mix.timedComments.filter((c: TimedComment) => c.id !== id) };
}
