import { describe, expect, it } from 'vitest';
import { ProblemLog, problemCarryKey } from '../src/errors/problemLog';

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() { return data.size; },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

function logAt(clock: { now: number }, store = memoryStorage()) {
  return new ProblemLog({ now: () => clock.now, session: () => store });
}

describe('ProblemLog', () => {
  it('merges a repeat within two seconds, whatever its scope, and keeps one three seconds later', () => {
    const clock = { now: 10_000 };
    const log = logAt(clock);
    const id = log.record('Projects', 'Could not rename', '  boom  ');
    clock.now += 1_999;
    expect(log.record('Report', 'Could not rename', 'boom')).toBe(id);
    expect(log.list()).toHaveLength(1);
    clock.now += 3_000;
    expect(log.record('Projects', 'Could not rename', 'boom')).not.toBe(id);
    expect(log.list()).toHaveLength(2);
    expect(id).toMatch(/^err-[0-9a-z]+-[0-9a-z]{5}$/);
  });

  it('drops the oldest entry past fifty', () => {
    const clock = { now: 0 };
    const log = logAt(clock);
    for (let i = 0; i < 51; i++) log.record('Tarrow', `problem ${i}`);
    expect(log.list()).toHaveLength(50);
    expect(log.list()[0].message).toBe('problem 1');
  });

  it('normalises details: empty text is none, errors give their stack, values their JSON', () => {
    const log = logAt({ now: 0 });
    log.record('s', 'a', '   ');
    const e = new Error('bad');
    e.stack = '  Error: bad\n at x  ';
    log.record('s', 'b', e);
    log.record('s', 'c', { code: 7 });
    expect(log.list().map((p) => p.detail)).toEqual([undefined, 'Error: bad\n at x', '{"code":7}']);
  });

  it('carries over a restart once and drops malformed entries', () => {
    const store = memoryStorage();
    const before = logAt({ now: 5 }, store);
    before.record('Tarrow', 'Tarrow hit an unexpected screen error.', 'stack');
    before.carry();
    const raw = JSON.parse(store.getItem(problemCarryKey) ?? '[]');
    store.setItem(problemCarryKey, JSON.stringify([...raw, { id: 1 }, 'x', { id: 'e', at_ms: 'no', scope: 's', message: 'm' }]));
    const after = logAt({ now: 9 }, store);
    after.record('Startup', 'fresh');
    after.restore();
    expect(after.list().map((p) => p.message)).toEqual(['Tarrow hit an unexpected screen error.', 'fresh']);
    expect(store.getItem(problemCarryKey)).toBeNull();
    const notAList = memoryStorage({ [problemCarryKey]: '{"id":"x"}' });
    const third = logAt({ now: 1 }, notAList);
    third.restore();
    expect(third.list()).toEqual([]);
    expect(notAList.getItem(problemCarryKey)).toBeNull();
  });
});
