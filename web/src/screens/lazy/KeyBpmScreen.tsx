import './KeyBpmScreen.css';
import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function KeyBpmScreen() {
  return <ScreenPlaceholder screen="keybpm" className="keybpm-screen" />;
}
