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
    const { sendDailyPlan } = await import('../src/polling/useDailyPlanReminder');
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
