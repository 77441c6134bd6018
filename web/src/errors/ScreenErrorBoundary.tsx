// The one boundary around the whole page: a page that fails to draw is
// replaced by a restart card; the native side and the library are untouched.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { normaliseDetail, problemLog } from './problemLog';
import { errorTexts } from './texts';
import { copyText } from '../shared/clipboard';

interface State {
  error: unknown;
  failed: boolean;
  copied: boolean;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

export function boundaryCopyText(error: unknown, now: Date): string {
  const stack = error instanceof Error && error.stack ? error.stack : errorTexts.noStack;
  return [errorTexts.copyHeader, `Time: ${now.toISOString()}`, `Message: ${errorMessage(error)}`, '', stack].join('\n');
}

export class ScreenErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false, copied: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const detail = `${normaliseDetail(error) ?? String(error)}\n${info.componentStack ?? ''}`.trim();
    problemLog.record('Tarrow', errorTexts.boundaryMessage, detail);
  }

  private copy = async () => {
    if (await copyText(boundaryCopyText(this.state.error, new Date()))) this.setState({ copied: true });
  };

  private restart = () => {
    problemLog.carry();
    window.location.reload();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    const message = errorMessage(this.state.error) || errorTexts.boundaryUnknown;
    return (
      <section role="alert" aria-labelledby="app-error-boundary-heading" className="app-error-boundary">
        <div className="app-error-boundary__card">
        <p className="app-error-boundary__eyebrow">{errorTexts.boundaryEyebrow}</p>
        <h1 id="app-error-boundary-heading">{errorTexts.boundaryHeading}</h1>
        <p>{errorTexts.boundaryText}</p>
        <pre className="app-error-boundary__detail">{message}</pre>
        <div className="app-error-boundary__actions">
          <button type="button" className="ui-button ui-button--secondary" onClick={this.copy}>
            {this.state.copied ? errorTexts.errorDetailsCopied : errorTexts.copyErrorDetails}
          </button>
          <button type="button" className="ui-button ui-button--primary" onClick={this.restart}>
            {errorTexts.restart}
          </button>
        </div>
        {!this.state.copied && <p className="app-error-boundary__hint">{errorTexts.screenshotHint}</p>}
        </div>
      </section>
    );
  }
}
