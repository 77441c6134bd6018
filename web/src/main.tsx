// Page start: restore problems carried over a restart, give clicked controls
// the focus, then draw the page inside its error boundary.
import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/500.css';
import '@fontsource/ibm-plex-sans/600.css';
import './styles/fonts-mono.css';
import './styles/main.css';
import { createRoot } from 'react-dom/client';
import { problemLog } from './errors/problemLog';
import { ScreenErrorBoundary } from './errors/ScreenErrorBoundary';
import { LanguageProvider } from './i18n/LanguageProvider';
import { PageRoot } from './frame/PageRoot';
import { RestartGuard } from './frame/RestartGuard';
import { installFocusOnClick } from './shared/focusOnClick';
import { PathDialogHost } from './bridge/PathDialog';

problemLog.restore();
installFocusOnClick();

const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(
    <ScreenErrorBoundary>
      <LanguageProvider>
        <RestartGuard>
          <PageRoot />
        </RestartGuard>
        <PathDialogHost />
      </LanguageProvider>
    </ScreenErrorBoundary>,
  );
}
