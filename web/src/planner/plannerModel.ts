// The planner's calendar worked out in the page: day keys, the 42-day grid,
// what falls on each day, the next task to do, and the task a save sends.
import type { ProjectSummary } from '../records';
import type { PlannerTask } from '../preview/plannerPreviewStore';
import { groupSittings } from '../history/sittings';
import { localDate } from '../polling/dailyPlan';

export type { PlannerTask };
export type TaskType = 'artist' | 'mix' | 'master' | 'admin';

export const taskTypes: readonly { id: TaskType; label: string }[] = [
  { id: 'artist', label: 'Artist work' },
  { id: 'mix', label: 'Mixing' },
  { id: 'master', label: 'Mastering' },
  { id: 'admin', label: 'Studio admin' },
];
export const typeLabel = (id: string) => taskTypes.find((t) => t.id === id)?.label ?? 'Artist work';

export const dayKey = localDate;

export function keyToDate(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
}

// A release date counts only when it names a real calendar day.
export function isRealDayKey(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  return dayKey(keyToDate(text)) === text;
}

export function gridDays(month: Date): string[] {
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  const start = new Date(first.getFullYear(), first.getMonth(), 1 - first.getDay());
  return Array.from({ length: 42 }, (_, i) => dayKey(new Date(start.getFullYear(), start.getMonth(), start.getDate() + i)));
}

export interface Release {
  id: string;
  name?: string | null;
  artist?: string | null;
  releaseDate?: string | null;
  releaseType?: string | null;
  coverImageDataUrl?: string | null;
}

export interface CaptureSource {
  id: string;
  date: string;
  title: string;
  detail: string;
  timestampMs: number;
  sessionId: string;
  durationMs: number;
  projectId: string;
}

export type Entry =
  | { kind: 'release'; id: string; title: string; detail: string; release: Release }
  | { kind: 'task'; id: string; title: string; task: PlannerTask }
  | { kind: 'capture'; id: string; title: string; detail: string; count: number; items: CaptureSource[] };

export const timeOf = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

