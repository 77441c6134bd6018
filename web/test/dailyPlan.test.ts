import { describe, expect, it } from 'vitest';
import { composeDailyPlan, nextPlanMoment, readDailyPlanSetting } from '../src/polling/dailyPlan';

describe('daily plan setting', () => {
  it('reads only well-formed values', () => {
    expect(readDailyPlanSetting(null)).toEqual({ enabled: false, time: '09:00' });
    expect(readDailyPlanSetting('{"enabled":true,"time":"25:00"}')).toEqual({ enabled: true, time: '09:00' });
    expect(readDailyPlanSetting('{"enabled":"true","time":"08:30"}')).toEqual({ enabled: false, time: '08:30' });
    expect(readDailyPlanSetting('{"enabled":true,"time":"8:30"}').time).toBe('09:00');
    expect(readDailyPlanSetting('not json')).toEqual({ enabled: false, time: '09:00' });
  });
});

describe('next plan moment', () => {
  it('fires tomorrow when switched on just after the time', () => {
    const at = nextPlanMoment('08:30', new Date(2026, 2, 10, 8, 30, 20));
    expect(at).toEqual(new Date(2026, 2, 11, 8, 30, 0));
  });
  it('fires today when the time is still ahead', () => {
    expect(nextPlanMoment('08:30', new Date(2026, 2, 10, 8, 29, 59))).toEqual(new Date(2026, 2, 10, 8, 30, 0));
  });
});

describe('plan wording', () => {
  const now = new Date(2026, 2, 10, 9, 0, 0);
  const task = (title: string, due = '2026-03-10', completed = false) => ({ title, due_date: due, completed });
  it('lists two titles and counts the rest', () => {
    const plan = composeDailyPlan([task('A'), task('B'), task('C'), task('Done', '2026-03-10', true), task('Later', '2026-03-11')], [], now);
    expect(plan).toEqual({ title: 'Today’s studio plan', body: '3 tasks: A · B · +1 more' });
  });
  it('joins tasks and releases', () => {
    const plan = composeDailyPlan([task('Mix')], [{ name: ' EP ', releaseDate: '2026-03-10' }, { name: ' ', releaseDate: '2026-03-10' }], now);
    expect(plan.body).toBe('1 task: Mix  •  Release: EP');
  });
  it('says the plan is clear without anything due', () => {
    expect(composeDailyPlan([], [], now)).toEqual({ title: 'Your studio plan is clear', body: 'No scheduled tasks or releases for today.' });
  });
});

describe('sending the plan', () => {
  it('tells a plan that could not be read from a notification that was not shown', async () => {
    const { sendDailyPlan } = await import('../src/frame/useDailyPlanReminder');
    const quiet = console.error;
    console.error = () => {};
    try {
      const failedRead = await sendDailyPlan(async () => {
        throw new Error('library locked');
      });
      expect(failedRead).toBe('read-failed');
    } finally {
      console.error = quiet;
    }
  });
});

describe('releases for the plan', () => {
  it('carries releases an older page kept into the library before reading them', async () => {
    const { libraryReleases } = await import('../src/frame/useDailyPlanReminder');
    const { LEGACY_STORAGE_KEY, MIGRATION_MARKER_KEY } = await import('../src/release/repository');
    const stored = new Map([[LEGACY_STORAGE_KEY, JSON.stringify([{ id: 'r1', name: 'Night EP', releaseDate: '2026-03-10' }])]]);
    const library: unknown[] = [];
    const scope = globalThis as Record<string, unknown>;
    scope.window = {
      localStorage: {
        getItem: (k: string) => stored.get(k) ?? null,
        setItem: (k: string, v: string) => void stored.set(k, v),
        removeItem: (k: string) => void stored.delete(k),
      },
    };
    scope.__TARROW_SHELL__ = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === 'save_organizer_project') return void library.push(args?.project);
        if (cmd === 'list_organizer_projects') return [...library];
        throw new Error(`command ${cmd} not found`);
      },
      listen: async () => () => {},
    };
    try {
      const releases = await libraryReleases();
      expect(releases.map((r) => [r.name, r.releaseDate])).toEqual([['Night EP', '2026-03-10']]);
      expect(stored.get(MIGRATION_MARKER_KEY)).toBe('1');
    } finally {
      delete scope.window;
      delete scope.__TARROW_SHELL__;
    }
  });
});
