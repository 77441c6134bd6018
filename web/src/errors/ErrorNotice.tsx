// The inline failure block every screen uses. It records what it shows, so the
// problem report holds what the user saw.
import { useEffect, useState, type ReactNode } from 'react';
import { Button } from '../shared/Button';
import { asFailure, type FailureLike } from './failure';
import { useErrorContext } from './ErrorContext';
import { problemLog } from './problemLog';
import { errorTexts } from './texts';
import { copyText } from '../shared/clipboard';

export interface ErrorNoticeProps {
  failure: FailureLike;
  action?: ReactNode;
  onDismiss?: () => void;
  className?: string;
}

export function ErrorNotice({ failure, action, onDismiss, className }: ErrorNoticeProps) {
  const f = asFailure(failure);
  const context = useErrorContext();
  const scope = context?.scope ?? errorTexts.unscoped;
  const [problemId, setProblemId] = useState<string | null>(null);
  const [copyState, setCopyState] = useState<'idle' | 'copied' | 'failed'>('idle');

  useEffect(() => {
    setProblemId(problemLog.record(scope, f.title, f.detail));
  }, [scope, f.title, f.detail]);

  const explanation = [f.cause, f.recovery].filter(Boolean).join(' ');
  const canReport = context !== null && problemId !== null;
  const showActions = action !== undefined || onDismiss !== undefined || canReport;

  const copy = async () => {
    setCopyState((await copyText(f.detail ?? '')) ? 'copied' : 'failed');
  };

  return (
    <div role="alert" className={['ui-error-notice', className].filter(Boolean).join(' ')}>
      <span className="ui-error-notice__icon" aria-hidden="true">!</span>
      <div className="ui-error-notice__body">
        <strong className="ui-error-notice__title">{f.title}</strong>
        {explanation && <p className="ui-error-notice__text">{explanation}</p>}
        {f.code && <p className="ui-error-notice__code">{errorTexts.codePrefix + f.code}</p>}
        {f.detail && (
          <details className="ui-error-notice__details">
            <summary>{errorTexts.technicalDetails}</summary>
            <pre><code>{f.detail}</code></pre>
            <Button onClick={copy}>{errorTexts.copyDetails}</Button>
            {copyState !== 'idle' && (
              <p role="status" className="ui-error-notice__copy-status">
                {copyState === 'copied' ? errorTexts.copied : errorTexts.copyFailed}
              </p>
            )}
          </details>
        )}
        {showActions && (
          <div className="ui-error-notice__actions">
            {action}
            {canReport && (
              <Button onClick={() => context.openReport(problemId)}>{errorTexts.reportThis}</Button>
            )}
            {onDismiss && <Button onClick={onDismiss}>{errorTexts.dismiss}</Button>}
          </div>
        )}
      </div>
    </div>
  );
}
