import { describe, expect, it } from 'vitest';
import {
  buildPyramid, clampSpan, detailRate, drawMode, followPlayhead, levelFor, minimumSpan, panBy, rulerLabel, rulerStep, sliderFromSpan, spanFromSlider, zoomAround,
} from '../../src/release/waveformZoom';

describe('the span the zoomed view shows', () => {
  it.each([
    [200, 0.01 / 200],
    [0.005, 1],
    [0, 1 / 1024],
    [null, 1 / 1024],
  ])('a mix of %s s can be zoomed to %s of its length', (duration, want) => {
    expect(minimumSpan(duration)).toBeCloseTo(want, 12);
  });

  it.each([
    // view, factor, anchor, want
    [{ start: 0, span: 1 }, 2, 0.5, { start: 0.25, span: 0.5 }],
    [{ start: 0, span: 1 }, 2, 0, { start: 0, span: 0.5 }],
    [{ start: 0.25, span: 0.5 }, 0.5, 0.5, { start: 0, span: 1 }],
    // Zooming out near the end stays inside the mix.
    [{ start: 0.8, span: 0.2 }, 0.5, 1, { start: 0.6, span: 0.4 }],
    // Never closer than the smallest span.
    [{ start: 0.5, span: 0.001 }, 8, 0.5, { start: 0.50025, span: 0.0005 }],
  ])('%j zoomed by %s around %s is %j', (view, factor, anchor, want) => {
    const got = zoomAround(view, factor, anchor, 0.0005);
    expect(got.start).toBeCloseTo(want.start, 9);
    expect(got.span).toBeCloseTo(want.span, 9);
  });

  it('pans by parts of the span, never past either end', () => {
    expect(panBy({ start: 0.2, span: 0.2 }, 0.25, 0.001)).toEqual({ start: 0.25, span: 0.2 });
    expect(panBy({ start: 0.7, span: 0.2 }, 1, 0.001).start).toBeCloseTo(0.8, 12);
    expect(panBy({ start: 0.05, span: 0.2 }, -1, 0.001)).toEqual({ start: 0, span: 0.2 });
    expect(clampSpan({ start: -1, span: 3 }, 0.01)).toEqual({ start: 0, span: 1 });
  });

  it('maps the slider logarithmically between the whole mix and the closest view', () => {
    const min = 1e-4;
    expect(spanFromSlider(0, min)).toBe(1);
    expect(spanFromSlider(1000, min)).toBeCloseTo(min, 12);
    expect(spanFromSlider(500, min)).toBeCloseTo(1e-2, 12);
    for (const step of [0, 137, 500, 999, 1000]) expect(sliderFromSpan(spanFromSlider(step, min), min)).toBe(step);
  });

  it('follows a playhead that left the view, and leaves one inside it alone', () => {
    const view = { start: 0.1, span: 0.2 };
    expect(followPlayhead(view, 0.25, 0.001)).toBe(view);
    const moved = followPlayhead(view, 0.5, 0.001);
    expect(moved.start).toBeCloseTo(0.45, 12);
    expect(moved.span).toBe(0.2);
  });
});

describe('the time ruler', () => {
  it.each([
    [360, 1000, 60],
    [300, 1000, 30],
    [10, 1000, 1],
    [1, 1000, 0.1],
    [0.01, 1000, 0.001],
    [3600, 400, 600],
  ])('%s s across %s px steps every %s s', (span, width, want) => {
    expect(rulerStep(span, width)).toBe(want);
  });

  it.each([
    [75, 30, '1:15'],
    [1.5, 0.5, '0:01.5'],
    [61.25, 0.05, '1:01.25'],
    [0.123, 0.001, '0:00.123'],
    [59.99, 0.1, '1:00.0'],
  ])('%s s on a %s s step reads %s', (sec, step, want) => {
    expect(rulerLabel(sec, step)).toBe(want);
  });
});

describe('drawing the detail', () => {
  it.each([
    [8, 'dots'],
    [6, 'dots'],
    [2, 'line'],
    [1, 'line'],
    [0.5, 'envelope'],
  ])('%s pixels per sample draws %s', (p, want) => {
    expect(drawMode(p)).toBe(want);
  });

  it.each([
    [48_000, 44_100, 48_000],
    [null, 44_100, 44_100],
    [null, 1_000, 48_000],
    [900_000, null, 48_000],
  ])('decodes with header %s and mix rate %s at %s', (header, mix, want) => {
    expect(detailRate(header, mix, 48_000)).toBe(want);
  });

  it('builds each level of the pyramid from the one below, with the same extremes and energy', () => {
    const samples = new Float32Array(5000);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.sin(i / 37) * (i % 1000 === 0 ? 1 : 0.5);
    const levels = buildPyramid(samples);
    expect(levels.map((l) => [l.block, l.min.length])).toEqual([[16, 313], [256, 20], [4096, 2]]);
    let lo = Infinity, hi = -Infinity, sq = 0;
    for (let i = 0; i < 4096; i++) { lo = Math.min(lo, samples[i]); hi = Math.max(hi, samples[i]); sq += samples[i] ** 2; }
    expect(levels[2].min[0]).toBe(lo);
    expect(levels[2].max[0]).toBe(hi);
    expect(levels[2].meanSquare[0]).toBeCloseTo(sq / 4096, 6);
    // The short last block is the mean of its own 904 samples only.
    let tail = 0;
    for (let i = 4096; i < 5000; i++) tail += samples[i] ** 2;
    expect(levels[2].meanSquare[1]).toBeCloseTo(tail / 904, 6);
    expect(levelFor(levels, 10)).toBeNull();
    expect(levelFor(levels, 300)?.block).toBe(256);
    expect(levelFor(levels, 1e6)?.block).toBe(4096);
  });
});
