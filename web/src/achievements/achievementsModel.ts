// Achievements, decided here from the library's raw facts and the sessions
// the page already holds: hours logged, streaks, projects, versions, mixes,
// sound and mix-and-master badges, each with its progress.
import { groupSittings, type Sitting } from '../history/sittings';
import { buildVersions, linkVersions } from '../history/versions';
import type { SavedSession } from '../records';

export interface Span {
  start_ms: number;
  end_ms: number;
}

export interface WorkStretch extends Span {
  changes: number;
}

export interface CaptureWork {
  session_id: string;
  stretches: WorkStretch[];
  main_changes: number;
  other_track_changes: number;
}

export interface CapturePresence {
  session_id: string;
  spans: Span[];
}

export interface AchievementFacts {
  captures: CaptureWork[];
  presence: CapturePresence[];
  parameter_changes: number;
  longest_chain: number;
  most_shared_device: { name: string; projects: number } | null;
  bounce_added_ms: number[];
  most_bounces_in_release: number;
  project_count: number;
}

export const emptyFacts = (): AchievementFacts => ({
  captures: [],
  presence: [],
  parameter_changes: 0,
  longest_chain: 0,
  most_shared_device: null,
  bounce_added_ms: [],
  most_bounces_in_release: 0,
  project_count: 0,
});

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = <T>(v: unknown, keep: (x: unknown) => x is T): T[] => (Array.isArray(v) ? v.filter(keep) : []);
const isSpan = (v: unknown): v is Span => isObject(v) && typeof v.start_ms === 'number' && typeof v.end_ms === 'number';

export function sanitiseFacts(value: unknown): AchievementFacts {
  if (!isObject(value)) return emptyFacts();
  const device = value.most_shared_device;
  return {
    captures: list(value.captures, (c): c is Record<string, unknown> => isObject(c) && typeof c.session_id === 'string').map((c) => ({
      session_id: c.session_id as string,
      stretches: list(c.stretches, isSpan).map((s) => ({ start_ms: s.start_ms, end_ms: s.end_ms, changes: num((s as unknown as WorkStretch).changes) })),
      main_changes: num(c.main_changes),
      other_track_changes: num(c.other_track_changes),
    })),
    presence: list(value.presence, (p): p is Record<string, unknown> => isObject(p) && typeof p.session_id === 'string').map((p) => ({
      session_id: p.session_id as string,
      spans: list(p.spans, isSpan).map((s) => ({ start_ms: s.start_ms, end_ms: s.end_ms })),
    })),
    parameter_changes: num(value.parameter_changes),
    longest_chain: num(value.longest_chain),
    most_shared_device: isObject(device) && typeof device.name === 'string' ? { name: device.name, projects: num(device.projects) } : null,
    bounce_added_ms: list(value.bounce_added_ms, (x): x is number => typeof x === 'number'),
    most_bounces_in_release: num(value.most_bounces_in_release),
    project_count: num(value.project_count),
  };
}

export type Group = 'time' | 'projects' | 'versions' | 'sound' | 'main' | 'master';
export type Series = 'hours' | 'projects' | 'streak';

export interface Achievement {
  id: string;
  group: Group;
  series?: Series;
  title: string;
  goal: string;
  value: number;
  currentValue?: number;
  target: number;
  unit: 'h' | 'count';
  earned: boolean;
  major: boolean;
}

export const groupLabels: Record<Group, string> = {
  time: 'Time in Ableton',
  projects: 'Projects',
  versions: 'Versions and exports',
  sound: 'Sound',
  main: 'Mix and master',
  master: 'Tarrow Master',
};
export const seriesLabels: Record<Series, string> = { hours: 'Hours in Ableton', projects: 'Projects', streak: 'Days in a row' };

const hourMs = 3_600_000;
export const dayMs = 86_400_000;
// How much of the quiet after a take's last event counts as presence: the
// native side's presence gap.
export const presenceGapMs = 1_800_000;

