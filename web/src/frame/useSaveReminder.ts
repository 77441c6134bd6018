// Runs the save reminder's check while it is on and the current capture is
// recording: at once, every five minutes, and again whenever that capture
// changes. A check still waiting when the capture changes is abandoned.
import { useEffect, useRef } from 'react';
import { invokeCommand } from '../bridge/bridge';
import type { SavedSession } from '../records';
import { sessionSetName } from '../shared/format';
import { saveReminder } from '../prompts/saveReminder';
import { promptTexts } from '../prompts/texts';

export const saveCheckMs = 300_000;

interface ObservedSave {
  saved_at_ms?: number | null;
}

export function useSaveReminder(desktop: boolean, enabled: boolean, capture: SavedSession | undefined, call = invokeCommand): void {
  const lastReminder = useRef<number | null>(null);

  useEffect(() => {
    if (!enabled) lastReminder.current = null;
  }, [enabled]);

  const recording = capture?.capture_status === 'active';
  const id = capture?.id;
  const lastUpdate = capture?.last_updated_at_ms;
  const started = capture?.started_at_ms;
  const setPath = capture?.als_path;
  const setName = sessionSetName(capture);

  useEffect(() => {
    if (!desktop || !enabled || !recording || !id) return;
    let alive = true;
    const check = async () => {
      try {
        const saves = await call<ObservedSave[]>('get_observed_saves', { sessionIds: [id] });
        if (!alive) return;
        const lastSave = Array.isArray(saves) && saves.length > 0 ? (saves[saves.length - 1].saved_at_ms ?? null) : null;
        const now = Date.now();
        const reminder = saveReminder({
          now,
          lastSaveMs: lastSave,
          lastActivityMs: lastUpdate ?? null,
          startedAtMs: started ?? null,
          lastReminderMs: lastReminder.current,
          setName,
        });
        if (!reminder) return;
        // Counted as sent also when the notification fails, so the next one
        // waits its 20 minutes.
        lastReminder.current = now;
        try {
          await call('send_desktop_notification', { title: reminder.title, body: reminder.body });
        } catch (error) {
          console.error(`Failed to send ${promptTexts.saveReminderWhat} notification:`, error);
        }
      } catch (error) {
        if (alive) console.error(promptTexts.checkFailed, error);
      }
    };
    void check();
    const timer = setInterval(() => void check(), saveCheckMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [desktop, enabled, recording, id, lastUpdate, started, setPath, setName, call]);
}
