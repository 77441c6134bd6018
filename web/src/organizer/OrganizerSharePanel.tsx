// The share link's panel in the release preview, fed from the release on
// screen; its tracks are worked out again only when the release changes.
import { useMemo } from 'react';
import { ReleaseSharePanel } from '../share/ReleaseSharePanel';
import { previewTracks } from './exportContents';
import type { Release } from './records';
import { organizerShareKit } from './shareKit';

export function OrganizerSharePanel({ release, sharedBy }: { release: Release; sharedBy: string }) {
  const tracks = useMemo(() => previewTracks(release), [release]);
  return <ReleaseSharePanel kit={organizerShareKit} projectId={release.id} project={release} tracks={tracks} senderLabel={sharedBy} />;
}
