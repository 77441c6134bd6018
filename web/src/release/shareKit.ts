// The release functions the share flow takes from the Organizer: the
// listening page, the portable tracks, the files, the cover and the manifest.
import type { ReleasePageKit } from '../share/releaseKit';
import { buildManifest, coverAsset, packageFiles, portableTracks, reducePeaks, type PortableTrack, type PreviewTrack } from './exportContents';
import { buildListeningPage } from './listeningPage';
import type { Release } from './records';

export const releaseShareKit: ReleasePageKit<Release, PreviewTrack, PortableTrack> = {
  listeningTrackEntries: portableTracks,
  coverAssetFromDataUrl: coverAsset,
  shareUploadFiles: packageFiles,
  buildShareManifest: (projectId, release, tracks, options) =>
    buildManifest(projectId, release, tracks, {
      portable: options.entries,
      coverAsset: options.coverAsset,
      senderLabel: options.sourceProducer,
      shareId: options.shareId,
      exportedAtMs: options.exportedAtMs,
    }) as unknown as ReturnType<ReleasePageKit<Release, PreviewTrack, PortableTrack>['buildShareManifest']>,
  reducePeaks,
  buildListeningPage: (release, entries, coverUrl) => buildListeningPage(release, entries, coverUrl ?? null),
};
