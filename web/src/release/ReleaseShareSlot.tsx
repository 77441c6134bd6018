// The share link's panel in the release preview, fed from the release on
// screen; its tracks are worked out again only when the release changes, and
// a publish first fetches the stored waveforms the screen has not read.
import { useMemo } from 'react';
import { ReleaseSharePanel } from '../share/ReleaseSharePanel';
import { previewTracks, type PreviewTrack } from './exportContents';
import type { Release } from './records';
import type { SavedSession } from '../records';
import { releaseShareKit } from './shareKit';

export interface ReleaseShareSlotProps {
  release: Release;
  sharedBy: string;
  sessions?: readonly SavedSession[];
  completeTracks?: (tracks: PreviewTrack[]) => Promise<PreviewTrack[]>;
}

export function ReleaseShareSlot({ release, sharedBy, sessions, completeTracks }: ReleaseShareSlotProps) {
  const tracks = useMemo(() => previewTracks(release, sessions), [release, sessions]);
  const kit = useMemo(() => (completeTracks ? { ...releaseShareKit, completeTracks } : releaseShareKit), [completeTracks]);
  return <ReleaseSharePanel kit={kit} projectId={release.id} project={release} tracks={tracks} senderLabel={sharedBy} />;
}
