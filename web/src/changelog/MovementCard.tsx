// The card a movement opens into: what kind of edit it was, its facts, and a
// drawing of what changed (a switch, a knob, level meters, a frequency
// scale, a piano roll or pitch span, a clip's placements).
import { useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { ClipChange, Meter, MidiClipChange } from '../history/records';
import { badgeLabel, oneLine, whatText, type MovementShape } from '../history/logLines';
import type { Movement } from './readerModel';
import {
  createdAt,
  frequencyPosition,
  frequencyTicks,
  hasSnapshot,
  knobAngle,
  noteEditFacts,
  noteFacts,
  pianoRoll,
  pitchSpan,
  placementLength,
  placementText,
  movementRecords,
  type SnapshotNote,
} from './cardModel';
import type { EvidenceItem } from '../history/grouping';
import { formatClockSeconds } from '../shared/format';

export function cardKind(m: Movement): string {
  const d = m.decision;
  if (d.kind === 'midi') return 'MIDI note edit';
  if (d.kind === 'clip') return d.workKind === 'recording' ? 'Recorded clip' : d.workKind === 'sound' ? 'Audio clip' : 'Arrangement clip';
  if (d.kind === 'moment') return 'Locator';
  if (d.kind === 'structure') return d.workKind === 'arrangement' ? 'Arrangement edit' : d.workKind === 'mixing' ? 'Mix routing' : 'Set structure';
  return d.workKind === 'mixing' ? 'Mix control' : 'Sound control';
}

// How tall the card of a movement is drawn, so the list can place the rows
// below it without measuring.
export function cardHeightOf(m: Movement): number {
  const d = m.decision;
  if (d.facts.of === 'midi') return hasSnapshot(d.facts.edit) ? 470 : 260;
  const records = d.count > 1 ? 28 : 0;
  if (m.shape.shape === 'scalar') return (d.workKind === 'mixing' || m.shape.frequency ? 300 : 260) + records;
  return 200 + records;
}

const heightOf = (el: HTMLElement) => Math.ceil(el.getBoundingClientRect().height + (parseFloat(getComputedStyle(el).marginBottom) || 0));

const placementsOf = (m: Movement): ClipChange[] | null => (m.decision.facts.of === 'clip' && m.decision.facts.placements.length > 1 ? m.decision.facts.placements : null);

const timeWithSeconds = formatClockSeconds;

export function MovementCard({
  movement,
  meter,
  evidence,
  hit,
  onHeight,
  trackLabel,
}: {
  movement: Movement;
  meter: Meter | null;
  evidence: ReadonlyMap<string, EvidenceItem> | null;
  hit: boolean;
  // The height the card takes with its margin, told whenever it changes
  // (a list of notes opened inside it), so the rows below make room.
  onHeight?: (height: number) => void;
  // The track as the record's headings name it.
  trackLabel?: string | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  // Told as each drawing of the card is put on the page, before anything is
  // painted or read: content that came with it (more records of a record
  // still arriving, a narrower list) moves the rows below in the same go.
  useLayoutEffect(() => {
    if (box.current && onHeight) onHeight(heightOf(box.current));
  });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !onHeight) return;
    // A change of size the page did not draw (a list opened inside the card,
    // a font arriving) is told before the frame is painted, not after it.
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => flushSync(() => onHeight(heightOf(el)))) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [onHeight]);
  const d = movement.decision;
  const kind = cardKind(movement);
  const title = d.facts.of === 'midi' ? whatText(movement.line) : d.subject.replace(/ · /g, ': ');
  const placements = placementsOf(movement);
  const edit = d.facts.of === 'midi' ? d.facts.edit : null;
  const full = edit ? hasSnapshot(edit) : false;
  const noteFactsOf = edit ? noteEditFacts(edit, full) : null;
  return (
    <div ref={box} className="changelog-card" role="group" aria-label={`${kind}: ${title}`} style={onHeight ? undefined : { height: cardHeightOf(movement) - 14 }}>
      <p className="changelog-card__kind">
        {kind} <span className="changelog-badge">{badgeLabel(movement.shape)}</span>
      </p>
      <p className="changelog-card__title">{title}</p>
      <dl className="changelog-card__facts">
        <div>
          <dt>Track</dt>
          <dd>{trackLabel ?? d.track ?? 'Set'}</dd>
        </div>
        {noteFactsOf?.facts.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
        {d.kind === 'control' && d.count > 1 && (
          <div>
            <dt>Times moved</dt>
            <dd>{d.count}</dd>
          </div>
        )}
      </dl>
      {noteFactsOf && noteFactsOf.missing.length > 0 && <p className="changelog-card__note">Not captured: {noteFactsOf.missing.join(', ')}.</p>}
      {placements ? (
        <PlacementPattern placements={placements} meter={meter} />
      ) : edit ? (
        full ? (
          <PianoRollDrawing edit={edit} meter={meter} />
        ) : (
          <PitchSpanDrawing edit={edit} />
        )
      ) : (
        <ShapeDrawing shape={movement.shape} mixing={d.workKind === 'mixing'} meter={meter} fallback={oneLine(movement.line)} />
      )}
      {d.count > 1 && evidence && <Records movement={movement} title={title} meter={meter} evidence={evidence} hit={hit} />}
    </div>
  );
}

