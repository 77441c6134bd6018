import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function NotesScreen() {
  return <ScreenPlaceholder screen="notes" />;
}
