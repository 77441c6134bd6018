// The Calculator surface: note lengths at a tempo and the frequency of a note,
// every result one click from the clipboard. Nothing is stored; each visit
// starts afresh.
import './CalculatorScreen.css';
import { useEffect, useId, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { copyText } from '../shared/clipboard';
import { fillPlaceholders } from '../i18n/languages';
import {
  canStepOctave,
  copiedForm,
  copyMessageMs,
  defaultBpm,
  defaultNoteText,
  feels,
  formatTempo,
  frequency,
  noteLengths,
  noteName,
  octaveNotes,
  readNote,
  readTempo,
  shownParts,
  stepNote,
  stepTempo,
  tapTempo,
  type FeelId,
  type Reading,
} from './formulas';
import { calculatorTexts as T, noteInfo, tempoInfo, type InfoPair } from './texts';

interface CopyFeedback {
  key: string | null;
  message: string;
}

// One section's copy feedback: which result was copied and the message line,
// both cleared 1.6 s after the last copy.
function useCopyFeedback() {
  const [feedback, setFeedback] = useState<CopyFeedback>({ key: null, message: '' });
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const copy = async (key: string, value: string, unit: string) => {
    const done = await copyText(value);
    if (!alive.current) return;
    clearTimeout(timer.current);
    setFeedback(
      done
        ? { key, message: fillPlaceholders(T.copied, { value, unit }) }
        : { key: null, message: fillPlaceholders(T.copyFailed, { value }) },
    );
    timer.current = setTimeout(() => setFeedback({ key: null, message: '' }), copyMessageMs);
  };
  return { feedback, copy };
}

function Info({ lead, pairs, maths }: { lead: string; pairs: readonly InfoPair[]; maths: string }) {
  return (
    <details className="calc-info">
      <summary className="calc-info__summary">
        <span className="calc-info__badge" aria-hidden="true">
          i
        </span>
        {T.infoSummary}
      </summary>
      <div className="calc-info__body">
        <p>{lead}</p>
        <dl className="calc-info__pairs">
          {pairs.map((pair) => (
            <div key={pair.term} className="calc-info__pair">
              <dt>{pair.term}</dt>
              <dd>{pair.description}</dd>
            </div>
          ))}
        </dl>
        <p className="calc-info__maths">{maths}</p>
      </div>
    </details>
  );
}

function CopyValue({ value, unit, copied, large }: { value: number; unit: string; copied: boolean; large: boolean }) {
  const parts = shownParts(value);
  return (
    <>
      {large ? (
        <span className="calc-copy__value">
          <span className="calc-copy__whole">{parts.whole}</span>
          <span className="calc-copy__decimals">{parts.decimals}</span>
        </span>
      ) : (
        <span className="calc-copy__value calc-copy__value--small">{parts.whole + parts.decimals}</span>
      )}
      <span className="calc-copy__unit">{copied ? T.copiedUnit : unit}</span>
    </>
  );
}

function arrowStep(event: KeyboardEvent<HTMLInputElement>, small: number, large: number): number | null {
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return null;
  event.preventDefault();
  const size = event.shiftKey ? large : small;
  return event.key === 'ArrowUp' ? size : -size;
}

// The state behind one stepped field: the text as typed, the last value it
// read as, and the handlers that keep the two in step. The arrow keys step by
// `small`, with Shift by `large`; a settled value rewrites the text.
function useSteppedValue(options: {
  startText: string;
  startValue: number;
  read: (text: string) => Reading;
  format: (value: number) => string;
  step: (value: number, by: number) => number;
  small: number;
  large: number;
}) {
  const { read, format, step, small, large } = options;
  const [text, setText] = useState(options.startText);
  const [value, setValue] = useState(options.startValue);
  const reading = read(text);
  const problem = reading.ok ? '' : reading.problem;

  const settle = (next: number) => {
    setValue(next);
    setText(format(next));
  };
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    setText(event.target.value);
    const next = read(event.target.value);
    if (next.ok) setValue(next.value);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const by = arrowStep(event, small, large);
    if (by !== null) settle(step(value, by));
  };
  return { text, value, problem, settle, onChange, onKeyDown };
}