function Records({ movement, title, meter, evidence, hit }: { movement: Movement; title: string; meter: Meter | null; evidence: ReadonlyMap<string, EvidenceItem>; hit: boolean }) {
  const { heading, lines, missing } = movementRecords(movement.decision, evidence, title, meter);
  return (
    <details className="changelog-records" open={hit || undefined}>
      <summary>{heading}</summary>
      <ul>
        {lines.map((line) => (
          <li key={line.key}>
            <span className="changelog-row__time">{timeWithSeconds(line.atMs)}</span> {line.text}
          </li>
        ))}
      </ul>
      {missing && <p className="changelog-card__note">{missing}</p>}
    </details>
  );
}

const percent = (f: number | null) => (f === null ? null : `${Math.round(f * 100)}%`);

function ShapeDrawing({ shape, mixing, meter, fallback }: { shape: MovementShape; mixing: boolean; meter: Meter | null; fallback: string }) {
  switch (shape.shape) {
    case 'binary':
      return (
        <div className="changelog-shape">
          <span className="changelog-switch" role="img" aria-label={`Now ${shape.on ? 'On' : 'Off'}`}>
            <span className={shape.on ? '' : 'is-set'}>Off</span>
            <span className={shape.on ? 'is-set' : ''}>On</span>
          </span>
          {shape.from !== null && <span className="changelog-card__note">Previous state: {shape.from ? 'On' : 'Off'}</span>}
        </div>
      );
    case 'scalar':
      if (mixing) return <LevelMeters shape={shape} />;
      if (shape.frequency) return <FrequencyScale shape={shape} />;
      return <Knob shape={shape} />;
    case 'enum':
      return (
        <div className="changelog-shape">
          <span className="changelog-row__was">{shape.from ?? 'not captured'}</span> → <strong>{shape.to ?? 'Not captured'}</strong>
          {shape.note && <span className="changelog-card__note">{shape.note}</span>}
        </div>
      );
    case 'global':
      return (
        <div className="changelog-shape changelog-shape--stack">
          <span className="changelog-card__note">{shape.label} · whole set</span>
          <strong>{shape.to ?? 'Not captured'}</strong>
          {shape.from && <span className="changelog-row__was">was {shape.from}</span>}
        </div>
      );
    case 'endpoints':
      return (
        <div className="changelog-shape changelog-endpoints">
          <span>{shape.from ?? 'not captured'}</span>
          <span aria-hidden="true">→</span>
          <strong>{shape.to ?? 'Not captured'}</strong>
        </div>
      );
    case 'tree':
      return (
        <div className="changelog-shape">
          <span className={`changelog-tree is-${shape.sign === '+' ? 'added' : shape.sign === '−' ? 'removed' : 'changed'}`}>
            {shape.sign === '+' ? 'Added' : shape.sign === '−' ? 'Removed' : 'Changed in place'}
          </span>
          {shape.text}
        </div>
      );
    case 'placement':
      return (
        <dl className="changelog-card__facts">
          <div>
            <dt>Created at</dt>
            <dd>{createdAt(shape.startBeats, meter)}</dd>
          </div>
          <div>
            <dt>Length</dt>
            <dd>{placementLength(shape.startBeats, shape.endBeats, meter)}</dd>
          </div>
        </dl>
      );
    default:
      return <p className="changelog-shape">{shape.shape === 'text' ? shape.text : fallback}</p>;
  }
}

