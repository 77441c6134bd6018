// The Log tab: the count band, the sessions and the work log of the scope.
import { useMemo, useState } from 'react';
import type { ReportScope } from '../frame/navigation';
import type { SavedSession } from '../records';
import type { NewSinceWindow } from '../prompts/awaySummary';
import { Button } from '../shared/Button';
import {
  countChanges,
  dayBuckets,
  dayFigures,
  durationText,
  formatClock,
  formatDate,
  localMidnight,
  plural,
  sessionRows,
  spanText,
  stretches,
  timeLogged,
  workLog,
  type Report,
  type ReportSession,
  type WorkLogEntry,
} from './reportModel';
import type { EvidenceRequest } from './EvidenceDialog';
import { reportTexts as T } from './texts';

interface Props {
  report: Report;
  captures: readonly SavedSession[];
  sessions: readonly ReportSession[];
  scope: ReportScope;
  now: number;
  newSince: NewSinceWindow | null;
  onEvidence: (request: EvidenceRequest) => void;
}

function Figure({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="report-figure">
      <dt>{label}</dt>
      <dd>
        <span className="report-figure__value">{value}</span>
        {note && <span className="report-figure__note">{note}</span>}
      </dd>
    </div>
  );
}

function daysAgo(ms: number, now: number): string {
  const days = Math.round((localMidnight(now) - localMidnight(ms)) / 86_400_000);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  return formatDate(ms);
}

function clockSpan(fromMs: number, toMs: number | null): string {
  if (toMs === null) return `${formatClock(fromMs)} – now`;
  const sameDay = localMidnight(fromMs) === localMidnight(toMs);
  return `${formatClock(fromMs)} – ${sameDay ? '' : `${formatDate(toMs)} · `}${formatClock(toMs)}`;
}

