// The tour's sample song, "Nightdrive": one project and its two sessions,
// made up and built in the page. They are never read from or written to the
// library; the history views answer for these ids from their own samples.
import type { ProjectSummary, SavedSession } from '../records';

export const sampleProjectId = 'preview-project';
export const sampleBaselineId = 'report-preview-baseline';
export const sampleCurrentId = 'report-preview-current';

// Every id the history views keep a made-up session for.
export const historyPreviewSessionIds: readonly string[] = [
  sampleCurrentId,
  sampleBaselineId,
  'report-preview-dense',
  'report-preview-perf-baseline',
  'report-preview-perf-current',
];

// Whether an id is one of those made-up sessions, which never reach the library.
export const isSampleCapture = (id: string) => historyPreviewSessionIds.includes(id);

const minuteMs = 60_000;
const dayMs = 86_400_000;
const sessionLengthMs = 78 * minuteMs;
const baselineStartMs = Date.UTC(2026, 4, 12, 18, 40);
const currentStartMs = baselineStartMs + dayMs;
const songFolder = '/home/producer/Music/Nightdrive Project';

function sampleSession(id: string, startedAtMs: number, setFile: string, events: number, creative: number): SavedSession {
  const endedAtMs = startedAtMs + sessionLengthMs;
  return {
    id,
    name: null,
    project_id: sampleProjectId,
    capture_name: null,
    capture_status: 'complete',
    project_name: 'Nightdrive',
    project_path: songFolder,
    als_path: `${songFolder}/${setFile}`,
    take_origin: 'recorded',
    display_name: null,
    started_at_ms: startedAtMs,
    ended_at_ms: endedAtMs,
    last_updated_at_ms: endedAtMs,
    event_count: events,
    creative_event_count: creative,
    heartbeat_count: events - creative,
  };
}

// Two successive versions of the song's set, a day apart.
export const sampleSessions: readonly SavedSession[] = Object.freeze([
  Object.freeze(sampleSession(sampleBaselineId, baselineStartMs, 'Nightdrive.als', 412, 356)),
  Object.freeze(sampleSession(sampleCurrentId, currentStartMs, 'Nightdrive 2.als', 538, 479)),
]);

const lastUpdateMs = sampleSessions[1].last_updated_at_ms;

export const sampleProject: ProjectSummary = Object.freeze({
  id: sampleProjectId,
  display_name: 'Nightdrive (sample)',
  ableton_name: 'Nightdrive',
  ableton_path: songFolder,
  archived_at_ms: null,
  created_at_ms: sampleSessions[0].started_at_ms,
  updated_at_ms: lastUpdateMs,
  last_updated_at_ms: lastUpdateMs,
  capture_count: 2,
  active_capture_count: 0,
  captures: sampleSessions as SavedSession[],
});

export const sampleProjects: readonly ProjectSummary[] = Object.freeze([sampleProject]);
