// The Organizer as the frame loads it. During the tour it runs on the tour's
// sample release, which lives in page memory only.
import { useMemo } from 'react';
import { OrganizerScreen } from '../../organizer/OrganizerScreen';
import type { Repository } from '../../organizer/records';
import type { SavedSession } from '../../records';
import type { SampleRelease } from '../../tour/sampleRelease';
import { OrganizerSharePanel } from '../../organizer/OrganizerSharePanel';

export interface ProjectOrganizerScreenProps {
  showNowPlaying?: boolean;
  sessions?: unknown[];
  onOpenOrganizer?: () => void;
  sample?: () => SampleRelease;
}

export default function ProjectOrganizerScreen({ sample, sessions }: ProjectOrganizerScreenProps) {
  const tour = useMemo(() => sample?.(), [sample]);
  return tour ? (
    <OrganizerScreen repository={tour.repository as unknown as Repository} sampleAudio={tour.audio} sample />
  ) : (
    <OrganizerScreen
      sessions={sessions as SavedSession[] | undefined}
      shareSlot={(release, sharedBy, completeTracks) => (
        <OrganizerSharePanel release={release} sharedBy={sharedBy} sessions={sessions as SavedSession[] | undefined} completeTracks={completeTracks} />
      )}
    />
  );
}
