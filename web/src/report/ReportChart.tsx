// The Log tab's chart: worked minutes per day, week or month across several
// sessions, or one session's activity line over its open time.
import {
  activityPlot,
  allSessionsPlot,
  bucketName,
  durationText,
  formatClock,
  formatDate,
  formatMonthDay,
  localMidnight,
  plotRegions,
  plotRegionTexts,
  plural,
  timeLogged,
  timeTicks,
  type ChartBucket,
  type ChartGranularity,
  type DayBucket,
  type SessionWork,
} from './reportModel';

const width = 640;
const height = 120;

function underAMinute(ms: number): string {
  return ms < 60_000 ? 'Under a minute' : durationText(ms);
}

export function bucketTip(b: ChartBucket): string {
  if (!b.watched) return 'Tarrow not running';
  if (b.changes === 0) return 'Open, no edits recorded';
  return `${underAMinute(b.workedMs)} · ${plural(b.edits, 'edit')}`;
}

// What the bars say aloud: the range, the summary and how many of its days
// had recorded work, in days whatever each bar stands for.
export function chartSpokenText(buckets: readonly ChartBucket[], days: readonly DayBucket[], summary: string): string {
  const first = buckets[0];
  const last = buckets[buckets.length - 1];
  if (!first) return '';
  const worked = days.filter((d) => d.changes > 0).length;
  return `Recorded work per day, ${formatDate(first.startMs)} to ${formatDate(last.endMs - 1)}. ${summary}. ${worked} of ${days.length} days had recorded work.`;
}

export function BarChart({
  buckets,
  granularity,
  picked,
  onPick,
  now,
  works,
  days,
}: {
  buckets: ChartBucket[];
  granularity: ChartGranularity;
  picked: number | null;
  onPick: (b: ChartBucket) => void;
  now: number;
  works: readonly SessionWork[];
  // The days under the buckets: the spoken summary counts days whatever
  // the bars stand for.
  days: readonly DayBucket[];
}) {
  const max = Math.max(1, ...buckets.map((b) => b.workedMs));
  const first = buckets[0];
  const last = buckets[buckets.length - 1];
  const toNow = last && localMidnight(now) < last.endMs;
  const range = first ? `${formatMonthDay(first.startMs)} – ${toNow ? 'now' : formatDate(last.endMs - 1)}` : '';
  const summary = `${durationText(timeLogged(works))} of recorded work across ${plural(works.length, 'opening')}`;
  const spoken = chartSpokenText(buckets, days, summary);
  const barWidth = width / Math.max(1, buckets.length);
  return (
    <figure className="report-chart">
      <figcaption className="report-chart__head">
        <span className="report-chart__title">Time per {granularity}</span>
        <span className="report-chart__range">{range}</span>
      </figcaption>
      <div className="report-bars" role="group" aria-label={spoken}>
        {buckets.map((b) => {
          const h = b.changes > 0 ? Math.max(3, (b.workedMs / max) * height) : 0;
          return (
            <button
              key={b.startMs}
              type="button"
              className={`report-bar${b.watched ? '' : ' is-unwatched'}${picked === b.startMs ? ' is-picked' : ''}`}
              style={{ width: `${100 / buckets.length}%` }}
              title={`${bucketName(b, granularity)}: ${bucketTip(b)}`}
              aria-label={`${bucketName(b, granularity)}: ${bucketTip(b)}`}
              data-bucket={b.startMs}
              onClick={() => onPick(b)}
            >
              <span className="report-bar__fill" style={{ height: `${h}px`, maxWidth: `${Math.max(4, barWidth - 4)}px` }} />
            </button>
          );
        })}
      </div>
    </figure>
  );
}

function plotSummary(work: SessionWork): string {
  const p = work.periods;
  if (p.length === 0) return work.closedAtMs === null ? 'No edits recorded yet' : 'No edits recorded while open';
  if (p.length === 1) {
    return p[0].startMs === p[0].endMs
      ? `Edit recorded at ${formatClock(p[0].startMs)}`
      : `Work recorded ${formatClock(p[0].startMs)} – ${formatClock(p[0].endMs)}`;
  }
  return `${p.length} stretches of recorded work`;
}

export function ActivityPlot({ works, now, all }: { works: readonly SessionWork[]; now: number; all: boolean }) {
  const points = all ? allSessionsPlot(works, now) : activityPlot(works[0], now);
  const from = points[0].t;
  const to = points[points.length - 1].t;
  const span = Math.max(1, to - from);
  const x = (t: number) => ((t - from) / span) * width;
  const y = (v: number) => height - 8 - v * (height - 16);
  let d = '';
  let pen = false;
  for (const p of points) {
    if (p.v === null) {
      pen = false;
      continue;
    }
    d += `${pen ? 'L' : 'M'}${x(p.t).toFixed(1)},${y(p.v).toFixed(1)} `;
    pen = true;
  }
  const work = works[0];
  const summary = all
    ? `${durationText(timeLogged(works))} of recorded work across ${plural(works.length, 'opening')}`
    : plotSummary(work);
  const spoken = `${formatDate(from)}, ${formatClock(from)} to ${formatClock(to)}. ${summary}. The vertical scale is worked or no edits recorded.`;
  const ticks = timeTicks(from, to);
  // Each part of the line says what it shows when pointed at.
  const regions = plotRegions(works, now);
  return (
    <div className="report-plot">
      <svg viewBox={`0 0 ${width} ${height + 18}`} role="img" aria-label={spoken} preserveAspectRatio="none">
        {regions.map((r, i) => (
          <rect
            key={i}
            className={`report-plot__region is-${r.kind}`}
            data-region={r.kind}
            x={x(r.fromMs)}
            y={0}
            width={Math.max(1, x(r.toMs) - x(r.fromMs))}
            height={height}
          >
            <title>{plotRegionTexts[r.kind]}</title>
          </rect>
        ))}
        <line x1={0} x2={width} y1={y(0)} y2={y(0)} className="report-plot__axis" />
        <path d={d} className="report-plot__line" />
        {ticks.map((t) => (
          <text key={t} x={x(t)} y={height + 14} textAnchor="middle" className="report-plot__tick">
            {formatClock(t)}
          </text>
        ))}
      </svg>
      <p className="report-plot__summary">{summary}</p>
    </div>
  );
}