// The presence of the take Live is recording into, as it stands now: its last
// span reaches on to the last heartbeat, up to the quiet that counts, so the
// hours grow as they pass instead of all at once when the next edit is
// stored. The native side counts that quiet the same way once an event or the
// script's goodbye follows it.
export function withHeardTime(facts: AchievementFacts, sessions: readonly SavedSession[], lastHeartbeatMs: number | null): AchievementFacts {
  if (lastHeartbeatMs === null) return facts;
  const live = sessions.find((s) => s.ended_at_ms === null && s.capture_status === 'active' && s.take_origin !== 'scanned');
  if (!live) return facts;
  let changed = false;
  const presence = facts.presence.map((p) => {
    const last = p.spans[p.spans.length - 1];
    if (p.session_id !== live.id || !last || lastHeartbeatMs <= last.end_ms) return p;
    changed = true;
    const end = Math.min(lastHeartbeatMs, last.end_ms + presenceGapMs);
    return { ...p, spans: [...p.spans.slice(0, -1), { ...last, end_ms: end }] };
  });
  return changed ? { ...facts, presence } : facts;
}
export const comebackMs = 30 * dayMs;
export const masterHours = 5_000;

// The length of the union of spans: overlapping time counts once.
export function unionMs(spans: readonly Span[]): number {
  const sorted = spans.filter((s) => s.end_ms > s.start_ms).sort((a, b) => a.start_ms - b.start_ms);
  let total = 0;
  let start = -Infinity;
  let end = -Infinity;
  for (const s of sorted) {
    if (s.start_ms > end) {
      if (end > start) total += end - start;
      start = s.start_ms;
      end = s.end_ms;
    } else if (s.end_ms > end) {
      end = s.end_ms;
    }
  }
  if (end > start) total += end - start;
  return total;
}

export interface SittingFacts {
  sitting: Sitting;
  stretches: WorkStretch[];
  openMs: number;
  mainOnly: boolean;
  projectId: string | null;
}

export function sittingFacts(facts: AchievementFacts, sessions: readonly SavedSession[]): SittingFacts[] {
  const work = new Map(facts.captures.map((c) => [c.session_id, c]));
  const presence = new Map(facts.presence.map((p) => [p.session_id, p.spans]));
  const projectOf = new Map(sessions.map((s) => [s.id, s.project_id]));
  return groupSittings(sessions).map((sitting) => {
    const entries = sitting.captureIds.flatMap((id) => (work.has(id) ? [work.get(id)!] : []));
    const main = entries.reduce((n, e) => n + e.main_changes, 0);
    const other = entries.reduce((n, e) => n + e.other_track_changes, 0);
    return {
      sitting,
      stretches: entries.flatMap((e) => e.stretches).sort((a, b) => a.start_ms - b.start_ms),
      openMs: unionMs(sitting.captureIds.flatMap((id) => presence.get(id) ?? [])),
      mainOnly: main > 0 && other === 0,
      projectId: projectOf.get(sitting.captureIds[0]) ?? null,
    };
  });
}

const localDay = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const nextDay = (dayStart: number) => {
  const d = new Date(dayStart);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};
const previousDay = (dayStart: number) => {
  const d = new Date(dayStart);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1).getTime();
};

export function streaks(sittings: readonly SittingFacts[], nowMs: number): { best: number; current: number } {
  const days = new Set(sittings.flatMap((s) => s.stretches.map((st) => localDay(st.start_ms))));
  const sorted = [...days].sort((a, b) => a - b);
  let best = 0;
  let run = 0;
  let last: number | null = null;
  for (const d of sorted) {
    run = last !== null && nextDay(last) === d ? run + 1 : 1;
    best = Math.max(best, run);
    last = d;
  }
  let day = localDay(nowMs);
  if (!days.has(day)) day = previousDay(day);
  let current = 0;
  while (days.has(day)) {
    current += 1;
    day = previousDay(day);
  }
  return { best, current };
}

