import type { ReactNode } from 'react';
import { Spinner } from './Spinner';

export type StatusTone = 'loading' | 'retrying' | 'error' | 'stale' | 'recovered' | 'offline' | string;

function ToneIcon({ tone }: { tone: StatusTone }) {
  if (tone === 'loading' || tone === 'retrying') return <Spinner className="px-status__icon" />;
  const mark = tone === 'recovered' ? '✓' : tone === 'offline' ? '•' : '!';
  return <span className="px-status__icon" aria-hidden="true">{mark}</span>;
}

export function StatusNotice({ tone, title, text, action }: { tone: StatusTone; title: string; text?: ReactNode; action?: ReactNode }) {
  return (
    <div role={tone === 'error' ? 'alert' : 'status'} className={`px-status px-status--${tone}`}>
      <ToneIcon tone={tone} />
      <div className="px-status__copy">
        <strong className="px-status__title">{title}</strong>
        {text !== undefined && <p className="px-status__text">{text}</p>}
      </div>
      {action}
    </div>
  );
}
