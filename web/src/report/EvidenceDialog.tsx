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

// The part of a subject that repeats its track is left out.
function subjectBeside(track: string, subject: string): string {
  const prefix = `${track} · `;
  return subject.toLowerCase().startsWith(prefix.toLowerCase()) ? subject.slice(prefix.length) : subject;
}

export function EvidenceDialog({
  request,
  report,
  onClose,
  onOpenChangelog,
}: {
  request: EvidenceRequest;
  report: Report;
  onClose: () => void;
  onOpenChangelog?: (captureId: string, evidenceId: string) => void;
}) {
  const [shown, setShown] = useState(page);
  const wanted = new Set(request.ids);
  const items = report.items.filter((i) => wanted.has(i.id)).sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : 1));
  const shared = items.length > 0 && items.every((i) => i.track === items[0].track && i.subject === items[0].subject) ? items[0] : null;
  let lastDay = -1;
  let lastTime = '';
  return createPortal(
    <ModalDialog labelledBy="report-evidence-title" onClose={onClose} className="report-evidence" backdropClassName="report-dialog__backdrop">
      <header className="report-evidence__head">
        <div>
          <p className="report-card__eyebrow">{T.evidenceTitle}</p>
          <h2 id="report-evidence-title">{request.title}</h2>
          {shared && <p className="report-evidence__context">{shared.track ?? 'Set-wide'} · {shared.subject}</p>}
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
            {items.slice(0, shown).map((item, index, list) => {
              const day = localMidnight(item.atMs);
              const date = day !== lastDay ? `${formatDate(item.atMs)} · ` : '';
              lastDay = day;
              const time = `${date}${formatClock(item.atMs)}`;
              // Identical rows one after another share one line, counted.
              const previous = list[index - 1];
              if (previous && time === lastTime && previous.subject === item.subject && previous.detail === item.detail && previous.track === item.track) return null;
              lastTime = time;
              let repeats = 1;
              for (let j = index + 1; j < list.length; j++) {
                const next = list[j];
                if (formatClock(next.atMs) !== formatClock(item.atMs) || next.subject !== item.subject || next.detail !== item.detail || next.track !== item.track) break;
                repeats++;
              }
              const track = item.track ?? 'Set-wide';
              return (
                <li key={item.id}>
                  <span className="report-evidence__time">{time}</span>
                  <span className="report-evidence__what">
                    {track} · {subjectBeside(track, item.subject)}
                    {repeats > 1 && <span className="report-evidence__repeats"> ×{repeats}</span>}
                    {onOpenChangelog && item.captureId && (
                      <button
                        type="button"
                        className="report-link report-evidence__link"
                        aria-label="Open this item in Changelog"
                        title="Open this exact item in Changelog"
                        onClick={() => onOpenChangelog(item.captureId!, item.id)}
                      >
                        Changelog ↗
                      </button>
                    )}
                  </span>
                  {item.detail && <span className="report-evidence__detail">{item.detail}</span>}
                  {item.position && <span className="report-evidence__detail">{item.position}</span>}
                  <details className="report-evidence__source">
                    <summary>Exact values &amp; source</summary>
                    <dl>
                      <dt>Capture</dt>
                      <dd>{item.captureId ?? '—'}</dd>
                      <dt>Source record</dt>
                      <dd>{item.id}</dd>
                      <dt>Recorded at</dt>
                      <dd>{new Date(item.atMs).toISOString()}</dd>
                    </dl>
                    {item.source != null && <pre>{JSON.stringify(item.source, null, 2)}</pre>}
                  </details>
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