export function nightOwl(sittings: readonly SittingFacts[]): boolean {
  return sittings.some((s) =>
    s.stretches.some((st) => {
      const end = new Date(st.end_ms);
      const hour = end.getHours();
      if (hour < 3 || hour > 5) return false;
      const threeAm = new Date(end.getFullYear(), end.getMonth(), end.getDate(), 3).getTime();
      return s.sitting.startedAtMs < threeAm;
    }),
  );
}

export function longestAwayMs(sittings: readonly SittingFacts[]): number {
  const byProject = new Map<string, SittingFacts[]>();
  for (const s of sittings) {
    if (!s.projectId) continue;
    const list = byProject.get(s.projectId);
    if (list) list.push(s);
    else byProject.set(s.projectId, [s]);
  }
  let longest = 0;
  for (const list of byProject.values()) {
    const sorted = [...list].sort((a, b) => a.sitting.startedAtMs - b.sitting.startedAtMs);
    for (let i = 1; i < sorted.length; i++) longest = Math.max(longest, sorted[i].sitting.startedAtMs - sorted[i - 1].sitting.endedAtMs);
  }
  return longest;
}

export function versionFacts(sessions: readonly SavedSession[]): { mostVersions: number; forked: boolean } {
  const byProject = new Map<string, SavedSession[]>();
  for (const s of sessions) {
    if (!s.project_id || !s.als_path) continue;
    const list = byProject.get(s.project_id);
    if (list) list.push(s);
    else byProject.set(s.project_id, [s]);
  }
  let mostVersions = 0;
  let forked = false;
  for (const list of byProject.values()) {
    const versions = buildVersions(list);
    mostVersions = Math.max(mostVersions, versions.length);
    const children = new Map<string, number>();
    for (const node of linkVersions(versions)) {
      if (node.parentId === null) continue;
      const n = (children.get(node.parentId) ?? 0) + 1;
      children.set(node.parentId, n);
      if (n > 1) forked = true;
    }
  }
  return { mostVersions, forked };
}

export function lastTouch(sittings: readonly SittingFacts[], bounces: readonly number[]): boolean {
  return sittings.some((s) => s.mainOnly && bounces.some((b) => b >= s.sitting.endedAtMs && b <= s.sitting.endedAtMs + dayMs));
}

const formatNumber = (n: number) => n.toLocaleString();
const hoursGoal = (target: number) => `${formatNumber(target)} ${target === 1 ? 'hour' : 'hours'} in Ableton`;
const projectsGoal = (target: number) => (target === 1 ? 'Your first project' : `${formatNumber(target)} projects`);

export interface Measures {
  loggedMs: number;
  sittings: SittingFacts[];
}

export function measure(facts: AchievementFacts, sessions: readonly SavedSession[]): Measures {
  return { loggedMs: unionMs(facts.presence.flatMap((p) => p.spans)), sittings: sittingFacts(facts, sessions) };
}

