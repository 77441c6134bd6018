// The project switcher: a dialog that finds a project by name among the
// recent ones or all, and opens it on the calling screen.
import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { ProjectSummary } from '../records';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { formatShortDate } from '../shared/format';
import { switcherRows, type SwitcherTab } from './switcherModel';
import { changelogActionTexts as a } from './texts';

export function ProjectSwitcher(props: {
  projects: readonly ProjectSummary[];
  currentId: string | null;
  destination: string;
  onPick: (projectId: string) => void;
  onOpenLibrary: () => void;
  onClose: () => void;
}) {
  const titleId = useId();
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState<SwitcherTab>('recent');
  const rows = switcherRows(props.projects, query, tab);

  // The page behind stays where it is while the dialog is open.
  useEffect(() => {
    const body = document.body;
    const before = body.style.overflow;
    body.style.overflow = 'hidden';
    return () => {
      body.style.overflow = before;
    };
  }, []);

  return createPortal(
    <ModalDialog labelledBy={titleId} onClose={props.onClose} className="changelog-switcher" initialFocus={field} backgroundSelector="#root">
      <div className="changelog-switcher__head">
        <div>
          <p className="changelog-eyebrow">{a.switcherEyebrow}</p>
          <h2 id={titleId}>{a.switchProject}</h2>
        </div>
        <Button aria-label={a.closeSwitcher} onClick={props.onClose}>
          ×
        </Button>
      </div>
      <p>{a.switcherHelp(props.destination)}</p>
      <input ref={field} className="ui-field" aria-label={a.searchProjectsLabel} placeholder={a.searchProjects} value={query} onChange={(e) => setQuery(e.target.value)} />
      {query.trim() === '' && (
        <div className="changelog-switcher__tabs" role="group" aria-label="Which projects">
          <Button aria-pressed={tab === 'recent'} onClick={() => setTab('recent')}>
            {a.recent}
          </Button>
          <Button aria-pressed={tab === 'all'} onClick={() => setTab('all')}>
            {a.allProjects}
          </Button>
        </div>
      )}
      {rows.length === 0 ? (
        <p className="changelog-switcher__none">{a.noProjectMatch(query.trim())}</p>
      ) : (
        <ul className="changelog-switcher__list">
          {rows.map((r) => {
            const current = r.id === props.currentId;
            return (
              <li key={r.id}>
                <button
                  type="button"
                  className={['changelog-switcher__row', current ? 'is-current' : ''].filter(Boolean).join(' ')}
                  aria-current={current ? 'true' : undefined}
                  onClick={() => (current ? props.onClose() : props.onPick(r.id))}
                >
                  <strong>{r.name}</strong>
                  <span>{`${a.sessions(r.sittings)} · Updated ${formatShortDate(r.updatedAtMs)}`}</span>
                  <span className="changelog-switcher__mark">{current ? a.current : '↗'}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="ui-confirm__actions">
        <Button onClick={props.onOpenLibrary}>
          {a.openLibrary} <span aria-hidden="true">↗</span>
        </Button>
      </div>
    </ModalDialog>,
    document.body,
  );
}
