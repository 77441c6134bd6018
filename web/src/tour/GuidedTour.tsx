// The guided tour's overlay: a card beside the highlighted element of the
// live page, the ring around it and the dim around that. The pointer passes
// through everywhere but the card, so the producer clicks the real page.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useT } from '../i18n/LanguageProvider';
import { Pips } from '../shared/Pips';
import { placeCard, targetRect, unmeasuredCardHeight, type CardSpot, type Rect } from './placement';
import { tourSteps, type TourContext, type TourOutcome, type TourStep } from './steps';
import { tourControlTexts as C } from './texts';

export const tourCheckMs = 200;

export interface GuidedTourProps extends TourContext {
  onFinish: (outcome: TourOutcome) => void;
  steps?: readonly TourStep[];
}

interface Placement {
  rect: Rect | null;
  spot: CardSpot;
}

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function GuidedTour({ surface, connectedSongs, onFinish, steps = tourSteps }: GuidedTourProps) {
  const t = useT();
  const [index, setIndex] = useState(0);
  const [complete, setComplete] = useState(false);
  const [placement, setPlacement] = useState<Placement>(() => ({ rect: null, spot: placeCard(null, windowSize()) }));
  // Set when "Back" lands on a step that would advance by itself at once.
  const hold = useRef(false);
  const cardRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const finishRef = useRef(onFinish);
  finishRef.current = onFinish;

  const last = steps.length - 1;
  const step = steps[index];
  const ctx: TourContext = { surface, connectedSongs };
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  const arrived = step.here !== undefined && complete;
  const anchor = arrived ? step.here?.anchor : step.anchor;

  const go = useCallback(
    (next: number) => {
      const target = Math.min(Math.max(next, 0), last);
      const landing = steps[target];
      const backwards = target < index;
      hold.current = backwards && !!landing.done && !landing.here && landing.done(ctxRef.current);
      setComplete(landing.done ? landing.done(ctxRef.current) : false);
      setIndex(target);
    },
    [index, last, steps],
  );

  const place = useCallback(() => {
    const rect = targetRect(anchor?.() ?? null);
    const height = cardRef.current?.offsetHeight || unmeasuredCardHeight;
    const spot = placeCard(rect, windowSize(), height);
    setPlacement((old) =>
      old.spot.top === spot.top &&
      old.spot.left === spot.left &&
      JSON.stringify(old.rect) === JSON.stringify(rect)
        ? old
        : { rect, spot },
    );
  }, [anchor]);

  // The completion test, run on every change of the context and every 200 ms;
  // steps without an arrived form move on by themselves once complete.
  const check = useCallback(() => {
    const now = step.done ? step.done(ctxRef.current) : false;
    setComplete(now);
    if (now && step.done && !step.here && !hold.current && index < last) go(index + 1);
  }, [step, index, last, go]);

  useEffect(() => {
    check();
  }, [check, surface, connectedSongs]);

  useEffect(() => {
    const timer = setInterval(() => {
      check();
      place();
    }, tourCheckMs);
    window.addEventListener('resize', place);
    return () => {
      clearInterval(timer);
      window.removeEventListener('resize', place);
    };
  }, [check, place]);

  // A new step, or a step turning arrived or back: bring its target into view,
  // place the card and give the card's title the focus.
  useLayoutEffect(() => {
    anchor?.()?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    place();
    titleRef.current?.focus({ preventScroll: true });
    // Only the step and its arrived state decide this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index, arrived]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      finishRef.current('skipped');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const forward = () => {
    if (step.action && step.done && !step.optional && !step.done(ctxRef.current)) {
      const target = step.anchor?.();
      if (target instanceof HTMLElement) {
        target.click();
        if (step.here) return;
      }
    }
    go(index + 1);
  };

  const finishedNow = index === last && !!step.finished?.(ctx);
  const title = arrived ? step.here!.title : step.title;
  const body = arrived ? step.here!.body : finishedNow && step.finishedBody ? step.finishedBody : step.body;
  const note = step.note?.(ctx) ?? null;
  const offerFinishAction = index === last && step.finishAction !== undefined && !finishedNow;
  const primaryLabel = index === 0 ? C.start : index === last ? C.finish : step.optional ? C.skipForNow : C.next;

  const { rect, spot } = placement;
  return createPortal(
    <div className="tour" data-step={step.id} data-arrived={arrived ? '' : undefined}>
      {rect ? (
        <div
          className="tour__ring"
          aria-hidden="true"
          style={{ top: rect.top - 6, left: rect.left - 6, width: rect.width + 12, height: rect.height + 12 }}
        />
      ) : (
        <div className="tour__dim" aria-hidden="true" />
      )}
      <div
        key={`${step.id}:${arrived ? 'arrived' : 'plain'}`}
        ref={cardRef}
        className="tour__card"
        role="dialog"
        aria-modal="false"
        aria-labelledby="tour-title"
        aria-describedby="tour-body"
        style={{ top: spot.top, left: spot.left }}
      >
        <div className="tour__count">
          <Pips total={steps.length} current={index} filled={(i) => i < index} label={t(C.stepCount, { n: index + 1, total: steps.length })} />
        </div>
        <h2 id="tour-title" ref={titleRef} tabIndex={-1}>
          {t(title)}
        </h2>
        <p id="tour-body">{t(body)}</p>
        {note && (
          <p className="tour__note" role="status">
            {t(note.text, note.values)}
          </p>
        )}
        {step.action && !arrived && <p className="tour__action">{t(step.action)}</p>}
        <div className="tour__controls">
          {index < last ? (
            <button type="button" className="tour__skip" onClick={() => onFinish('skipped')}>
              {t(C.skipTour)}
            </button>
          ) : (
            <span />
          )}
          <div className="tour__steps">
            {index > 0 && index < last && (
              <button type="button" className="ui-button ui-button--secondary" onClick={() => go(index - 1)}>
                {t(C.back)}
              </button>
            )}
            {offerFinishAction ? (
              <>
                <button type="button" className="ui-button ui-button--secondary" onClick={() => onFinish('finished')}>
                  {t(C.later)}
                </button>
                <button type="button" className="ui-button ui-button--primary" onClick={() => onFinish('connect')}>
                  {t(step.finishAction!)}
                </button>
              </>
            ) : (
              <button
                type="button"
                className="ui-button ui-button--primary"
                onClick={index === last ? () => onFinish('finished') : forward}
              >
                {t(primaryLabel)}
              </button>
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
