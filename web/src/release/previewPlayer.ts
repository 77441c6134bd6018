// Pure rules of the release preview's listening: where listening stopped
// (kept in local storage per release), which track comes next, how loud a
// mix plays under the listening volume, and which keys the preview takes.

export const resumeKeyPrefix = 'tarrow-preview-resume:';
export const resumeSaveEveryMs = 2_000;
export const readAheadSec = 20;
export const keySeekSec = 5;
export const mediaSeekSec = 10;

export interface ResumePoint {
  trackId: string;
  position: number;
}

export function resumeKey(releaseId: string): string {
  return resumeKeyPrefix + releaseId;
}

// Storage may be missing or refuse (a private window): reading gives nothing.
export function readResume(storage: Pick<Storage, 'getItem'> | null | undefined, releaseId: string): ResumePoint | null {
  let text: string | null = null;
  try {
    text = storage?.getItem(resumeKey(releaseId)) ?? null;
  } catch {
    return null;
  }
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<ResumePoint>;
    if (typeof value.trackId !== 'string' || typeof value.position !== 'number' || !Number.isFinite(value.position)) return null;
    return { trackId: value.trackId, position: Math.max(0, Math.min(1, value.position)) };
  } catch {
    return null;
  }
}

export function writeResume(storage: Pick<Storage, 'setItem' | 'removeItem'> | null | undefined, releaseId: string, point: ResumePoint | null): void {
  try {
    if (point) storage?.setItem(resumeKey(releaseId), JSON.stringify(point));
    else storage?.removeItem(resumeKey(releaseId));
  } catch {
    // Listening still works without a remembered place.
  }
}

// A place worth offering: somewhere inside a track, not its very start or end.
export function offersResume(point: ResumePoint | null, trackIds: readonly string[]): boolean {
  return point !== null && trackIds.includes(point.trackId) && point.position > 0 && point.position < 0.999;
}

// The neighbouring track in preview order, or null past either end.
export function neighbourTrack<T extends { trackId: string }>(tracks: readonly T[], trackId: string | null, delta: -1 | 1): T | null {
  const at = tracks.findIndex((t) => t.trackId === trackId);
  if (at < 0) return null;
  return tracks[at + delta] ?? null;
}

export interface ListeningVolume {
  level: number;
  muted: boolean;
}

// A mix plays at its own volume times the listening volume; muting silences it.
export function playbackGain(mixVolume: number, listening: ListeningVolume | null): number {
  const own = Number.isFinite(mixVolume) ? Math.max(0, Math.min(1, mixVolume)) : 1;
  if (!listening) return own;
  if (listening.muted) return 0;
  return own * Math.max(0, Math.min(1, listening.level));
}

export type PreviewKey = 'toggle' | 'back' | 'forward';

// Keys the preview answers, except where the producer is typing or working a
// control that owns those keys itself.
export function previewKeyAction(key: string, modifiers: { ctrl: boolean; alt: boolean; meta: boolean }, target: { tagName?: string; isContentEditable?: boolean; type?: string } | null): PreviewKey | null {
  if (modifiers.ctrl || modifiers.alt || modifiers.meta) return null;
  const tag = (target?.tagName ?? '').toUpperCase();
  if (target?.isContentEditable || tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return null;
  if (key === ' ' || key === 'Spacebar') return tag === 'BUTTON' || tag === 'A' ? null : 'toggle';
  // A waveform (a slider) seeks with the arrows on its own.
  if ((key === 'ArrowLeft' || key === 'ArrowRight') && tag !== 'CANVAS') return key === 'ArrowLeft' ? 'back' : 'forward';
  return null;
}