type Scalar = MovementShape & { shape: 'scalar' };

function LevelMeters({ shape }: { shape: Scalar }) {
  const sides = [
    { label: 'Before', fraction: shape.fromFraction, text: shape.fromLabel ?? percent(shape.fromFraction) ?? 'Not captured' },
    { label: 'After', fraction: shape.toFraction, text: shape.toLabel ?? percent(shape.toFraction) ?? 'Not captured' },
  ];
  return (
    <div className="changelog-meters">
      {sides.map((side) => (
        <figure key={side.label} className="changelog-level" role="img" aria-label={`${side.label} level ${side.text}; 0 at the top and negative infinity at the bottom`}>
          <svg width="44" height="120" viewBox="0 0 44 120" aria-hidden="true">
            <rect x="8" y="0" width="12" height="120" rx="3" className="changelog-level__track" />
            {side.fraction !== null && <rect x="8" y={120 - 120 * side.fraction} width="12" height={120 * side.fraction} rx="3" className={`changelog-level__fill is-${side.label.toLowerCase()}`} />}
            <text x="24" y="9" className="changelog-level__scale">0</text>
            <text x="24" y="118" className="changelog-level__scale">−∞</text>
          </svg>
          <figcaption>
            <span className="changelog-card__note">{side.label}</span> <strong>{side.text}</strong>
          </figcaption>
        </figure>
      ))}
    </div>
  );
}

function FrequencyScale({ shape }: { shape: Scalar }) {
  const f = shape.frequency!;
  const width = 520;
  const x = (hz: number) => 10 + frequencyPosition(hz) * (width - 20);
  const hzText = (n: number) => `${Math.round(n * 100) / 100} Hz`;
  const before = shape.fromLabel ?? hzText(f.from);
  const after = shape.toLabel ?? hzText(f.to);
  return (
    <figure className="changelog-frequency" role="img" aria-label={`Frequency moved from ${before} to ${after} on a logarithmic 20 Hz to 20 kHz scale`}>
      <svg width={width} height="56" viewBox={`0 0 ${width} 56`} aria-hidden="true">
        <line x1="10" y1="28" x2={width - 10} y2="28" className="changelog-frequency__axis" />
        {frequencyTicks.map((t) => (
          <g key={t.hz}>
            <line x1={x(t.hz)} y1="23" x2={x(t.hz)} y2="33" className="changelog-frequency__axis" />
            <text x={x(t.hz)} y="50" textAnchor="middle" className="changelog-level__scale">
              {t.label}
            </text>
          </g>
        ))}
        <circle cx={x(f.from)} cy="28" r="5" className="changelog-frequency__before" />
        <circle cx={x(f.to)} cy="28" r="6" className="changelog-frequency__after" />
      </svg>
      <figcaption>
        <span>Before {hzText(f.from)}</span> · <strong>After {hzText(f.to)}</strong>
      </figcaption>
    </figure>
  );
}

