// The daily studio plan reminder: its stored setting, when it fires next, and
// what it says.
import { readStorage, writeStorage } from '../shared/storage';
import type { PlannerTask } from '../preview/plannerPreviewStore';

export const dailyPlanKey = 'tarrow-studio.daily-plan-reminder';
export const saveReminderKey = 'tarrow-studio.save-reminder';
export const defaultPlanTime = '09:00';

export interface DailyPlanSetting {
  enabled: boolean;
  time: string;
}

const timePattern = /^([01]\d|2[0-3]):[0-5]\d$/;

// A reminder time as the settings store it: "HH:MM" on the 24-hour clock.
export const isPlanTime = (time: string) => timePattern.test(time);

export function readDailyPlanSetting(text: string | null = readStorage(dailyPlanKey)): DailyPlanSetting {
  if (!text) return { enabled: false, time: defaultPlanTime };
  try {
    const value: unknown = JSON.parse(text);
    const v = (value && typeof value === 'object' ? value : {}) as { enabled?: unknown; time?: unknown };
    return {
      enabled: v.enabled === true,
      time: typeof v.time === 'string' && isPlanTime(v.time) ? v.time : defaultPlanTime,
    };
  } catch {
    return { enabled: false, time: defaultPlanTime };
  }
}

export function storeDailyPlanSetting(setting: DailyPlanSetting): void {
  writeStorage(dailyPlanKey, JSON.stringify({ enabled: setting.enabled, time: setting.time }));
}

export function readSaveReminder(text: string | null = readStorage(saveReminderKey)): boolean {
  return text === 'true';
}

export function storeSaveReminder(on: boolean): void {
  writeStorage(saveReminderKey, on ? 'true' : 'false');
}

// The next moment the local clock shows the set time with seconds 0: today
// when that is still ahead, else tomorrow. Worked out from the calendar date,
// so a change of daylight saving time moves nothing.
export function nextPlanMoment(time: string, now: Date): Date {
  const [hours, minutes] = time.split(':').map(Number);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
  if (today.getTime() > now.getTime()) return today;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, hours, minutes, 0, 0);
}

export function localDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export interface ReleaseLike {
  name?: string | null;
  releaseDate?: string | null;
}

function listOf(items: string[]): string {
  const shown = items.slice(0, 2).join(' · ');
  return items.length > 2 ? `${shown} · +${items.length - 2} more` : shown;
}

export function composeDailyPlan(
  tasks: readonly Pick<PlannerTask, 'title' | 'due_date' | 'completed'>[],
  releases: readonly ReleaseLike[],
  now: Date,
): { title: string; body: string } {
  const today = localDate(now);
  const dueTasks = tasks.filter((t) => !t.completed && t.due_date === today).map((t) => t.title);
  const dueReleases = releases
    .filter((r) => r.releaseDate === today && (r.name ?? '').trim() !== '')
    .map((r) => (r.name ?? '').trim());
  const parts: string[] = [];
  if (dueTasks.length > 0) parts.push(`${dueTasks.length} ${dueTasks.length === 1 ? 'task' : 'tasks'}: ${listOf(dueTasks)}`);
  if (dueReleases.length > 0) parts.push(`${dueReleases.length === 1 ? 'Release' : 'Releases'}: ${listOf(dueReleases)}`);
  if (parts.length === 0) return { title: 'Your studio plan is clear', body: 'No scheduled tasks or releases for today.' };
  return { title: 'Today’s studio plan', body: parts.join('  •  ') };
}

// Whether the plan went out; a plan that could not be read is told apart
// from a notification the system would not show.
export type PlanSendOutcome = 'sent' | 'read-failed' | 'not-sent';