// A text field between a step-down and a step-up button, with its problem
// line and its hint (the hint hides while a problem shows).
function StepField(props: {
  id: string;
  label: string;
  hint: string;
  unit?: string;
  inputMode?: 'decimal';
  text: string;
  problem: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
  down: { label: string; onClick: () => void };
  up: { label: string; onClick: () => void };
}) {
  const { id, problem } = props;
  return (
    <div className="calc-field">
      <label className="calc-field__label" htmlFor={`${id}-input`}>
        {props.label}
      </label>
      <div className="calc-field__row">
        <button type="button" className="calc-step" aria-label={props.down.label} title={props.down.label} onClick={props.down.onClick}>
          −
        </button>
        <input
          id={`${id}-input`}
          className="calc-field__input"
          type="text"
          inputMode={props.inputMode}
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          value={props.text}
          aria-invalid={problem ? 'true' : undefined}
          aria-describedby={`${id}-problem ${id}-hint`}
          onChange={props.onChange}
          onKeyDown={props.onKeyDown}
        />
        {props.unit !== undefined && <span className="calc-field__unit">{props.unit}</span>}
        <button type="button" className="calc-step" aria-label={props.up.label} title={props.up.label} onClick={props.up.onClick}>
          +
        </button>
      </div>
      <p id={`${id}-problem`} className="calculator__problem">
        {problem}
      </p>
      <p id={`${id}-hint`} className="calc-hint" hidden={problem !== ''}>
        {props.hint}
      </p>
    </div>
  );
}