export function buildAchievements(facts: AchievementFacts, sessions: readonly SavedSession[], nowMs: number): { list: Achievement[]; loggedMs: number } {
  const { loggedMs, sittings } = measure(facts, sessions);
  const hours = loggedMs / hourMs;
  const { best, current } = streaks(sittings, nowMs);
  const mainOnly = sittings.filter((s) => s.mainOnly);
  const { mostVersions, forked } = versionFacts(sessions);
  const device = facts.most_shared_device;

  const a = (
    id: string,
    group: Group,
    title: string,
    goal: string,
    value: number,
    target: number,
    unit: 'h' | 'count' = 'count',
    extra: Partial<Achievement> = {},
  ): Achievement => ({ id, group, title, goal, value, target, unit, earned: value >= target, major: false, ...extra });
  const hoursRung = (target: number, title: string, major = false) =>
    a(`hours-${target}`, 'time', title, hoursGoal(target), hours, target, 'h', { series: 'hours', major });
  const projectsRung = (target: number, title: string, major = false) =>
    a(`projects-${target}`, 'projects', title, projectsGoal(target), facts.project_count, target, 'count', { series: 'projects', major });

  const others: Achievement[] = [
    hoursRung(1, 'First Hour'),
    hoursRung(10, 'Warming Up'),
    hoursRung(50, 'Committed'),
    hoursRung(100, 'Centurion', true),
    hoursRung(250, 'Deep Work', true),
    hoursRung(500, '500 Club', true),
    hoursRung(1_000, '1,000 Club', true),
    hoursRung(5_000, '5,000 Club', true),
    a('marathon', 'time', 'Marathon', 'One session open for 4 hours', Math.max(0, ...sittings.map((s) => s.openMs)) / hourMs, 4, 'h'),
    a('night-owl', 'time', 'Night Owl', 'Still working after 3am', nightOwl(sittings) ? 1 : 0, 1),
    a('streak-7', 'time', 'Streak', '7 days in a row', best, 7, 'count', { series: 'streak', currentValue: current }),
    a('streak-30', 'time', 'Unbroken', '30 days in a row', best, 30, 'count', { series: 'streak', currentValue: current, major: true }),
    projectsRung(1, 'Blank Canvas'),
    projectsRung(10, 'Sketchbook'),
    projectsRung(50, 'Prolific', true),
    projectsRung(100, 'Vault', true),
    a('comeback', 'projects', 'Comeback', 'Back on a project after 30 days away', longestAwayMs(sittings) >= comebackMs ? 1 : 0, 1),
    a('iterator', 'versions', 'Iterator', '10 versions of one project', mostVersions, 10),
    a('fork', 'versions', 'Fork in the Road', 'Went back to an older version and kept going', forked ? 1 : 0, 1),
    a('bounced', 'versions', 'Bounced', 'Your first mix in a release', facts.bounce_added_ms.length, 1),
    a('release-ready', 'versions', 'Release Ready', '5 mixes in one release', facts.most_bounces_in_release, 5),
    a('tweaker', 'sound', 'Tweaker', '1,000 parameter moves', facts.parameter_changes, 1_000),
    a('chain-builder', 'sound', 'Chain Builder', '8 devices on one track', facts.longest_chain, 8),
    a(
      'signature-sound',
      'sound',
      'Signature Sound',
      device ? `One device in 25 projects (${device.name})` : 'One device in 25 projects',
      device?.projects ?? 0,
      25,
      'count',
      { major: true },
    ),
    a('final-polish', 'main', 'Final Polish', 'A session spent only on Main', mainOnly.length, 1),
    a('mastering-engineer', 'main', 'Mastering Engineer', '10 sessions spent only on Main', mainOnly.length, 10, 'count', { major: true }),
    a('mix-engineer', 'main', 'Mix Engineer', '25 hours spent only on Main', mainOnly.reduce((n, s) => n + s.openMs, 0) / hourMs, 25, 'h'),
    a('last-touch', 'main', 'Last Touch', 'A Main-only session, then a mix in a release within a day', lastTouch(sittings, facts.bounce_added_ms) ? 1 : 0, 1),
  ];
  const earnedOthers = others.filter((x) => x.earned).length;
  const master: Achievement = {
    id: 'tarrow-master',
    group: 'master',
    title: 'Tarrow Master',
    goal: '5,000 hours in Ableton and every other Tarrow achievement',
    value: earnedOthers,
    target: others.length,
    unit: 'count',
    earned: hours >= masterHours && earnedOthers === others.length,
    major: true,
  };
  return { list: [...others, master], loggedMs };
}

export const progressOf = (x: Achievement) => (x.series === 'streak' && x.currentValue !== undefined ? x.currentValue : x.value);
export const progressRatio = (x: Achievement) => Math.min(1, Math.max(0, progressOf(x) / x.target));

