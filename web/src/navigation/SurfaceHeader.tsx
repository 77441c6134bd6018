// Surface headers that the producer can put away for good.
import { useState, type ReactNode } from 'react';
import { readStorage, writeStorage } from '../shared/storage';
import { HelpLink } from './HelpLink';
import type { HelpTopic } from '../shared/help';
import { sharedTexts } from '../shared/texts';

export const headerDismissPrefix = 'tarrow-studio.header-dismissed.';

export interface SurfaceHeaderProps {
  eyebrow?: ReactNode;
  title: ReactNode;
  titleTooltip?: string;
  context?: ReactNode;
  actions?: ReactNode;
  controls?: ReactNode;
  status?: ReactNode;
  dismissKey?: string;
  helpTopic?: HelpTopic;
  className?: string;
}

export function SurfaceHeader(props: SurfaceHeaderProps) {
  const { eyebrow, title, titleTooltip, context, actions, controls, status, dismissKey, helpTopic, className } = props;
  const [putAway, setPutAway] = useState(() => (dismissKey ? readStorage(headerDismissPrefix + dismissKey) === '1' : false));

  const putItAway = () => {
    setPutAway(true);
    if (dismissKey) writeStorage(headerDismissPrefix + dismissKey, '1');
  };

  const classes = ['surface-header', className, putAway ? 'is-dismissed' : ''];
  if (putAway && !actions && !controls && !status && !helpTopic) {
    return (
      <header className={[...classes, 'is-empty'].filter(Boolean).join(' ')}>
        <h1 className="sr-only">{title}</h1>
      </header>
    );
  }
  const titleOnly = putAway || (!eyebrow && !context);
  const showGotIt = dismissKey !== undefined && !putAway;
  return (
    <header className={[...classes, titleOnly ? 'is-title-only' : ''].filter(Boolean).join(' ')}>
      <div className="surface-header__identity">
        {!putAway && eyebrow && <p className="surface-header__eyebrow">{eyebrow}</p>}
        <h1 className="surface-header__title" title={titleTooltip}>{title}</h1>
        {!putAway && context && <div className="surface-header__context">{context}</div>}
      </div>
      {(actions || helpTopic || showGotIt) && (
        <div className="surface-header__actions">
          {actions}
          {helpTopic && <HelpLink topic={helpTopic} />}
          {showGotIt && (
            <button type="button" className="surface-header__dismiss" onClick={putItAway}>
              {sharedTexts.gotIt}
            </button>
          )}
        </div>
      )}
      {controls && <div className="surface-header__controls">{controls}</div>}
      {status && <div className="surface-header__status">{status}</div>}
    </header>
  );
}
