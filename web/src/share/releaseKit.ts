// What the share flow needs of the release organizer. The organizer owns the
// listening page, the track list and the manifest; the flow only calls them,
// so it takes them as one kit that the release screen hands over. The types
// here name only the fields the flow reads, and the organizer's own records
// fit them as they are.
import type { ShareCoverAsset, ShareUploadFile } from './records';

export interface ShareRelease {
  name: string;
  artist: string;
  releaseDate: string;
  notes: string;
  releaseType: string;
  coverImageDataUrl?: string | null;
}

export interface ShareMix {
  id: string;
  sourcePath?: string | null;
  volume?: number | null;
  // Shown on the listening page beside the mix's waveform.
  timedComments?: readonly { timeSec: number; text: string }[] | null;
}

// One shareable track of a release, as the organizer's shareTrackList gives it.
export interface ShareTrack<M extends ShareMix = ShareMix> {
  trackId: string;
  title: string;
  comment: string;
  bounce: M;
  alternate?: { bounce: M; label: string } | null;
  credit?: string | null;
}

// One track of the listening page; the flow sets the audio addresses.
export interface ListeningEntry {
  title: string;
  audioFileName: string;
  audioUrl?: string;
  alternate?: ListeningAlternate | null;
}

export interface ListeningAlternate {
  label: string;
  audioFileName: string;
  audioUrl?: string;
}

export interface ManifestOptions<E> {
  entries: E[];
  coverAsset: string | null;
  sourceProducer: string;
  shareId: string;
  exportedAtMs: number;
}

export interface ManifestTrack {
  bounce: { peaks?: number[] | null; waveformChannels?: unknown; waveformPoints?: unknown } & Record<string, unknown>;
}

export interface ShareManifestLike {
  tracks: ManifestTrack[];
}

export interface ReleasePageKit<R extends ShareRelease, T extends ShareTrack, E extends ListeningEntry> {
  listeningTrackEntries(tracks: T[]): E[];
  coverAssetFromDataUrl(dataUrl: string | null | undefined): ShareCoverAsset | null;
  shareUploadFiles(tracks: T[], entries: E[]): ShareUploadFile[];
  buildShareManifest(projectId: string, release: R, tracks: T[], options: ManifestOptions<E>): ShareManifestLike;
  reducePeaks(peaks: number[], max: number): number[];
  buildListeningPage(release: R, entries: E[], coverUrl?: string | null): string;
  // Fills in what the tracks on screen leave out (a stored mix's fine
  // waveform) before the page and the manifest are built from them.
  completeTracks?(tracks: T[]): Promise<T[]>;
}

// Any kit, as the flow's functions take it.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyReleasePageKit = ReleasePageKit<any, any, any>;