function Knob({ shape }: { shape: Scalar }) {
  const a = shape.fromFraction ?? 0;
  const b = shape.toFraction ?? 0;
  const hand = (fraction: number, length: number) => {
    const rad = ((knobAngle(fraction) - 90) * Math.PI) / 180;
    return { x2: 40 + Math.cos(rad) * length, y2: 40 + Math.sin(rad) * length };
  };
  const arcEnd = hand(1, 34);
  const arcStart = hand(0, 34);
  return (
    <div className="changelog-shape">
      <svg width="80" height="80" viewBox="0 0 80 80" role="img" aria-label={`Turned from ${Math.round(a * 100)}% to ${Math.round(b * 100)}%`}>
        <path d={`M${arcStart.x2} ${arcStart.y2} A34 34 0 1 1 ${arcEnd.x2} ${arcEnd.y2}`} className="changelog-knob__travel" />
        <circle cx="40" cy="40" r="24" className="changelog-knob__body" />
        {shape.fromFraction !== null && <line x1="40" y1="40" {...hand(a, 22)} className="changelog-knob__before" />}
        {shape.toFraction !== null && <line x1="40" y1="40" {...hand(b, 22)} className="changelog-knob__after" />}
      </svg>
      <span>
        <span className="changelog-row__was">{shape.fromLabel ?? 'Not captured'}</span> → <strong>{shape.toLabel ?? 'Not captured'}</strong>
      </span>
    </div>
  );
}

function PlacementPattern({ placements, meter }: { placements: readonly ClipChange[]; meter: Meter | null }) {
  const text = placementText(placements, meter);
  if (text === null) return <p className="changelog-card__note">Placement pattern captured; exact arrangement positions were not exposed by Live.</p>;
  const spans = placements
    .map((p) => [p.arrangement_start_beats, p.arrangement_end_beats ?? p.arrangement_start_beats] as const)
    .filter((s): s is readonly [number, number] => typeof s[0] === 'number' && typeof s[1] === 'number');
  const low = Math.min(...spans.map((s) => s[0]));
  const high = Math.max(...spans.map((s) => s[1]), low + 1);
  const width = 520;
  const x = (beat: number) => ((beat - low) / (high - low)) * width;
  return (
    <figure className="changelog-placements" role="img" aria-label={`Placement pattern across ${text}`}>
      <figcaption>
        <span className="changelog-card__note">Placement pattern</span> <strong>{text}</strong>
      </figcaption>
      <svg width={width} height="18" viewBox={`0 0 ${width} 18`} aria-hidden="true">
        <rect x="0" y="7" width={width} height="4" className="changelog-level__track" />
        {spans.map(([a, b], i) => (
          <rect key={i} x={x(a)} y="2" width={Math.max(3, x(b) - x(a) - 1)} height="14" rx="2" className="changelog-placements__block" />
        ))}
      </svg>
    </figure>
  );
}

// The roll is drawn in its own 900-unit space and scaled to the card, so a
// label sized in those units would shrink with it. Its on-screen scale is
// measured instead, and the labels are sized against it to stay readable.
function useDrawnScale(unitsWide: number) {
  const ref = useRef<SVGSVGElement>(null);
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const width = el.getBoundingClientRect().width;
      if (width > 0) setScale(width / unitsWide);
    };
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [unitsWide]);
  return { ref, scale };
}

