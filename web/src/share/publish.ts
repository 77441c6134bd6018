// One publish of a release: check it, measure what the link will hold with
// stand-in addresses before anything is uploaded, let share_prepare make and
// upload the listening copies, then build the real page and manifest with the
// service's addresses and commit them.
import { shareFingerprint } from './fingerprint';
import { shareReadinessMessage } from './readiness';
import type { PreparedShare, ShareInvoke, ShareLink } from './records';
import type { AnyReleasePageKit, ListeningEntry, ShareManifestLike, ShareRelease, ShareTrack } from './releaseKit';
import { localShareError, shareSizeError } from './shareErrors';
import { shareServiceOrigin } from './settings';
import { shareTexts as t } from './texts';

export const playerPageLimit = 1_048_576;
export const releaseDescriptionLimit = 262_144;
export const manifestPeaks = 500;

export const placeholderMediaUrl = (origin: string = shareServiceOrigin) => `${origin}/m/stream/${'0'.repeat(64)}.mp3`;
export const placeholderShareId = '0'.repeat(22);

const encoder = new TextEncoder();
export const utf8Size = (text: string) => encoder.encode(text).length;

// The manifest as a link carries it: the waveform stays on the page, each
// mix keeps at most 500 peaks.
export function trimShareManifest<M extends ShareManifestLike>(kit: Pick<AnyReleasePageKit, 'reducePeaks'>, manifest: M): M {
  return {
    ...manifest,
    tracks: manifest.tracks.map((track) => {
      const { waveformChannels: _channels, waveformPoints: _points, ...bounce } = track.bounce;
      return { ...track, bounce: { ...bounce, peaks: kit.reducePeaks(track.bounce.peaks ?? [], manifestPeaks) } };
    }),
  };
}

export interface PublishRequest<R extends ShareRelease, T extends ShareTrack> {
  projectId: string;
  project: R;
  tracks: T[];
  senderLabel: string;
  onPublishing?: () => void;
  now?: () => number;
}

export async function publishRelease<R extends ShareRelease, T extends ShareTrack>(
  invoke: ShareInvoke,
  kit: AnyReleasePageKit,
  request: PublishRequest<R, T>,
): Promise<ShareLink> {
  const { projectId, project, senderLabel } = request;
  const now = request.now ?? (() => Date.now());

  const problem = shareReadinessMessage(project, request.tracks);
  if (problem) throw localShareError(problem);
  const tracks = kit.completeTracks ? await kit.completeTracks(request.tracks) : request.tracks;

  const entries: ListeningEntry[] = kit.listeningTrackEntries(tracks);
  const cover = kit.coverAssetFromDataUrl(project.coverImageDataUrl ?? null);
  const manifestFor = (shareId: string) =>
    trimShareManifest(
      kit,
      kit.buildShareManifest(projectId, project, tracks, {
        entries,
        coverAsset: cover?.fileName ?? null,
        sourceProducer: senderLabel,
        shareId,
        exportedAtMs: now(),
      }),
    );

  const stand = placeholderMediaUrl();
  const measured = entries.map((e) => ({
    ...e,
    audioUrl: stand,
    ...(e.alternate ? { alternate: { ...e.alternate, audioUrl: stand } } : {}),
  }));
  const pageSize = utf8Size(kit.buildListeningPage(project, measured, cover ? stand : null));
  if (pageSize > playerPageLimit) throw shareSizeError(t.playerPage, pageSize, playerPageLimit);
  const manifestSize = utf8Size(JSON.stringify(manifestFor(placeholderShareId)));
  if (manifestSize > releaseDescriptionLimit) throw shareSizeError(t.releaseDescription, manifestSize, releaseDescriptionLimit);

  const prepared = await invoke<PreparedShare>('share_prepare', {
    projectId,
    cover: cover ? { fileName: cover.fileName, bytes: cover.bytes } : null,
    files: kit.shareUploadFiles(tracks, entries),
  });

  const addresses = new Map(prepared.audio.map((a) => [a.entryName, a.mediaUrl]));
  const addressed = entries.map((entry) => {
    const url = addresses.get(`audio/${entry.audioFileName}`);
    if (url === undefined) throw localShareError(t.notUploaded(entry.title));
    const { alternate, ...rest } = entry;
    const alternateUrl = alternate ? addresses.get(`audio/${alternate.audioFileName}`) : undefined;
    return alternate && alternateUrl !== undefined
      ? { ...rest, audioUrl: url, alternate: { ...alternate, audioUrl: alternateUrl } }
      : { ...rest, audioUrl: url };
  });
  const html = kit.buildListeningPage(project, addressed, prepared.coverUrl ?? null);
  const manifest = JSON.stringify(manifestFor(prepared.shareId));

  request.onPublishing?.();
  return invoke<ShareLink>('share_commit', { projectId, html, manifest, fingerprint: shareFingerprint(kit, project, tracks) });
}
