// The Project history tab: every captured move of the project, oldest first,
// on the lane of its track.
import { formatDateTime, isChange, plural, type Report } from './reportModel';
import { reportTexts as T } from './texts';

export function ReportHistoryTab({ report, captureCount }: { report: Report; captureCount: number }) {
  const moves = report.items.filter(isChange);
  if (moves.length === 0) return <p className="report-empty">{T.noMoves}</p>;
  const lanes = new Map<string, number>();
  for (const m of moves) {
    const lane = m.track?.trim() || 'Set-wide';
    lanes.set(lane, (lanes.get(lane) ?? 0) + 1);
  }
  const laneList = [...lanes.entries()].sort((a, b) => (a[0] === 'Set-wide' ? 1 : b[0] === 'Set-wide' ? -1 : b[1] - a[1] || a[0].localeCompare(b[0], undefined, { numeric: true })));
  return (
    <section className="report-card" aria-labelledby="report-history-title">
      <p id="report-history-title" className="report-card__eyebrow">{T.historyTitle}</p>
      <p className="report-card__lead">{plural(captureCount, 'capture')} · oldest to newest. {T.historyNote}</p>
      <ol className="report-lanes">
        {laneList.map(([lane, count]) => (
          <li key={lane}>
            <span className="report-lanes__name">{lane}</span>
            <span className="report-lanes__marks" aria-label={`${plural(count, 'move')} on ${lane}`}>
              {moves.map((m, i) =>
                (m.track?.trim() || 'Set-wide') === lane ? (
                  <span key={m.id} className="report-lanes__mark" style={{ left: `${moves.length === 1 ? 50 : (100 * i) / (moves.length - 1)}%` }} title={`${formatDateTime(m.atMs)} · ${m.subject}`} />
                ) : null,
              )}
            </span>
          </li>
        ))}
      </ol>
    </section>
  );
}
