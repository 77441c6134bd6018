// The shared ways of writing dates, durations and names of sessions and sets.
import type { SavedSession } from '../records';

// Dates and times are written the way the system's locale writes them,
// whatever the interface language, so a screen shows one form of each. The
// formatters are made once, when first used: making one is most of what a
// call costs.
function formatter(options: Intl.DateTimeFormatOptions): (ms: number) => string {
  let made: Intl.DateTimeFormat | null = null;
  return (ms) => (made ??= new Intl.DateTimeFormat(undefined, options)).format(ms);
}

export const formatShortDate = formatter({ month: 'short', day: 'numeric', year: 'numeric' });
// The date without its year, for a span the year goes without saying in.
export const formatMonthDay = formatter({ month: 'short', day: 'numeric' });
// The time of day, hours and minutes.
export const formatClockTime = formatter({ hour: 'numeric', minute: '2-digit' });
export const formatClockSeconds = formatter({ hour: 'numeric', minute: '2-digit', second: '2-digit' });

export function formatDuration(startMs: number, endMs: number): string {
  const minutes = Math.floor(Math.max(0, endMs - startMs) / 60_000);
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  if (minutes >= 1) return `${minutes}m`;
  return '< 1m';
}

export function formatSessionLength(session: Pick<SavedSession, 'started_at_ms' | 'ended_at_ms'>): string {
  if (session.ended_at_ms === null) return 'In progress';
  return formatDuration(session.started_at_ms, session.ended_at_ms);
}

function nameOrNone(text: string | null | undefined): string | undefined {
  const trimmed = (text ?? '').trim();
  return trimmed === '' || trimmed === '0' ? undefined : trimmed;
}

export function sessionSetName(session: Pick<SavedSession, 'project_name'> | null | undefined): string | undefined {
  return nameOrNone(session?.project_name);
}

export function setNameFromPath(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  const last = path.split(/[\\/]/).pop() ?? '';
  return nameOrNone(last.replace(/\.als$/i, ''));
}

// A path as a key to compare by: forward slashes, no trailing slash, any case.
export function pathKey(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

const automaticName = /^session[ _-]*\d{6,}$/i;

export function meaningfulName(text: string | null | undefined): string | undefined {
  const name = nameOrNone(text);
  if (name === undefined || automaticName.test(name)) return undefined;
  return name;
}

export function captureDisplayName(
  session: Pick<SavedSession, 'als_path' | 'display_name' | 'capture_name'>,
): string | undefined {
  return setNameFromPath(session.als_path) ?? meaningfulName(session.display_name) ?? meaningfulName(session.capture_name);
}

function rank(s: SavedSession): number {
  if (s.creative_event_count > 0) return 2;
  return s.event_count > 0 ? 1 : 0;
}

export function pickRepresentativeSession(sessions: readonly SavedSession[]): SavedSession | undefined {
  if (sessions.length === 0) return undefined;
  return [...sessions].sort(
    (a, b) => rank(b) - rank(a) || b.last_updated_at_ms - a.last_updated_at_ms || b.started_at_ms - a.started_at_ms,
  )[0];
}
