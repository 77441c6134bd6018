// The line under a track's title that says how long it took to make, from
// the capture sessions recorded on its linked set: "3 sessions · 5h".
import { groupSittings } from '../history/sittings';
import type { SavedSession } from '../records';

const samePath = (p: string) => p.replace(/\\/g, '/').toLowerCase();

export function timeCredit(setPath: string, sessions: readonly SavedSession[], locale?: string): string | null {
  const wanted = samePath(setPath);
  const onSet = sessions.filter((s) => s.als_path !== null && samePath(s.als_path) === wanted);
  if (onSet.length === 0) return null;
  // A set known to a project counts every session of that project, also
  // those recorded before the set was moved or renamed.
  const projects = new Set(onSet.map((s) => s.project_id).filter((id): id is string => id !== null));
  const counted = projects.size > 0 ? sessions.filter((s) => s.project_id !== null && projects.has(s.project_id)) : onSet;
  const sittings = groupSittings(counted);
  if (sittings.length === 0) return null;
  const spans = sittings.map((s) => [s.startedAtMs, s.endedAtMs] as const).sort((a, b) => a[0] - b[0]);
  let total = 0;
  let [from, to] = spans[0];
  for (const [start, end] of spans.slice(1)) {
    if (start > to) {
      total += to - from;
      [from, to] = [start, end];
    } else to = Math.max(to, end);
  }
  total += to - from;
  const hours = Math.floor(total / 3_600_000);
  const time = hours >= 1 ? `${hours}h` : `${Math.floor(total / 60_000)}m`;
  const n = sittings.length;
  return `${n.toLocaleString(locale)} ${n === 1 ? 'session' : 'sessions'} · ${time}`;
}