export function progressLine(x: Achievement): string {
  if (x.earned) return 'Earned';
  if (x.target === 1 && x.unit === 'count') return 'Not yet';
  const p = formatNumber(Math.floor(progressOf(x)));
  return x.unit === 'h' ? `${p}h of ${formatNumber(x.target)}h` : `${p} of ${formatNumber(x.target)}`;
}

export function toGo(x: Achievement): string {
  if (x.earned) return '';
  if (x.target === 1 && x.unit === 'count') return 'Not yet';
  const n = formatNumber(Math.ceil(Math.max(0, x.target - progressOf(x))));
  return x.unit === 'h' ? `${n}h to go` : `${n} to go`;
}

export interface Ladder {
  series: Series;
  steps: Achievement[];
  earnedSteps: number;
  next: Achievement | null;
  fill: number;
}

export function ladders(list: readonly Achievement[]): Ladder[] {
  return (['hours', 'projects', 'streak'] as const).map((series) => {
    const steps = list.filter((x) => x.series === series).sort((a, b) => a.target - b.target);
    const e = steps.filter((x) => x.earned).length;
    const next = steps[e] ?? null;
    const previousTarget = e > 0 ? steps[e - 1].target : 0;
    const value = steps[0]?.value ?? 0;
    let fill = 0;
    if (e > 0) {
      if (steps.length === 1) fill = 1;
      else {
        const f = next ? Math.min(1, Math.max(0, (value - previousTarget) / (next.target - previousTarget))) : 0;
        fill = Math.min(1, (e - 1 + f) / (steps.length - 1));
      }
    }
    return { series, steps, earnedSteps: e, next, fill };
  });
}

export const upNextCount = 3;

export function upNext(list: readonly Achievement[]): Achievement[] {
  const candidates = [
    ...ladders(list).flatMap((l) => (l.next ? [l.next] : [])),
    ...list.filter((x) => !x.series && !x.earned && x.id !== 'tarrow-master'),
  ].filter((x) => progressOf(x) > 0);
  return candidates.sort((a, b) => progressRatio(b) - progressRatio(a)).slice(0, upNextCount);
}

export const shelfCount = 6;

export function shelf(list: readonly Achievement[], earnedAt: Readonly<Record<string, number>>): Achievement[] {
  const earned = list.filter((x) => x.earned);
  const kept = earned.filter((x) => !x.series || !earned.some((y) => y.series === x.series && y.target > x.target));
  return kept.sort((a, b) => (earnedAt[b.id] ?? 0) - (earnedAt[a.id] ?? 0)).slice(0, shelfCount);
}

export function shelfLabel(list: readonly Achievement[]): string {
  const earned = list.filter((x) => x.earned).length;
  const next = upNext(list);
  const head = `${earned} of ${list.length} earned`;
  return next.length === 0 ? head : `${head}. Up next: ${next.map((x) => `${x.title}: ${toGo(x)}`).join('; ')}`;
}

// "{h}h" for the sidebar, whole minutes under an hour.
export function sidebarHours(ms: number): string {
  return ms >= hourMs ? `${Math.floor(ms / hourMs)}h` : `${Math.floor(ms / 60_000)}m`;
}

// The dialog's figure and unit.
export function dialogHours(ms: number): string {
  if (ms > 0 && ms < 60_000) return '<1m';
  if (ms < hourMs) return `${Math.floor(ms / 60_000)}m`;
  const minutes = Math.floor((ms % hourMs) / 60_000);
  return `${Math.floor(ms / hourMs)}h ${String(minutes).padStart(2, '0')}m`;
}

export function earnedDate(ms: number, nowMs: number): string {
  const sameYear = new Date(ms).getFullYear() === new Date(nowMs).getFullYear();
  return new Date(ms).toLocaleDateString(undefined, sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' });
}

// The next local midnight plus a moment, when streaks move on a day.
export function nextMidnightMs(nowMs: number): number {
  return nextDay(localDay(nowMs)) + 100;
}

export const leader = (unlocked: readonly Achievement[]): Achievement | undefined => unlocked.find((x) => x.major) ?? unlocked[0];
