// One line on whether Tarrow hears Live and what it does with the open set.
import type { ConnectionStatus, SavedSession } from '../records';
import { sessionSetName } from '../shared/format';
import { captureTexts as T } from './texts';

export const heartbeatFreshMs = 5_000;
export const editSavedWindowMs = 8_000;

export type CaptureStage = 'unavailable' | 'bridge' | 'saved' | 'capturing' | 'recognized';

export interface CaptureReading {
  stage: CaptureStage;
  title: string;
  detail: string;
  setName?: string;
  live: boolean;
}

export interface CaptureStatusInput {
  connection: Pick<ConnectionStatus, 'connected' | 'last_heartbeat_ms'>;
  session?: Pick<SavedSession, 'id' | 'ended_at_ms' | 'project_name' | 'creative_event_count'> | null;
  nowMs: number;
  lastSavedAtMs?: number | null;
}

const withSet = (text: string, set: string) => text.replace('{set}', set);

export function readCaptureStatus({ connection, session, nowMs, lastSavedAtMs }: CaptureStatusInput): CaptureReading {
  const age = connection.last_heartbeat_ms === null ? null : Math.max(0, nowMs - connection.last_heartbeat_ms);
  if (!(connection.connected && (age === null || age <= heartbeatFreshMs))) {
    return {
      stage: 'unavailable',
      title: T.unavailableTitle,
      detail: connection.connected ? T.stoppedAnswering : T.openLive,
      live: false,
    };
  }
  const open = session && session.ended_at_ms === null ? session : null;
  const set = sessionSetName(open);
  if (!open || set === undefined) {
    return { stage: 'bridge', title: T.bridgeTitle, detail: open ? T.saveTheSet : T.waitingForSet, live: true };
  }
  if (lastSavedAtMs !== undefined && lastSavedAtMs !== null) {
    const since = nowMs - lastSavedAtMs;
    if (since >= 0 && since < editSavedWindowMs) {
      return { stage: 'saved', title: T.savedTitle, detail: withSet(T.savedDetail, set), setName: set, live: true };
    }
  }
  if (open.creative_event_count > 0) {
    return { stage: 'capturing', title: T.capturingTitle, detail: withSet(T.capturingDetail, set), setName: set, live: true };
  }
  return { stage: 'recognized', title: T.recognizedTitle, detail: withSet(T.recognizedDetail, set), setName: set, live: true };
}

// What the sidebar pill says: the set name joins the title only while capturing
// or listening to a named set.
export function compactLabel(reading: CaptureReading): string {
  if ((reading.stage === 'capturing' || reading.stage === 'recognized') && reading.setName) {
    return `${reading.title} · ${reading.setName}`;
  }
  return reading.title;
}
