// The Log tab: the count band, the sessions and the work log of the scope.
import { useMemo, useRef, useState } from 'react';
import type { ReportScope } from '../navigation/navigation';
import type { SavedSession } from '../records';
import type { NewSinceWindow } from '../prompts/awaySummary';
import { Button } from '../shared/Button';
import {
  bucketName,
  chartBuckets,
  countChanges,
  dayBuckets,
  matchesFind,
  trackFilters,
  workTypeFilters,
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
import { ActivityPlot, BarChart } from './ReportChart';
import { minOf } from '../shared/extent';

const orderKey = 'tarrow-studio.report.log-order.v1';

function storedOrder(): 'oldest' | 'newest' {
  try {
    return window.localStorage.getItem(orderKey) === 'newest' ? 'newest' : 'oldest';
  } catch {
    return 'oldest';
  }
}

function storeOrder(order: 'oldest' | 'newest') {
  try {
    window.localStorage.setItem(orderKey, order);
  } catch {
    // The order is a convenience; the log still shows.
  }
}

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
  const [order, setOrderState] = useState<'oldest' | 'newest'>(storedOrder);
  const setOrder = (o: 'oldest' | 'newest') => {
    setOrderState(o);
    storeOrder(o);
  };
  const [find, setFind] = useState('');
  const [trackId, setTrackId] = useState('');
  const [typeId, setTypeId] = useState('');
  const [fullRecord, setFullRecord] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);
  const [bucket, setBucket] = useState<{ startMs: number; endMs: number; name: string } | null>(null);
  const [allRows, setAllRows] = useState(false);
  const logRef = useRef<HTMLTableElement>(null);
  const tracks = useMemo(() => trackFilters(report.trackRows ?? [], report.items), [report]);
  const types = useMemo(() => workTypeFilters(report.items), [report]);
  const chart = useMemo(() => chartBuckets(buckets), [buckets]);
  const logged = timeLogged(works);
  const byId = new Map(report.items.map((i) => [i.id, i]));

  if (sessions.length === 0) return <p className="report-empty">{T.neverWatched}</p>;

  const trackSet = tracks.find((t) => t.id === trackId)?.ids;
  const typeSet = types.find((t) => t.id === typeId)?.ids;
  const filtering = find.trim() !== '' || trackSet !== undefined || typeSet !== undefined;
  const itemMatches = (id: string) => {
    const item = byId.get(id);
    if (!item) return false;
    return (!trackSet || trackSet.has(id)) && (!typeSet || typeSet.has(id)) && matchesFind(item, find);
  };
  const clearFilters = () => {
    setFind('');
    setTrackId('');
    setTypeId('');
  };

  const newest = rows.rows[0];
  // Every session of the scope is open time, the short ones too: the figure
  // and the count under it say the same sessions.
  const openSum = rows.all.reduce((s, r) => s + r.openMs, 0);
  const earliest = minOf(sessions.map((s) => s.startedAtMs));
  const latestWork = works.slice().sort((a, b) => b.openedAtMs - a.openedAtMs)[0];
  const band =
    scope === 'project' ? (
      <>
        <Figure label={T.timeLogged} value={durationText(logged)} />
        <Figure label={T.sessions} value={String(rows.rows.length)} />
        <Figure label={T.daysWorked} value={String(figures.daysWorked)} />
        <div className="report-figure">
          <dt>{T.streak}</dt>
          <dd>
            <span className="report-figure__value">
              {`${figures.currentStreak}d${figures.bestRun > figures.currentStreak ? ` / ${figures.bestRun}d` : ''}`}
            </span>
            <span
              className="report-strip"
              role="img"
              aria-label={`Worked ${figures.strip.filter((b) => b.changes > 0).length} of the last ${figures.strip.length} days. Best streak ${plural(figures.bestRun, 'day')}.`}
            >
              {figures.strip.map((b) => (
                <span
                  key={b.dayMs}
                  className={`report-strip__day${b.changes > 0 ? ' is-worked' : b.watched ? ' is-watched' : ''}`}
                  title={formatDate(b.dayMs)}
                />
              ))}
            </span>
          </dd>
        </div>
        <Figure
          label={T.lastSession}
          value={newest ? durationText(newest.workedMs) : '—'}
          note={newest ? (newest.live ? T.openNow : daysAgo(newest.openedAtMs, now)) : undefined}
        />
      </>
    ) : (
      <>
        <Figure label={T.timeLogged} value={durationText(logged)} />
        <Figure label={T.openFor} value={durationText(openSum)} note={plural(rows.all.length, 'session')} />
        <Figure label={T.opened} value={formatClock(earliest)} note={formatDate(earliest)} />
        <Figure
          label={T.closed}
          value={latestWork.closedAtMs === null ? T.openNow : formatClock(latestWork.closedAtMs)}
          note={latestWork.closedAtMs === null ? undefined : formatDate(latestWork.closedAtMs)}
        />
      </>
    );

  const quietCount = log.entries.filter((e) => e.kind === 'quiet').length;
  const shownEntries = filtering
    ? log.entries.filter((e) => e.kind === 'worked' && e.evidenceIds.some(itemMatches))
    : fullRecord
      ? log.entries
      : log.entries.filter((e) => e.kind !== 'quiet');
  const entries = order === 'oldest' ? shownEntries : shownEntries.slice().reverse();
  const spans = (n: number) => (n === 1 ? 'span' : 'spans');

  const pickedWork = works.find((w) => w.sessionId === picked) ?? null;
  const chartWorks = pickedWork ? [pickedWork] : works.length === 1 ? works : null;
  const visibleRows = rows.rows.filter(
    (r) => !bucket || (r.openedAtMs >= bucket.startMs && r.openedAtMs < bucket.endMs),
  );
  const listedRows = allRows ? visibleRows : visibleRows.slice(0, 8);
  const longestOpen = Math.max(1, ...listedRows.map((r) => r.openMs));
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

      <section className="report-card report-chart-card wl__chart" aria-label="Activity">
        {chartWorks ? (
          <SessionChart work={chartWorks[0]} now={now} />
        ) : (
          <BarChart
            buckets={chart.buckets}
            granularity={chart.granularity}
            picked={bucket?.startMs ?? null}
            now={now}
            works={works}
            days={buckets}
            onPick={(b) =>
              setBucket(bucket?.startMs === b.startMs ? null : { startMs: b.startMs, endMs: b.endMs, name: bucketName(b, chart.granularity) })
            }
          />
        )}
        {pickedWork && (
          <div className="report-chart__actions">
            <Button
              onClick={() =>
                logRef.current?.querySelector(`[data-session-entry="${pickedWork.sessionId}"]`)?.scrollIntoView({ block: 'center' })
              }
            >
              Show in the log
            </Button>
            <Button onClick={() => setPicked(null)}>All sessions</Button>
          </div>
        )}
      </section>

      <section className="report-card" aria-labelledby="report-sessions-title">
        <h2 id="report-sessions-title" className="report-card__title">{T.sessions}</h2>
        <p className="report-card__lead">{T.sessionsCaption}</p>
        {bucket && (
          <button type="button" className="report-bucket-chip" aria-label={`Show every session, not only ${bucket.name}`} onClick={() => setBucket(null)}>
            {bucket.name} ×
          </button>
        )}
        {visibleRows.length === 0 ? (
          <p className="report-empty">No sessions {bucket ? 'started then' : 'longer than a minute'}.</p>
        ) : (
          <table className="report-table">
            <thead>
              <tr>
                <th scope="col">{T.columns.session}</th>
                <th scope="col">{T.columns.openedClosed}</th>
                <th scope="col">{T.columns.openFor}</th>
                <th scope="col">{T.columns.worked}</th>
                <th scope="col"><span className="sr-only">Worked within the time open</span></th>
              </tr>
            </thead>
            <tbody>
              {listedRows.map((r) => (
                <tr key={r.sessionId} data-session={r.sessionId} className={picked === r.sessionId ? 'is-picked' : undefined}>
                  <td>
                    <button type="button" className="report-link" aria-pressed={picked === r.sessionId} onClick={() => setPicked(r.sessionId)}>
                      {formatDate(r.openedAtMs)}
                    </button>
                    {r.live && <span className="report-badge is-live">{T.openNow}</span>}
                    {newSince && r.openedAtMs >= newSince.fromMs && r.openedAtMs <= newSince.untilMs && (
                      <span className="report-badge">New</span>
                    )}
                    {rows.longestId === r.sessionId && <span className="report-badge">{T.longest}</span>}
                  </td>
                  <td>{clockSpan(r.openedAtMs, r.live ? null : r.toMs)}</td>
                  <td>{durationText(r.openMs)}</td>
                  <td>{durationText(r.workedMs)}</td>
                  <td>
                    <span className="report-openbar" style={{ width: `${(r.openMs / longestOpen) * 100}%` }} title="Worked within the time open">
                      <span className="report-openbar__worked" style={{ width: `${r.openMs > 0 ? (r.workedMs / r.openMs) * 100 : 0}%` }} />
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {visibleRows.length > 8 && (
          <Button onClick={() => setAllRows(!allRows)}>
            {allRows ? 'Show recent sessions' : `Show all ${visibleRows.length} sessions`}
          </Button>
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
        <div className="report-finder">
          <label>
            <span>Find recorded work</span>
            <input type="search" value={find} placeholder="Track, device, setting…" onChange={(e) => setFind(e.target.value)} />
          </label>
          <label>
            <span>Track</span>
            <select value={trackId} onChange={(e) => setTrackId(e.target.value)}>
              <option value="">All tracks</option>
              {tracks.map((t) => (
                <option key={t.id} value={t.id} title={t.note}>{t.label}</option>
              ))}
            </select>
          </label>
          <label>
            <span>Work type</span>
            <select value={typeId} onChange={(e) => setTypeId(e.target.value)}>
              <option value="">All work types</option>
              {types.map((t) => (
                <option key={t.id} value={t.id} title={t.note}>{t.label}</option>
              ))}
            </select>
          </label>
          {filtering && <Button onClick={clearFilters}>Clear filters</Button>}
        </div>
        <p className="report-log__status" role="status">
          {filtering ? (
            `${entries.length} of ${log.runs} recorded ${log.runs === 1 ? 'stretch' : 'stretches'} match. Clear filters to return to the full log.`
          ) : fullRecord ? (
            <>
              Full record · every watched interval is shown.{' '}
              <Button onClick={() => setFullRecord(false)}>Focus on work</Button>
            </>
          ) : (
            <>
              Work and openings · {quietCount} observed {spans(quietCount)} with no edits collapsed.{' '}
              {quietCount > 0 && (
                <Button onClick={() => setFullRecord(true)}>Show full record ({quietCount} quiet {spans(quietCount)})</Button>
              )}
            </>
          )}
        </p>
        {filtering && entries.length === 0 && (
          <p className="report-empty">No recorded work matches these filters. Clear filters to see the full record.</p>
        )}
        <table ref={logRef} className="report-table report-table--log">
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
                    <tr key={i} data-session-entry={e.kind === 'opened' ? e.sessionId : undefined}>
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

// One session's chart: its date, its open span and its activity line, or a
// line of text for a session too short to plot.
function SessionChart({ work, now }: { work: import('./reportModel').SessionWork; now: number }) {
  const live = work.closedAtMs === null;
  const end = work.closedAtMs ?? now;
  const sameDay = localMidnight(work.openedAtMs) === localMidnight(end);
  const span = `${formatClock(work.openedAtMs)} – ${sameDay ? '' : `${formatDate(end)} · `}${live ? 'now' : formatClock(end)}${live ? ' (open)' : ''}`;
  let body;
  if (end - work.openedAtMs < 60_000) {
    const firstEdit = work.periods[0];
    body = firstEdit ? (
      <p className="report-plot__short"><strong>Worked</strong> Recorded change at {formatClock(firstEdit.startMs)}</p>
    ) : (
      <p className="report-plot__short">
        <strong>Opened</strong> {live ? 'No completed span to plot yet' : `Open for under a minute at ${formatClock(work.openedAtMs)}`}
      </p>
    );
  } else {
    body = <ActivityPlot works={[work]} now={now} all={false} />;
  }
  return (
    <figure className="report-chart">
      <figcaption className="report-chart__head">
        <span className="report-chart__title">{formatDate(work.openedAtMs)}</span>
        <span className="report-chart__range">{span}</span>
      </figcaption>
      {body}
    </figure>
  );
}
