// The share link's panel in the release preview, fed from the release on
// screen; its tracks are worked out again only when the release changes, and
// a publish first fetches the stored waveforms the screen has not read.
import { useMemo } from 'react';
import { ReleaseSharePanel } from '../share/ReleaseSharePanel';
import { previewTracks, type PreviewTrack } from './exportContents';
import type { Release } from './records';
import type { SavedSession } from '../records';
import { organizerShareKit } from './shareKit';

export interface OrganizerSharePanelProps {
  release: Release;
  sharedBy: string;
  sessions?: readonly SavedSession[];
  completeTracks?: (tracks: PreviewTrack[]) => Promise<PreviewTrack[]>;
}

export function OrganizerSharePanel({ release, sharedBy, sessions, completeTracks }: OrganizerSharePanelProps) {
  const tracks = useMemo(() => previewTracks(release, sessions), [release, sessions]);
  const kit = useMemo(() => (completeTracks ? { ...organizerShareKit, completeTracks } : organizerShareKit), [completeTracks]);
  return <ReleaseSharePanel kit={kit} projectId={release.id} project={release} tracks={tracks} senderLabel={sharedBy} />;
}
