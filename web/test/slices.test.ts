import { describe, expect, it } from 'vitest';
import { nextTask, runAll, runSliced, sliceRecords, sortSteps, type Steps } from '../src/shared/slices';
import { buildVersionReport, versionReportSteps } from '../src/history/grouping';
import type { BundleCapture } from '../src/history/records';

// Items with many equal keys, so that the order among equals shows.
const items = (n: number) => Array.from({ length: n }, (_, i) => ({ key: (i * 7919) % 97, at: i }));

describe('work done a slice at a time', () => {
  it.each([
    ['one run', sliceRecords - 1],
    ['two runs', sliceRecords + 1],
    ['runs not a power of two', sliceRecords * 5 + 123],
  ])('sorts %s as the list sort does, equal items in their first order', (_, n) => {
    const order = (a: { key: number }, b: { key: number }) => a.key - b.key;
    const sliced = items(n);
    let slices = 0;
    const steps = sortSteps(sliced, order);
    while (!steps.next().done) slices++;
    expect(sliced).toEqual(items(n).sort(order));
    expect(slices > 0).toBe(n > sliceRecords);
  });

  // Lists that come partly or wholly in order, which the sort leaves or
  // merges as they are.
  it.each([
    ['in order already', (n: number) => items(n).sort((a, b) => a.key - b.key)],
    ['two halves each in order', (n: number) => [...items(n / 2).sort((a, b) => a.key - b.key), ...items(n / 2).map((x) => ({ ...x, at: x.at + n })).sort((a, b) => a.key - b.key)]],
    ['in order but for its last item', (n: number) => [...items(n - 1).sort((a, b) => a.key - b.key), { key: 0, at: n }]],
    ['in reverse', (n: number) => items(n).sort((a, b) => b.key - a.key)],
  ])('sorts a long list %s as the list sort does', (_, make) => {
    const order = (a: { key: number }, b: { key: number }) => a.key - b.key;
    const n = sliceRecords * 6;
    const sliced = make(n);
    runAll(sortSteps(sliced, order));
    expect(sliced).toEqual(make(n).sort(order));
  });

  it('hands the page back between slices and stops when the result is no longer wanted', async () => {
    let done = 0;
    function* count(): Steps<number> {
      for (let i = 0; i < 3; i++) {
        done++;
        yield;
      }
      return done;
    }
    expect(runAll(count())).toBe(3);
    expect(await runSliced(count())).toBe(6);
    let asked = 0;
    expect(await runSliced(count(), () => ++asked >= 2)).toBeNull();
    expect(done).toBe(8);
    await nextTask();
  });

  // A take longer than a slice, with moves on two controls and equal times:
  // the report built in slices is the one built at once.
  it('builds the report of a long take in slices as it builds it at once', async () => {
    const n = sliceRecords * 2 + 17;
    const t0 = 1_700_000_000_000;
    const capture: BundleCapture = {
      session: { id: 's1', started_at_ms: t0, ended_at_ms: t0 + n * 1000, events: Array.from({ length: n }, (_, i) => ({ id: String(i + 1), type: 'parameter_changed', timestamp_ms: t0 + Math.floor(i / 3) * 1000, action_id: i + 1, action_cause: 'unknown' })) } as unknown as BundleCapture['session'],
      schema: null,
      changes: Array.from({ length: n }, (_, i) => ({ id: `pc::${i + 1}`, parameter_id: `c${i % 2}`, track_id: 't1', track_name: 'Bass', device_name: 'EQ', parameter_name: `Control ${i % 2}`, before_value_percent: i % 100, after_value_percent: (i + 1) % 100, changed_at_ms: t0 + Math.floor(i / 3) * 1000 })),
      note_edits: [],
      clip_events: [],
      moments: [],
    } as unknown as BundleCapture;
    const whole = buildVersionReport([capture]);
    const sliced = (await runSliced(versionReportSteps([capture])))!;
    expect(sliced.decisions).toEqual(whole.decisions);
    expect([...sliced.evidence]).toEqual([...whole.evidence]);
  });
});
