// The Project history tab: every captured move of the project, oldest first,
// on the lane of its track, as a map of the whole project or as evenly spaced
// moves to explore, with an inspector for the chosen move.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../shared/Button';
import { formatDate, formatDateTime, plural, type ItemFamily, type Report } from './reportModel';
import {
  captureBands,
  captureStarts,
  exploreGeometry,
  exploreStep,
  exploreWidth,
  exploreX,
  historyLanes,
  kindLabels,
  mapLayout,
  middleMove,
  saveMarks,
  visibleRange,
  type HistoryLanes,
  type MapMark,
} from './historyModel';
import { reportTexts as T } from './texts';

type HistoryView = 'map' | 'explore';

export interface HistoryTabProps {
  report: Report;
  captureCount: number;
  onOpenChangelog: (captureId: string, evidenceId: string) => void;
}

function useWidth(fallback: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(fallback);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(Math.max(240, Math.floor(el.clientWidth)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width] as const;
}

export function ReportHistoryTab({ report, captureCount, onOpenChangelog }: HistoryTabProps) {
  const history = useMemo(() => historyLanes(report.items), [report.items]);
  const [view, setView] = useState<HistoryView>('map');
  const [picked, setPicked] = useState(() => Math.max(0, history.moves.length - 1));
  useEffect(() => setPicked((p) => Math.min(p, Math.max(0, history.moves.length - 1))), [history.moves.length]);
  if (history.moves.length === 0) return <p className="report-empty">{T.noMoves}</p>;
  const kinds = new Set(history.moves.map((m) => m.item.family));
  const move = history.moves[picked];
  const lane = history.lanes.find((l) => l.id === move.laneId);
  return (
    <section className="report-card report-history" aria-labelledby="report-history-title">
      <p id="report-history-title" className="report-card__eyebrow">{T.historyTitle}</p>
      <p className="report-card__lead">
        {plural(captureCount, 'capture')} · oldest to newest. {T.historyNote}
        {view === 'map' && ' Larger marks group nearby moves.'}
      </p>
      <div className="report-segmented" role="group" aria-label="Project history view">
        <Button aria-pressed={view === 'map'} onClick={() => setView('map')}>Project map</Button>
        <Button aria-pressed={view === 'explore'} onClick={() => setView('explore')}>Explore moves</Button>
      </div>
      {view === 'map' ? (
        <HistoryMap
          history={history}
          saves={report.saves ?? []}
          picked={picked}
          onPick={(index, explore) => {
            setPicked(index);
            if (explore) setView('explore');
          }}
        />
      ) : (
        <HistoryExplore history={history} saves={report.saves ?? []} picked={picked} onPick={setPicked} />
      )}
      <div className="report-history__inspector" aria-live="polite">
        <p className="report-card__eyebrow">
          MOVE {picked + 1} OF {history.moves.length} · {formatDateTime(move.item.atMs)}
        </p>
        <p className="report-history__subject">{move.item.subject}</p>
        <p className="report-card__lead">{[lane?.label ?? 'Set-wide', move.item.detail].filter(Boolean).join(' · ')}</p>
        <div className="report-history__steps">
          <Button aria-label="Previous move" title="Previous move" disabled={picked === 0} onClick={() => setPicked(picked - 1)}>←</Button>
          <input
            type="range"
            aria-label="Navigate all project moves"
            min={1}
            max={history.moves.length}
            value={picked + 1}
            onChange={(e) => setPicked(Number(e.target.value) - 1)}
          />
          <Button aria-label="Next move" title="Next move" disabled={picked === history.moves.length - 1} onClick={() => setPicked(picked + 1)}>→</Button>
          <Button onClick={() => onOpenChangelog(move.item.captureId ?? report.captureIds[0], move.item.id)}>View in Changelog ↗</Button>
        </div>
      </div>
      <ul className="report-history__legend" aria-label="Project history legend">
        <li><span className="report-history__key is-lane" />Track activity</li>
        {view === 'explore' && <li><span className="report-history__key is-order" />Move order</li>}
        <li><span className="report-history__key is-capture" />Capture begins</li>
        <li><span className="report-history__key is-save" />Save near move</li>
        {kinds.size > 1 &&
          (Object.keys(kindLabels) as ItemFamily[]).filter((k) => kinds.has(k)).map((k) => (
            <li key={k}><span className={`report-history__key is-kind kind-${k}`} />{kindLabels[k]}</li>
          ))}
      </ul>
    </section>
  );
}

function markRadius(count: number): number {
  return count <= 1 ? 4.5 : Math.min(11, 5 + 1.6 * Math.log2(count));
}

function markLabel(mark: MapMark, laneLabel: string): string {
  const n = mark.moves.length;
  return `${plural(n, 'move')} on ${laneLabel}. ${n > 1 ? 'Explore these moves.' : 'Select this move.'}`;
}

function HistoryMap({
  history,
  saves,
  picked,
  onPick,
}: {
  history: HistoryLanes;
  saves: readonly number[];
  picked: number;
  onPick: (index: number, explore: boolean) => void;
}) {
  const [ref, width] = useWidth(880);
  const [showAll, setShowAll] = useState(false);
  const layout = useMemo(() => mapLayout(history, width, showAll), [history, width, showAll]);
  const bands = useMemo(() => captureBands(history.moves), [history.moves]);
  const starts = useMemo(() => captureStarts(history.moves), [history.moves]);
  const saved = useMemo(() => saveMarks(history.moves, saves), [history.moves, saves]);
  const laneOfMove = (laneId: string) => (layout.laneY.has(laneId) ? laneId : 'other-tracks');
  const labelOf = new Map(layout.lanes.map((l) => [l.id, l.label]));
  const thread = history.moves.map((m) => `${layout.xOf(m.index).toFixed(1)},${layout.laneY.get(laneOfMove(m.laneId))}`).join(' ');
  const pickedMove = history.moves[picked];
  return (
    <div className="report-history__board">
      {(layout.folded || (showAll && layout.trackCount > 12)) && (
        <Button className="report-history__all" onClick={() => setShowAll(!showAll)}>
          {showAll ? 'Show key tracks' : `Show all ${layout.trackCount} tracks`}
        </Button>
      )}
      <div className="report-history__frame">
        <ol className="report-history__lanes" style={{ height: layout.height }}>
          {layout.lanes.map((l) => (
            <li key={l.id} style={{ top: layout.laneY.get(l.id)! - 9 }} title={`${plural(l.count, 'move')}`}>{l.label}</li>
          ))}
        </ol>
        <div className="report-history__canvas" ref={ref}>
          <svg width={width} height={layout.height} role="group" aria-label="Project map" className="report-history__map">
            {bands.map((b, i) => {
              const x0 = layout.xOf(b.from) - 8;
              const x1 = layout.xOf(b.to) + 8;
              return (
                <g key={b.captureId || i} className={`report-history__band${i % 2 ? ' is-odd' : ''}`}>
                  <rect x={x0} y={22} width={Math.max(16, x1 - x0)} height={layout.height - 30} rx={4} />
                  {/* A band near the right edge is named from its right end, so the date stays in view. */}
                  {x0 + 84 > width ? (
                    <text x={Math.min(x1, width - 4)} y={16} textAnchor="end">{formatDate(b.atMs)}</text>
                  ) : (
                    <text x={Math.max(2, x0 + 4)} y={16}>{formatDate(b.atMs)}</text>
                  )}
                </g>
              );
            })}
            {layout.lanes.map((l) => (
              <line key={l.id} className="report-history__laneline" x1={0} x2={width} y1={layout.laneY.get(l.id)} y2={layout.laneY.get(l.id)} />
            ))}
            {starts.map((s) => (
              <line key={`c${s.index}`} className="report-history__capture" x1={layout.xOf(s.index)} x2={layout.xOf(s.index)} y1={24} y2={layout.height - 10} />
            ))}
            <polyline className="report-history__thread" points={thread} />
            {saved.map((i) => (
              <path key={`s${i}`} className="report-history__save" d={`M${layout.xOf(i)} 28 l5 5 l-5 5 l-5 -5 z`} />
            ))}
            {layout.marks.map((m) => {
              const y = layout.laneY.get(m.laneId)!;
              const holds = m.moves.some((x) => x.index === picked);
              return (
                <g
                  key={`${m.laneId}:${m.moves[0].index}`}
                  className={`report-history__mark kind-${m.moves[0].item.family}${holds ? ' is-picked' : ''}`}
                  role="button"
                  tabIndex={0}
                  aria-label={markLabel(m, labelOf.get(m.laneId) ?? '')}
                  onClick={() => onPick(middleMove(m).index, m.moves.length > 1)}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter' && e.key !== ' ') return;
                    e.preventDefault();
                    onPick(middleMove(m).index, m.moves.length > 1);
                  }}
                >
                  <circle cx={m.x} cy={y} r={markRadius(m.moves.length)} />
                  {m.moves.length > 1 && <text x={m.x} y={y + 3.5}>{m.moves.length}</text>}
                </g>
              );
            })}
            {pickedMove && (
              <circle className="report-history__ring" cx={layout.xOf(pickedMove.index)} cy={layout.laneY.get(laneOfMove(pickedMove.laneId))} r={9} />
            )}
          </svg>
        </div>
      </div>
    </div>
  );
}

