// The records behind a figure of the Report, oldest first, 50 at a time.
import { useState } from 'react';
import { createPortal } from 'react-dom';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { formatClock, formatDate, localMidnight, plural, type Report } from './reportModel';
import { reportTexts as T } from './texts';

export interface EvidenceRequest {
  title: string;
  subtitle?: string;
  ids: string[];
}

const page = 50;

export function EvidenceDialog({ request, report, onClose }: { request: EvidenceRequest; report: Report; onClose: () => void }) {
  const [shown, setShown] = useState(page);
  const wanted = new Set(request.ids);
  const items = report.items.filter((i) => wanted.has(i.id)).sort((a, b) => a.atMs - b.atMs);
  let lastDay = -1;
  return createPortal(
    <ModalDialog labelledBy="report-evidence-title" onClose={onClose} className="report-evidence" backdropClassName="report-dialog__backdrop">
      <header className="report-evidence__head">
        <div>
          <p className="report-card__eyebrow">{T.evidenceTitle}</p>
          <h2 id="report-evidence-title">{request.title}</h2>
          {request.subtitle && <p className="report-card__lead">{request.subtitle}</p>}
        </div>
        <Button aria-label={T.closeEvidence} onClick={onClose}>Close</Button>
      </header>
      {items.length === 0 ? (
        <p className="report-empty">{T.noLinkedItems}</p>
      ) : (
        <>
          <p className="report-card__foot">{plural(items.length, 'supporting record')} · Oldest first · Values as recorded · Positions are observed</p>
          <ol className="report-evidence__list">
            {items.slice(0, shown).map((item) => {
              const day = localMidnight(item.atMs);
              const date = day !== lastDay ? `${formatDate(item.atMs)} · ` : '';
              lastDay = day;
              return (
                <li key={item.id}>
                  <span className="report-evidence__time">{date}{formatClock(item.atMs)}</span>
                  <span className="report-evidence__what">{item.track ?? 'Set-wide'} · {item.subject}</span>
                  {item.detail && <span className="report-evidence__detail">{item.detail}</span>}
                </li>
              );
            })}
          </ol>
          {items.length > shown && <Button onClick={() => setShown(shown + page)}>Show more items ({items.length - shown} remaining)</Button>}
          {shown > page && <Button onClick={() => setShown(page)}>Show fewer items</Button>}
        </>
      )}
    </ModalDialog>,
    document.body,
  );
}
