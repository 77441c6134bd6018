// What the release preview mounts in its share slot: the panel with its state,
// for the release on screen. Pass projectId only while the preview is open.
import type { AnyReleasePageKit, ShareRelease, ShareTrack } from './releaseKit';
import { ShareLinkPanel } from './ShareLinkPanel';
import { useShareLink } from './useShareLink';

export interface ReleaseSharePanelProps {
  kit: AnyReleasePageKit;
  projectId: string | null;
  project: ShareRelease | null;
  tracks: ShareTrack[];
  senderLabel: string;
}

export function ReleaseSharePanel({ kit, projectId, project, tracks, senderLabel }: ReleaseSharePanelProps) {
  const state = useShareLink(kit, projectId, project, tracks, senderLabel);
  return <ShareLinkPanel state={state} />;
}
