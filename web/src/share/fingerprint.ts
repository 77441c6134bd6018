// Whether a published link still shows the release: the link keeps the
// fingerprint of what it published, and the panel compares it with the
// fingerprint of the release as it is now.
import type { AnyReleasePageKit, ListeningEntry, ShareRelease, ShareTrack } from './releaseKit';

// The listening copies' format: a change of it makes every link out of date.
export const listeningCopyFormat = 'mp3-320';

const offsetBasis = 0xcbf29ce484222325n;
const prime = 0x100000001b3n;
const mask = (1n << 64n) - 1n;

// FNV-1a over UTF-16 code units, so a text hashes the same as it did in the
// pages that published earlier links.
export function fnv1a64Hex(text: string): string {
  let hash = offsetBasis;
  for (let i = 0; i < text.length; i++) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * prime) & mask;
  }
  return hash.toString(16).padStart(16, '0');
}

const sampleAddress = 'https://example.invalid/sample';

function sampleEntry(n: number) {
  return {
    title: `Track ${n}`,
    durationSec: 60,
    audioFileName: `${n}.flac`,
    audioUrl: `${sampleAddress}/${n}.mp3`,
    peaks: [0.2, 0.6],
    volume: 0.8,
    notes: 'Note',
    timedComments: [{ timeSec: 5, text: 'Comment' }],
    credit: '1 session',
    alternate: { label: 'Version A', audioFileName: `${n}a.flac`, audioUrl: `${sampleAddress}/${n}a.mp3`, peaks: [0.3] },
  };
}

const templates = new WeakMap<AnyReleasePageKit['buildListeningPage'], string>();

// The listening page's template, reduced to a hash of what it makes of a
// fixed sample: a new page template makes every published link out of date.
export function templateFingerprint(kit: Pick<AnyReleasePageKit, 'buildListeningPage'>): string {
  const known = templates.get(kit.buildListeningPage);
  if (known !== undefined) return known;
  const release: ShareRelease = { name: 'Sample', artist: 'Artist', releaseDate: '2026-01-01', notes: 'Notes', releaseType: 'ep' };
  const entries: ListeningEntry[] = [sampleEntry(1), sampleEntry(2)];
  const value = fnv1a64Hex(kit.buildListeningPage(release, entries, `${sampleAddress}/cover.png`));
  templates.set(kit.buildListeningPage, value);
  return value;
}

export function shareFingerprint(
  kit: Pick<AnyReleasePageKit, 'buildListeningPage'>,
  release: ShareRelease,
  tracks: readonly ShareTrack[],
): string {
  const input = [
    listeningCopyFormat,
    templateFingerprint(kit),
    release.name.trim(),
    release.artist.trim(),
    release.releaseDate,
    release.notes.trim(),
    release.releaseType,
    release.coverImageDataUrl ?? '',
    tracks.map((t) => [
      t.trackId,
      t.title,
      t.comment,
      t.bounce.id,
      t.bounce.volume ?? 1,
      t.alternate?.bounce.id ?? null,
      t.credit ?? null,
      // The page shows the final mix's timed comments: a changed one is a changed page.
      (t.bounce.timedComments ?? []).filter((c) => c.text.trim()).map((c) => [c.timeSec, c.text.trim()]),
    ]),
  ];
  return fnv1a64Hex(JSON.stringify(input));
}