function HistoryExplore({
  history,
  saves,
  picked,
  onPick,
}: {
  history: HistoryLanes;
  saves: readonly number[];
  picked: number;
  onPick: (index: number) => void;
}) {
  const [ref, width] = useWidth(880);
  const [scrollLeft, setScrollLeft] = useState(0);
  const n = history.moves.length;
  const step = exploreStep(n, width);
  const total = exploreWidth(n, step);
  const g = exploreGeometry;
  const laneY = new Map(history.lanes.map((l, i) => [l.id, g.firstLane + i * g.laneGap]));
  const height = g.firstLane + Math.max(0, history.lanes.length - 1) * g.laneGap + 40;
  const [first, last] = visibleRange(n, step, scrollLeft, width);
  const shown = history.moves.slice(first, last + 1);
  const starts = captureStarts(history.moves).filter((s) => s.index >= first && s.index <= last);
  const saved = saveMarks(history.moves, saves).filter((i) => i >= first && i <= last);
  const labelOf = new Map(history.lanes.map((l) => [l.id, l.label]));

  // Keep the chosen move in view.
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const x = exploreX(picked, step);
    if (x < el.scrollLeft + g.margin || x > el.scrollLeft + el.clientWidth - g.margin) {
      el.scrollLeft = Math.max(0, x - el.clientWidth / 2);
      setScrollLeft(el.scrollLeft);
    }
  }, [picked, step, ref, g.margin]);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'ArrowRight' && picked < n - 1) onPick(picked + 1);
    else if (e.key === 'ArrowLeft' && picked > 0) onPick(picked - 1);
    else return;
    e.preventDefault();
  };
  return (
    <div className="report-history__frame">
      <ol className="report-history__lanes" style={{ height }}>
        {history.lanes.map((l) => (
          <li key={l.id} style={{ top: laneY.get(l.id)! - 9 }}>{l.label}</li>
        ))}
      </ol>
      <div
        className="report-history__canvas report-history__scroller"
        ref={ref}
        tabIndex={0}
        role="group"
        aria-label="Explore moves. Arrow keys step through the moves."
        onScroll={(e) => setScrollLeft(e.currentTarget.scrollLeft)}
        onKeyDown={onKey}
      >
        <svg width={total} height={height} className="report-history__explore">
          {history.lanes.map((l) => (
            <line key={l.id} className="report-history__laneline" x1={0} x2={total} y1={laneY.get(l.id)} y2={laneY.get(l.id)} />
          ))}
          {starts.map((s) => (
            <g key={`c${s.index}`} className="report-history__capture-start">
              <line className="report-history__capture" x1={exploreX(s.index, step) - step / 2} x2={exploreX(s.index, step) - step / 2} y1={24} y2={height - 10} />
              <text x={exploreX(s.index, step) - step / 2 + 4} y={18}>{formatDate(s.atMs)}</text>
            </g>
          ))}
          <polyline
            className="report-history__thread is-order"
            points={shown.map((m) => `${exploreX(m.index, step)},${laneY.get(m.laneId)}`).join(' ')}
          />
          {saved.map((i) => (
            <path key={`s${i}`} className="report-history__save" d={`M${exploreX(i, step)} 34 l5 5 l-5 5 l-5 -5 z`} />
          ))}
          {shown.map((m) => (
            <g
              key={m.index}
              className={`report-history__mark kind-${m.item.family}${m.index === picked ? ' is-picked' : ''}`}
              role="button"
              aria-label={`Move ${m.index + 1} on ${labelOf.get(m.laneId) ?? ''}: ${m.item.subject}`}
              onClick={() => onPick(m.index)}
            >
              <circle cx={exploreX(m.index, step)} cy={laneY.get(m.laneId)} r={m.index === picked ? 7 : 5} />
            </g>
          ))}
        </svg>
      </div>
    </div>
  );
}