function TempoSection({ startBpm }: { startBpm: number }) {
  const ids = useId();
  const { text, value: bpm, problem, settle, onChange, onKeyDown } = useSteppedValue({
    startText: formatTempo(startBpm),
    startValue: startBpm,
    read: readTempo,
    format: formatTempo,
    step: stepTempo,
    small: 1,
    large: 10,
  });
  const [feelId, setFeelId] = useState<FeelId>('straight');
  const taps = useRef<number[]>([]);
  const { feedback, copy } = useCopyFeedback();

  const feel = feels.find((f) => f.id === feelId) ?? feels[0];
  const lengths = noteLengths(bpm, feel);
  const feelWord = feel.name.toLowerCase();

  const onTap = () => {
    const result = tapTempo(taps.current, performance.now());
    taps.current = result.taps;
    if (result.bpm !== null) settle(result.bpm);
  };

  return (
    <section className="calculator__section calc-tempo" aria-labelledby={`${ids}-heading`}>
      <h2 id={`${ids}-heading`}>{T.tempoHeading}</h2>
      <p className="calculator__text">{T.tempoText}</p>
      <Info lead={tempoInfo.lead} pairs={tempoInfo.pairs} maths={tempoInfo.maths} />
      <div className="calc-deck">
        <StepField
          id={ids}
          label={T.tempoLabel}
          hint={T.tempoHint}
          unit={T.bpm}
          inputMode="decimal"
          text={text}
          problem={problem}
          onChange={onChange}
          onKeyDown={onKeyDown}
          down={{ label: T.slower, onClick: () => settle(stepTempo(bpm, -1)) }}
          up={{ label: T.faster, onClick: () => settle(stepTempo(bpm, 1)) }}
        />
        <fieldset className="calc-tempo__feel">
          <legend className="calc-field__label">{T.feel}</legend>
          <div className="calc-tempo__feel-options">
            {feels.map((f) => (
              <label key={f.id} className={['calc-tempo__feel-option', f.id === feelId ? 'is-selected' : ''].filter(Boolean).join(' ')}>
                <input type="radio" name={`${ids}-feel`} value={f.id} checked={f.id === feelId} onChange={() => setFeelId(f.id)} />
                <span>{f.name}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <button type="button" className="calc-pill" onClick={onTap}>
          {T.tap}
        </button>
      </div>
      <ul className="calc-grid" aria-label={fillPlaceholders(T.tempoGrid, { feel: feel.name, tempo: formatTempo(bpm) })}>
        {lengths.map(({ division, ms, hz }) => {
          const msKey = `${division.value}-ms`;
          const hzKey = `${division.value}-hz`;
          const msValue = copiedForm(ms);
          const hzValue = copiedForm(hz);
          return (
            <li key={division.value} className="calc-tile">
              <div className="calc-tile__head">
                <span className="calc-tile__label">{division.label}</span>
                <span className="calc-tile__name">{division.name}</span>
              </div>
              <button
                type="button"
                className="calc-copy"
                data-copied={feedback.key === msKey ? 'true' : undefined}
                aria-label={fillPlaceholders(T.copyMs, { feel: feelWord, label: division.label, value: msValue })}
                onClick={() => void copy(msKey, msValue, 'ms')}
              >
                <CopyValue value={ms} unit="ms" copied={feedback.key === msKey} large />
              </button>
              <button
                type="button"
                className="calc-copy calc-copy--hz"
                data-copied={feedback.key === hzKey ? 'true' : undefined}
                aria-label={fillPlaceholders(T.copyHz, { feel: feelWord, label: division.label, value: hzValue })}
                onClick={() => void copy(hzKey, hzValue, 'Hz')}
              >
                <CopyValue value={hz} unit="Hz" copied={feedback.key === hzKey} large={false} />
              </button>
            </li>
          );
        })}
      </ul>
      <p className="calculator__copied" role="status" aria-live="polite">
        {feedback.message}
      </p>
    </section>
  );
}

function NoteSection() {
  const ids = useId();
  const start = readNote(defaultNoteText);
  const { text, value: midi, problem, settle, onChange, onKeyDown } = useSteppedValue({
    startText: defaultNoteText,
    startValue: start.ok ? start.value : 69,
    read: readNote,
    format: noteName,
    step: stepNote,
    small: 1,
    large: 12,
  });
  const { feedback, copy } = useCopyFeedback();

  const notes = octaveNotes(midi);

  return (
    <section className="calculator__section calc-note" aria-labelledby={`${ids}-heading`}>
      <h2 id={`${ids}-heading`}>{T.noteHeading}</h2>
      <p className="calculator__text">{T.noteText}</p>
      <Info lead={noteInfo.lead} pairs={noteInfo.pairs} maths={noteInfo.maths} />
      <div className="calc-deck">
        <StepField
          id={ids}
          label={T.noteLabel}
          hint={T.noteHint}
          text={text}
          problem={problem}
          onChange={onChange}
          onKeyDown={onKeyDown}
          down={{ label: T.down, onClick: () => settle(stepNote(midi, -1)) }}
          up={{ label: T.up, onClick: () => settle(stepNote(midi, 1)) }}
        />
        <div className="calc-note__octaves">
          <button type="button" className="calc-pill" disabled={!canStepOctave(midi, -12)} onClick={() => settle(stepNote(midi, -12))}>
            {T.octaveDown}
          </button>
          <button type="button" className="calc-pill" disabled={!canStepOctave(midi, 12)} onClick={() => settle(stepNote(midi, 12))}>
            {T.octaveUp}
          </button>
        </div>
      </div>
      <ul className="calc-grid" aria-label={fillPlaceholders(T.noteGrid, { first: noteName(notes[0]), last: noteName(notes[notes.length - 1]) })}>
        {notes.map((note) => {
          const name = noteName(note);
          const hz = frequency(note);
          const value = copiedForm(hz);
          const key = `note-${note}`;
          const current = note === midi;
          return (
            <li
              key={note}
              className={['calc-tile', current ? 'is-current' : ''].filter(Boolean).join(' ')}
              data-current={current ? 'true' : undefined}
              aria-current={current ? 'true' : undefined}
            >
              <div className="calc-tile__head">
                <span className="calc-tile__label">{name}</span>
              </div>
              <button
                type="button"
                className="calc-copy"
                data-copied={feedback.key === key ? 'true' : undefined}
                aria-label={fillPlaceholders(T.copyNote, { name, value })}
                onClick={() => void copy(key, value, 'Hz')}
              >
                <CopyValue value={hz} unit="Hz" copied={feedback.key === key} large />
              </button>
            </li>
          );
        })}
      </ul>
      <p className="calculator__copied" role="status" aria-live="polite">
        {feedback.message}
      </p>
    </section>
  );
}

export default function CalculatorScreen({ initialBpm }: { initialBpm?: unknown }) {
  const start = typeof initialBpm === 'number' && readTempo(String(initialBpm)).ok ? initialBpm : defaultBpm;
  return (
    <div className="calculator">
      <SurfaceHeader eyebrow={T.eyebrow} title={T.title} context={T.context} />
      <TempoSection startBpm={start} />
      <NoteSection />
    </div>
  );
}