export function ReportLogTab({ report, sessions, scope, now, newSince, onEvidence }: Props) {
  const works = useMemo(() => stretches(report.items, sessions), [report, sessions]);
  const log = useMemo(() => workLog(works), [works]);
  const rows = useMemo(() => sessionRows(works, now), [works, now]);
  const buckets = useMemo(() => dayBuckets(works, now), [works, now]);
  const figures = useMemo(() => dayFigures(buckets, now), [buckets, now]);
  const [order, setOrder] = useState<'oldest' | 'newest'>('oldest');
  const logged = timeLogged(works);
  const byId = new Map(report.items.map((i) => [i.id, i]));

  if (sessions.length === 0) return <p className="report-empty">{T.neverWatched}</p>;

  const newest = rows.rows[0];
  const openSum = rows.rows.reduce((s, r) => s + r.openMs, 0);
  const earliest = Math.min(...sessions.map((s) => s.startedAtMs));
  const latestWork = works.slice().sort((a, b) => b.openedAtMs - a.openedAtMs)[0];
  const band =
    scope === 'project' ? (
      <>
        <Figure label={T.timeLogged} value={durationText(logged)} />
        <Figure label={T.sessions} value={String(rows.rows.length)} />
        <Figure label={T.daysWorked} value={String(figures.daysWorked)} />
        <Figure
          label={T.streak}
          value={`${figures.currentStreak}d${figures.bestRun > figures.currentStreak ? ` / ${figures.bestRun}d` : ''}`}
        />
        <Figure
          label={T.lastSession}
          value={newest ? durationText(newest.workedMs) : '—'}
          note={newest ? (newest.live ? T.openNow : daysAgo(newest.openedAtMs, now)) : undefined}
        />
      </>
    ) : (
      <>
        <Figure label={T.timeLogged} value={durationText(logged)} />
        <Figure label={T.openFor} value={durationText(openSum)} note={plural(rows.rows.length, 'session')} />
        <Figure label={T.opened} value={formatClock(earliest)} note={formatDate(earliest)} />
        <Figure
          label={T.closed}
          value={latestWork.closedAtMs === null ? T.openNow : formatClock(latestWork.closedAtMs)}
          note={latestWork.closedAtMs === null ? undefined : formatDate(latestWork.closedAtMs)}
        />
      </>
    );

  const entries = order === 'oldest' ? log.entries : log.entries.slice().reverse();
  const detailOf = (e: Extract<WorkLogEntry, { kind: 'worked' }>) => {
    const items = e.evidenceIds.map((id) => byId.get(id)).filter((i) => i !== undefined);
    const tracks = [...new Set(items.map((i) => i.track).filter((t): t is string => Boolean(t)))];
    const parts = [...tracks.slice(0, 2), items[0]?.subject].filter(Boolean);
    let text = parts.length ? parts.join(' · ') : T.recordedEdits;
    if (tracks.length > 2) text += ` · +${tracks.length - 2} tracks`;
    return { text, changes: countChanges(items) };
  };
  let lastDay = -1;
  const when = (fromMs: number, toMs?: number) => {
    const day = localMidnight(fromMs);
    const date = day !== lastDay ? `${formatDate(fromMs)} · ` : '';
    lastDay = day;
    if (toMs === undefined || toMs === fromMs) return `${date}${formatClock(fromMs)}`;
    return `${date}${clockSpan(fromMs, toMs)}`;
  };

  return (
    <div className="report-log">
      <dl className="report-band" aria-label={T.timeLogged}>{band}</dl>

      <section className="report-card" aria-labelledby="report-sessions-title">
        <h2 id="report-sessions-title" className="report-card__title">{T.sessions}</h2>
        <p className="report-card__lead">{T.sessionsCaption}</p>
        {rows.rows.length === 0 ? (
          <p className="report-empty">No sessions longer than a minute.</p>
        ) : (
          <table className="report-table">
            <thead>
              <tr>
                <th scope="col">{T.columns.session}</th>
                <th scope="col">{T.columns.openedClosed}</th>
                <th scope="col">{T.columns.openFor}</th>
                <th scope="col">{T.columns.worked}</th>
              </tr>
            </thead>
            <tbody>
              {rows.rows.map((r) => (
                <tr key={r.sessionId} data-session={r.sessionId}>
                  <td>
                    {formatDate(r.openedAtMs)}
                    {r.live && <span className="report-badge is-live">{T.openNow}</span>}
                    {newSince && r.openedAtMs >= newSince.fromMs && r.openedAtMs <= newSince.untilMs && (
                      <span className="report-badge">New</span>
                    )}
                    {rows.longestId === r.sessionId && <span className="report-badge">{T.longest}</span>}
                  </td>
                  <td>{clockSpan(r.openedAtMs, r.live ? null : r.toMs)}</td>
                  <td>{durationText(r.openMs)}</td>
                  <td>{durationText(r.workedMs)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {rows.short > 0 && <p className="report-card__foot">{plural(rows.short, 'session')} under a minute not listed</p>}
      </section>

      <section className="report-card" aria-labelledby="report-log-title">
        <div className="report-card__head">
          <h2 id="report-log-title" className="report-card__title">{T.workLog}</h2>
          <div className="report-segmented" role="group" aria-label="Log order">
            <Button aria-pressed={order === 'oldest'} onClick={() => setOrder('oldest')}>Oldest first</Button>
            <Button aria-pressed={order === 'newest'} onClick={() => setOrder('newest')}>Newest first</Button>
          </div>
        </div>
        <table className="report-table report-table--log">
          <caption className="sr-only">
            Openings, recorded work and quiet time, {order === 'oldest' ? 'oldest first' : 'newest first'}
          </caption>
          <thead>
            <tr>
              <th scope="col">{T.logColumns.what}</th>
              <th scope="col">{T.logColumns.detail}</th>
              <th scope="col">{T.logColumns.when}</th>
              <th scope="col">{T.logColumns.span}</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e, i) => {
              switch (e.kind) {
                case 'worked': {
                  const d = detailOf(e);
                  return (
                    <tr key={i} className="is-worked">
                      <th scope="row">{T.worked}</th>
                      <td>
                        {d.text}{' '}
                        <button
                          type="button"
                          className="report-link"
                          onClick={() =>
                            onEvidence({
                              title: `Work recorded ${formatDate(e.fromMs)} · ${formatClock(e.fromMs)}`,
                              subtitle: `${plural(d.changes, 'edit')} in this stretch`,
                              ids: e.evidenceIds,
                            })
                          }
                        >
                          Review {plural(d.changes, 'edit')}
                        </button>
                      </td>
                      <td>{when(e.fromMs, e.toMs)}</td>
                      <td>{e.toMs === e.fromMs ? T.moment : spanText(e.toMs - e.fromMs)}</td>
                    </tr>
                  );
                }
                case 'away':
                  return (
                    <tr key={i} className="is-away">
                      <th scope="row">{T.notRunning}</th>
                      <td>{T.notWatching}</td>
                      <td>{when(e.fromMs, e.toMs)}</td>
                      <td>{spanText(e.toMs - e.fromMs)}</td>
                    </tr>
                  );
                case 'quiet':
                  return (
                    <tr key={i} className="is-quiet">
                      <th scope="row">{T.sawNothing}</th>
                      <td />
                      <td>{when(e.fromMs, e.toMs)}</td>
                      <td>{spanText(e.toMs - e.fromMs)}</td>
                    </tr>
                  );
                case 'opened':
                case 'closed':
                  return (
                    <tr key={i}>
                      <th scope="row">{e.kind === 'opened' ? T.opened : T.closed}</th>
                      <td />
                      <td>{when(e.atMs)}</td>
                      <td>{T.moment}</td>
                    </tr>
                  );
                case 'open-now':
                  return (
                    <tr key={i} className="is-live">
                      <th scope="row">{T.openNow}</th>
                      <td />
                      <td>{when(e.sinceMs)}</td>
                      <td>{spanText(now - e.sinceMs)}</td>
                    </tr>
                  );
              }
            })}
          </tbody>
        </table>
        <p className="report-card__foot">
          <strong>{T.sawNothing}</strong>
          {T.logNote}
          <strong>{T.notRunning}</strong>
          {T.logNote2}
        </p>
      </section>
    </div>
  );
}
