// The Organizer as the frame loads it. During the tour it runs on the tour's
// sample release, which lives in page memory only.
import { useMemo } from 'react';
import { ReleaseView } from './ReleaseView';
import type { Repository } from './records';
import type { SavedSession } from '../records';
import type { SampleRelease } from '../tour/sampleRelease';
import { ReleaseShareSlot } from './ReleaseShareSlot';

export interface ReleaseScreenProps {
  showNowPlaying?: boolean;
  sessions?: unknown[];
  onOpenOrganizer?: () => void;
  sample?: () => SampleRelease;
}

export default function ReleaseScreen({ sample, sessions }: ReleaseScreenProps) {
  const tour = useMemo(() => sample?.(), [sample]);
  return tour ? (
    <ReleaseView repository={tour.repository as unknown as Repository} sampleAudio={tour.audio} sample />
  ) : (
    <ReleaseView
      sessions={sessions as SavedSession[] | undefined}
      shareSlot={(release, sharedBy, completeTracks) => (
        <ReleaseShareSlot release={release} sharedBy={sharedBy} sessions={sessions as SavedSession[] | undefined} completeTracks={completeTracks} />
      )}
    />
  );
}