// A task's stored time (HH:MM, 24-hour) read out in the same clock as the
// captured sittings beside it; a time that does not parse is shown as stored.
export function taskTimeText(time: string, locale?: string): string {
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  if (!m) return time;
  const at = new Date(2000, 0, 1, Number(m[1]), Number(m[2]));
  return at.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

export function captureSources(projects: readonly ProjectSummary[]): CaptureSource[] {
  const out: CaptureSource[] = [];
  for (const p of projects) {
    const captures = p.captures ?? [];
    for (const s of groupSittings(captures)) {
      const first = captures.find((c) => c.id === s.captureIds[0]);
      const name = (first?.capture_name ?? '').trim();
      out.push({
        id: `capture:${s.captureIds[0]}`,
        date: dayKey(new Date(s.endedAtMs)),
        title: p.display_name,
        detail: name ? `${timeOf(s.startedAtMs)} · ${name}` : timeOf(s.startedAtMs),
        timestampMs: s.endedAtMs,
        sessionId: s.captureIds[0],
        durationMs: Math.max(0, s.endedAtMs - s.startedAtMs),
        projectId: p.id,
      });
    }
  }
  return out;
}

export function releaseEntries(releases: readonly Release[]): { date: string; entry: Entry }[] {
  return releases.flatMap((r) => {
    const date = (r.releaseDate ?? '').trim();
    if (!isRealDayKey(date)) return [];
    const type = r.releaseType === 'ep' ? 'EP' : r.releaseType === 'single' ? 'Single' : 'Album';
    const detail = [type, (r.artist ?? '').trim()].filter(Boolean).join(' · ');
    return [{ date, entry: { kind: 'release', id: `release:${r.id}`, title: (r.name ?? '').trim() || 'Untitled release', detail, release: r } as Entry }];
  });
}

const timeKey = (t: PlannerTask) => t.due_time ?? '99:99';

export function tasksOfDay(tasks: readonly PlannerTask[], key: string): PlannerTask[] {
  return tasks
    .filter((t) => t.due_date === key)
    .sort((a, b) => Number(a.completed) - Number(b.completed) || timeKey(a).localeCompare(timeKey(b)) || a.created_at_ms - b.created_at_ms);
}

export function entriesOfDay(
  key: string,
  tasks: readonly PlannerTask[],
  captures: readonly CaptureSource[],
  releases: readonly { date: string; entry: Entry }[],
): Entry[] {
  const out: Entry[] = releases.filter((r) => r.date === key).map((r) => r.entry);
  for (const t of tasksOfDay(tasks, key)) out.push({ kind: 'task', id: t.id, title: t.title, task: t });
  const groups = new Map<string, CaptureSource[]>();
  for (const c of captures) if (c.date === key) groups.set(c.title, [...(groups.get(c.title) ?? []), c]);
  const capture = [...groups.entries()]
    .map(([title, items]) => {
      items.sort((a, b) => b.timestampMs - a.timestampMs);
      return { kind: 'capture', id: `captures:${key}:${title}`, title, detail: items.length === 1 ? items[0].detail : `${items.length} sessions`, count: items.length, items } as Entry;
    })
    .sort((a, b) => (b as { count: number }).count - (a as { count: number }).count || a.title.localeCompare(b.title));
  return [...out, ...capture];
}

// At most three entries a day; more show two and "+n more".
export function visibleEntries(entries: readonly Entry[]): { shown: Entry[]; more: number } {
  if (entries.length <= 3) return { shown: [...entries], more: 0 };
  return { shown: entries.slice(0, 2), more: entries.length - 2 };
}

const dueOrder = (a: PlannerTask, b: PlannerTask) =>
  a.due_date.localeCompare(b.due_date) || timeKey(a).localeCompare(timeKey(b)) || a.created_at_ms - b.created_at_ms;

// The earliest overdue open task, else the first open one from today on.
export function doThisNext(tasks: readonly PlannerTask[], today: string): { task: PlannerTask; overdue: boolean } | null {
  const open = tasks.filter((t) => !t.completed).sort(dueOrder);
  const overdue = open.find((t) => t.due_date < today);
  if (overdue) return { task: overdue, overdue: true };
  const next = open.find((t) => t.due_date >= today);
  return next ? { task: next, overdue: false } : null;
}

export interface TaskForm {
  title: string;
  dueDate: string;
  dueTime: string;
  taskType: TaskType;
  projectId: string;
  notes: string;
}

export const emptyForm = (dueDate: string): TaskForm => ({ title: '', dueDate, dueTime: '', taskType: 'artist', projectId: '', notes: '' });

// The form for editing a task. Its project link is kept as it is, even when
// the project is archived and so not among the choices, so a save that
// does not touch the link keeps it.
export const formOf = (t: PlannerTask): TaskForm => ({
  title: t.title,
  dueDate: t.due_date,
  dueTime: t.due_time ?? '',
  taskType: (taskTypes.some((x) => x.id === t.task_type) ? t.task_type : 'artist') as TaskType,
  projectId: t.project_id ?? '',
  notes: t.notes ?? '',
});

export function taskArgs(form: TaskForm, id: string, completed: boolean) {
  const orNull = (s: string) => (s.trim() === '' ? null : s);
  return {
    id,
    title: form.title,
    dueDate: form.dueDate,
    dueTime: orNull(form.dueTime),
    taskType: form.taskType,
    projectId: orNull(form.projectId),
    notes: orNull(form.notes),
    completed,
  };
}

export const taskArgsOf = (t: PlannerTask, completed: boolean) => taskArgs(formOf(t), t.id, completed);

// Tasks dated before today: what "Mark {n} done" and "Clear past tasks…" act on.
export function pastTasks(tasks: readonly PlannerTask[], today: string): { all: PlannerTask[]; open: PlannerTask[]; done: number } {
  const all = tasks.filter((t) => t.due_date < today);
  const open = all.filter((t) => !t.completed);
  return { all, open, done: all.length - open.length };
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// The week card's sentence: unfinished tasks, empty days, the busiest day
// and the releases of the seven days.
export function weekSentence(
  weekKeys: readonly string[],
  tasks: readonly PlannerTask[],
  entriesOf: (key: string) => readonly Entry[],
  weekdayOf: (key: string) => string,
): string {
  const openByDay = weekKeys.map((k) => tasks.filter((t) => t.due_date === k && !t.completed).length);
  const unfinished = openByDay.reduce((a, b) => a + b, 0);
  const lists = weekKeys.map((k) => entriesOf(k));
  const empty = lists.filter((l) => l.length === 0).length;
  const releases = lists.reduce((n, l) => n + l.filter((e) => e.kind === 'release').length, 0);
  const parts = [counted(unfinished, 'unfinished task', 'unfinished tasks')];
  if (empty > 0) parts.push(`${counted(empty, 'day', 'days')} with no entries`);
  const most = Math.max(0, ...openByDay);
  if (most > 0) parts.push(`most open tasks on ${weekdayOf(weekKeys[openByDay.indexOf(most)])}`);
  if (releases > 0) parts.push(counted(releases, 'release', 'releases'));
  return parts.join(' · ');
}

// Names compared loosely: case, accents and punctuation do not count.
export function looseName(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

// The cover of the one release named like the project that holds at least
// 66% of the week's captured sittings, shown behind the planner.
export function weekCover(
  weekSittings: readonly CaptureSource[],
  projects: readonly Pick<ProjectSummary, 'id' | 'display_name'>[],
  releases: readonly Release[],
): string | null {
  if (weekSittings.length === 0) return null;
  const byProject = new Map<string, number>();
  for (const s of weekSittings) byProject.set(s.projectId, (byProject.get(s.projectId) ?? 0) + 1);
  const [leadId, leadCount] = [...byProject.entries()].reduce((a, b) => (b[1] > a[1] ? b : a));
  if (leadCount / weekSittings.length < 0.66) return null;
  const project = projects.find((p) => p.id === leadId);
  if (!project) return null;
  const name = looseName(project.display_name);
  const covers = releases.filter((r) => r.coverImageDataUrl && looseName(r.name ?? '') === name);
  return covers.length === 1 ? (covers[0].coverImageDataUrl as string) : null;
}

// The agenda's marks for a group of sittings: the ten latest, each as wide as
// 3 px plus 11 px times its share of the longest of them.
export function sittingMarks(items: readonly CaptureSource[]): { item: CaptureSource; widthPx: number }[] {
  const latest = [...items].sort((a, b) => b.timestampMs - a.timestampMs).slice(0, 10);
  const longest = Math.max(0, ...latest.map((i) => i.durationMs));
  return latest.map((item) => ({ item, widthPx: Math.round(3 + 11 * (longest > 0 ? item.durationMs / longest : 0)) }));
}
