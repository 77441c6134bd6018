import type { ShareRelease, ShareTrack } from './releaseKit';
import { shareTexts as t } from './texts';

// Why the release cannot be shared yet, or null. Only final mixes count: an
// alternate that is not located just stays off the page.
export function shareReadinessMessage(release: ShareRelease, tracks: readonly ShareTrack[]): string | null {
  if (tracks.length === 0) return t.noTracks;
  const unlocated = tracks.filter((track) => !track.bounce.sourcePath).length;
  if (unlocated > 0) return t.unlocated(unlocated);
  const noName = release.name.trim() === '';
  const noArtist = release.artist.trim() === '';
  if (noName && noArtist) return t.missingBoth;
  if (noName) return t.missingName;
  if (noArtist) return t.missingArtist;
  return null;
}

// The same reason as it reads under a link that is already published.
export function updateReadinessMessage(message: string): string {
  return message.endsWith(t.beforeSharing) ? message.slice(0, -t.beforeSharing.length) + t.beforeUpdating : message;
}
