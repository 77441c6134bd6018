// Whether the open set has gone long enough without a save to be worth a
// reminder, and what the reminder says.
export const idleAfterMs = 300_000;
export const unsavedAfterMs = 1_200_000;
export const reminderGapMs = 1_200_000;

export interface SaveReminderFacts {
  now: number;
  lastSaveMs: number | null;
  lastActivityMs: number | null;
  startedAtMs: number | null;
  lastReminderMs: number | null;
  setName: string | undefined;
}

export interface Reminder {
  title: string;
  body: string;
}

export function saveReminder(facts: SaveReminderFacts): Reminder | null {
  const { now, lastSaveMs, lastActivityMs, startedAtMs, lastReminderMs, setName } = facts;
  // No recent edit: the producer is not working.
  if (lastActivityMs === null || now - lastActivityMs > idleAfterMs) return null;
  const unsavedSince = lastSaveMs ?? startedAtMs;
  if (unsavedSince === null || lastActivityMs <= unsavedSince) return null;
  const unsaved = now - unsavedSince;
  if (unsaved < unsavedAfterMs) return null;
  if (lastReminderMs !== null && lastReminderMs >= unsavedSince && now - lastReminderMs < reminderGapMs) return null;
  const minutes = Math.floor(unsaved / 60_000);
  const body =
    lastSaveMs !== null
      ? `${minutes} minutes of work since you last saved${setName ? ` ${setName}` : ''}.`
      : `${minutes} minutes of work and Tarrow has not seen a save${setName ? ` in ${setName}` : ''} yet.`;
  return { title: 'Worth saving', body };
}
