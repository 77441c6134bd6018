import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function ProjectOrganizerScreen() {
  return <ScreenPlaceholder screen="organizer" />;
}