function PianoRollDrawing({ edit, meter }: { edit: MidiClipChange; meter: Meter | null }) {
  const roll = pianoRoll(edit, meter);
  const drawn = useDrawnScale(roll.width);
  const laneCount = roll.highPitch - roll.lowPitch + 1;
  const height = laneCount * roll.laneHeight;
  const listed = roll.sides.flatMap((side) => side.notes.map((n) => ({ side: side.label, note: n.note as SnapshotNote })));
  const before = roll.sides.find((s) => s.label === 'Before')?.notes.length ?? 0;
  const after = roll.sides.find((s) => s.label !== 'Before')?.notes.length ?? 0;
  return (
    <figure className="changelog-roll" aria-label="Exact captured MIDI pattern">
      <figcaption>
        <span className="changelog-card__note">Piano roll · clip beats</span> <strong>{roll.pitchNames}</strong>
      </figcaption>
      {roll.sides.map((side) => (
        <div key={side.label} className="changelog-roll__side">
          <span className="changelog-roll__label">
            {side.label} · {side.count === 1 ? '1 note' : `${side.count} notes`}
          </span>
          <svg
            ref={side === roll.sides[0] ? drawn.ref : undefined}
            width="100%"
            viewBox={`0 0 ${roll.width} ${height + 14}`}
            preserveAspectRatio="xMinYMin meet"
            aria-hidden="true"
            style={{ ['--roll-units-per-px' as string]: String(1 / drawn.scale) }}
          >
            {Array.from({ length: laneCount }, (_, i) => (
              <rect
                key={i}
                x={roll.keyArea}
                y={i * roll.laneHeight}
                width={roll.noteArea}
                height={roll.laneHeight}
                className={(roll.highPitch - i) % 12 === 0 ? 'changelog-roll__lane is-c' : [1, 3, 6, 8, 10].includes(((roll.highPitch - i) % 12 + 12) % 12) ? 'changelog-roll__lane is-black' : 'changelog-roll__lane'}
              />
            ))}
            {roll.ticks.map((t) => (
              <g key={t.x}>
                <line x1={t.x} y1="0" x2={t.x} y2={height} className="changelog-roll__tick" />
                <text x={t.x + 2} y={height + 11} className="changelog-level__scale">
                  {t.label}
                </text>
              </g>
            ))}
            {roll.keys.map((k) => (
              <text key={k.y} x={roll.keyArea - 6} y={k.y + roll.laneHeight - 2} textAnchor="end" className="changelog-level__scale">
                {k.label}
              </text>
            ))}
            {side.notes.map((n, i) => (
              <g key={i} className={n.muted ? 'changelog-roll__note is-muted' : 'changelog-roll__note'}>
                <rect x={n.x} y={n.y + 1} width={n.width} height={roll.laneHeight - 2} rx="2" />
                {n.label && (
                  <text x={n.x + 3} y={n.y + roll.laneHeight - 3} className="changelog-roll__name">
                    {n.label}
                  </text>
                )}
              </g>
            ))}
          </svg>
        </div>
      ))}
      <p className="changelog-card__note">
        {roll.windowStart} · {roll.windowLength}
      </p>
      {roll.truncated && <p className="changelog-card__note">Pattern detail reached Tarrow’s capture limit. Open the saved .als for notes beyond this snapshot.</p>}
      <details className="changelog-roll__list">
        <summary>{`Show all captured notes · ${before} before · ${after} after`}</summary>
        <ul>
          {listed.map(({ side, note }, i) => (
            <li key={i}>
              {side === 'Pattern' ? 'After' : side}: {noteFacts(note, meter).join(' · ')}
            </li>
          ))}
        </ul>
      </details>
    </figure>
  );
}

function PitchSpanDrawing({ edit }: { edit: MidiClipChange }) {
  const span = pitchSpan(edit);
  if (!span) return <p className="changelog-card__note">Pitch range was not captured.</p>;
  const width = 420;
  const x = (p: number) => ((p - span.windowLow) / (span.windowHigh - span.windowLow)) * width;
  return (
    <figure className="changelog-span" aria-label="Pitch span · lowest to highest">
      <figcaption className="changelog-card__note">Pitch span · lowest to highest</figcaption>
      {span.rows.map((row) => (
        <div key={row.label} className="changelog-span__row">
          <span className="changelog-roll__label">{row.label}</span>
          <svg width={width} height="26" viewBox={`0 0 ${width} 26`} aria-hidden="true">
            <rect x="0" y="6" width={width} height="8" rx="4" className="changelog-level__track" />
            {row.low !== null && row.high !== null && <rect x={x(row.low)} y="4" width={Math.max(6, x(row.high) - x(row.low))} height="12" rx="4" className="changelog-level__fill is-after" />}
            {span.cs.map((c) => (
              <text key={c} x={x(c)} y="25" className="changelog-level__scale">
                {`C${c / 12 - 2}`}
              </text>
            ))}
          </svg>
          <strong>{row.text}</strong>
        </div>
      ))}
    </figure>
  );
}
