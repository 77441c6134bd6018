import './SignatureScreen.css';
import { isDesktopShell } from '../../bridge/bridge';
import { EmptyState } from '../../shared/EmptyState';
import { previewTexts } from '../../preview/previewTexts';
import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function SignatureScreen() {
  if (!isDesktopShell()) {
    return (
      <section className="signature" data-screen="signature">
        <EmptyState title={previewTexts.mostUsedTitle} description={previewTexts.mostUsedText} />
      </section>
    );
  }
  return <ScreenPlaceholder screen="signature" className="signature" />;
}
