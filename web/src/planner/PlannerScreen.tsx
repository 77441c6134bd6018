// The Planner surface: planned tasks, captured sittings and release dates on
// one calendar, with the week at a glance, the selected day, and dialogs to
// plan, inspect, complete and remove tasks.
import './PlannerScreen.css';
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { ProjectSummary } from '../records';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { Button } from '../shared/Button';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { ModalDialog } from '../shared/ModalDialog';
import { HelpLink } from '../navigation/HelpLink';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import { writeStorage } from '../shared/storage';
import {
  captureSources,
  sittingMarks,
  dayKey,
  doThisNext,
  emptyForm,
  entriesOfDay,
  formOf,
  gridDays,
  keyToDate,
  pastTasks,
  releaseEntries,
  taskArgs,
  taskArgsOf,
  taskTimeText,
  tasksOfDay,
  taskTypes,
  typeLabel,
  visibleEntries,
  weekCover,
  weekSentence,
  type CaptureSource,
  type Entry,
  type PlannerTask,
  type Release,
  type TaskForm,
} from './plannerModel';

const introKey = 'tarrow-studio.planner.intro-seen';
const weekdays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const fullDate = (key: string) => keyToDate(key).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
const shortDay = (key: string) => keyToDate(key).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
const s = (n: number, one: string, many: string) => (n === 1 ? one : many);

function introSeen(): boolean {
  try {
    return localStorage.getItem(introKey) === '1';
  } catch {
    return true;
  }
}

// Dialogs sit outside the frame, which is held inert while one is open.
const onTop = (node: ReactNode) => createPortal(node, document.body);

export interface PlannerScreenProps {
  projects?: readonly ProjectSummary[];
  // The Organizer's releases, read as the Organizer reads them (the frame
  // hands its reader in, so the planner never reaches into the Organizer).
  loadReleases?: () => Promise<unknown[]>;
  onOpenOrganizer?: () => void;
  onOpenChangelogForCapture?: (captureId: string) => void;
}

function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `task-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export default function PlannerScreen({ projects = [], loadReleases, onOpenOrganizer, onOpenChangelogForCapture }: PlannerScreenProps) {
  const today = dayKey(new Date());
  const [month, setMonth] = useState(() => new Date(new Date().getFullYear(), new Date().getMonth(), 1));
  const [selected, setSelected] = useState(today);
  const [view, setView] = useState<'month' | 'agenda'>('month');
  const [tasks, setTasks] = useState<PlannerTask[]>([]);
  const [loadFailed, setLoadFailed] = useState<unknown>(null);
  const [releases, setReleases] = useState<Release[]>([]);
  const [form, setForm] = useState<TaskForm | null>(null);
  const [editing, setEditing] = useState<PlannerTask | null>(null);
  const [formFailure, setFormFailure] = useState<Failure | string | null>(null);
  const [saving, setSaving] = useState(false);
  const [details, setDetails] = useState<PlannerTask | null>(null);
  const [prompt, setPrompt] = useState<CaptureSource | null>(null);
  const [removing, setRemoving] = useState<PlannerTask | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [dayOpen, setDayOpen] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [intro, setIntro] = useState(() => !introSeen());
  const [marking, setMarking] = useState(false);
  const [clearing, setClearing] = useState(false);
  const panelRef = useRef<HTMLElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);

  const load = () => {
    setLoadFailed(null);
    invokeCommand<PlannerTask[]>('list_planner_tasks')
      .then((list) => setTasks(Array.isArray(list) ? list : []))
      .catch((error) => setLoadFailed(error ?? new Error('')));
  };
  useEffect(load, []);
  useEffect(() => {
    if (!isDesktopShell() || !loadReleases) return;
    // Read as the Organizer reads them, so releases an older page kept are
    // carried into the library first and show without opening the Organizer.
    loadReleases()
      .then((list) => setReleases(Array.isArray(list) ? (list as Release[]) : []))
      .catch((error) => console.warn('Could not load Organizer release dates for Planner:', error));
  }, []);

  const captures = useMemo(() => captureSources(projects), [projects]);
  const releaseList = useMemo(() => releaseEntries(releases), [releases]);
  const entries = (key: string) => entriesOfDay(key, tasks, captures, releaseList);
  const days = gridDays(month);
  const projectName = (id: string | null) => projects.find((p) => p.id === id)?.display_name;

  const selectDay = (key: string, open = true) => {
    setSelected(key);
    if (open) {
      setDayOpen(true);
      requestAnimationFrame(() => panelRef.current?.scrollIntoView({ behavior: matchMedia('(prefers-reduced-motion: reduce)').matches ? 'auto' : 'smooth', block: 'nearest' }));
    }
  };
  // Closing the panel hands the focus back to the day it was opened from, so
  // a keyboard user carries on in the calendar where they were.
  const closeDay = () => {
    const day = gridRef.current?.querySelector<HTMLButtonElement>(`[data-day="${selected}"] .planner-day__date`);
    setDayOpen(false);
    day?.focus();
  };
  const showMonthOf = (key: string) => {
    const d = keyToDate(key);
    setMonth(new Date(d.getFullYear(), d.getMonth(), 1));
  };

  const openNew = (key = selected) => {
    setEditing(null);
    setFormFailure(null);
    setForm(emptyForm(key));
  };
  const openEdit = (t: PlannerTask) => {
    setDetails(null);
    setEditing(t);
    setFormFailure(null);
    setForm(formOf(t));
    setSelected(t.due_date);
    showMonthOf(t.due_date);
  };
  const closeForm = () => {
    setForm(null);
    setEditing(null);
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!form) return;
    if (form.title.trim() === '') {
      setFormFailure('Give this task a short name so it is easy to find later.');
      return;
    }
    const still = editing && tasks.some((t) => t.id === editing.id);
    const args = taskArgs(form, editing?.id ?? newId(), editing?.completed ?? false);
    setSaving(true);
    setFormFailure(null);
    try {
      const answer = await invokeCommand<PlannerTask>(still ? 'update_planner_task' : 'create_planner_task', args);
      setTasks((list) => (list.some((t) => t.id === answer.id) ? list.map((t) => (t.id === answer.id ? answer : t)) : [...list, answer]));
      setSelected(answer.due_date);
      showMonthOf(answer.due_date);
      closeForm();
    } catch (error) {
      setFormFailure(describeFailure("Couldn't save the task", error, 'Your text is still in the form. Try again.'));
    } finally {
      setSaving(false);
    }
  };

  const toggleDone = async (t: PlannerTask) => {
    try {
      const answer = await invokeCommand<PlannerTask>('update_planner_task', taskArgsOf(t, !t.completed));
      setTasks((list) => list.map((x) => (x.id === answer.id ? answer : x)));
      setDetails((d) => (d && d.id === answer.id ? answer : d));
    } catch (error) {
      setFailure(describeFailure(`Couldn't mark “${t.title}” ${t.completed ? 'not done' : 'done'}`, error));
    }
  };

  const remove = async (t: PlannerTask) => {
    await invokeCommand('delete_planner_task', { id: t.id });
    setTasks((list) => list.filter((x) => x.id !== t.id));
    setDetails(null);
    if (editing?.id === t.id) closeForm();
    setRemoving(null);
  };

  // Every open task dated before today marked done at once; the ones that
  // failed stay open and the first failure says why.
  const markPastDone = async () => {
    const open = pastTasks(tasks, today).open;
    if (open.length === 0) return;
    setMarking(true);
    setFailure(null);
    const answers = await Promise.allSettled(open.map((t) => invokeCommand<PlannerTask>('update_planner_task', taskArgsOf(t, true))));
    const done = new Map<string, PlannerTask>();
    const failed: unknown[] = [];
    for (const a of answers) {
      if (a.status === 'fulfilled') done.set(a.value.id, a.value);
      else failed.push(a.reason);
    }
    setTasks((list) => list.map((t) => done.get(t.id) ?? t));
    setDetails((d) => (d ? done.get(d.id) ?? d : d));
    if (failed.length > 0)
      setFailure(
        describeFailure(
          `Couldn't mark ${failed.length} past ${s(failed.length, 'task', 'tasks')} done`,
          failed[0],
          'The rest were marked done. Try again for the ones still open.',
        ),
      );
    setMarking(false);
  };

  // Every task dated before today deleted at once; deleted ones leave the
  // list even when others fail, and the confirmation shows the first failure.
  const clearPast = async () => {
    const all = pastTasks(tasks, today).all;
    const answers = await Promise.allSettled(all.map((t) => invokeCommand('delete_planner_task', { id: t.id })));
    const gone = new Set(all.filter((_, i) => answers[i].status === 'fulfilled').map((t) => t.id));
    setTasks((list) => list.filter((t) => !gone.has(t.id)));
    setDetails((d) => (d && gone.has(d.id) ? null : d));
    if (editing && gone.has(editing.id)) closeForm();
    const failed = answers.find((a): a is PromiseRejectedResult => a.status === 'rejected');
    if (failed) throw failed.reason;
    setClearing(false);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (prompt) setPrompt(null);
      else if (details) setDetails(null);
      else if (form) closeForm();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const openEntry = (entry: Entry, inGrid: boolean) => {
    if (entry.kind === 'task') {
      setDetails(entry.task);
      setSelected(entry.task.due_date);
      showMonthOf(entry.task.due_date);
    } else if (entry.kind === 'release') onOpenOrganizer?.();
    else if (inGrid) selectDay(entry.items[0].date);
    else if (entry.count === 1) setPrompt(entry.items[0]);
    else toggleGroup(entry.id);
  };
  const toggleGroup = (id: string) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const entryLabel = (entry: Entry) => {
    if (entry.kind === 'task') {
      const t = entry.task;
      return `${t.completed ? 'Completed: ' : 'Planned: '}${t.title}. ${typeLabel(t.task_type)}${t.due_time ? ` at ${taskTimeText(t.due_time)}` : ''}.`;
    }
    if (entry.kind === 'release') return `Release date: ${entry.title}. ${entry.detail}.`;
    return `Captured in Ableton: ${entry.title}. ${entry.detail}.`;
  };

  const EntryButton = ({ entry, inGrid }: { entry: Entry; inGrid: boolean }) => (
    <button type="button" className={`planner-entry planner-entry--${entry.kind}${entry.kind === 'task' && entry.task.completed ? ' is-done' : ''}`} aria-label={entryLabel(entry)}
      aria-expanded={entry.kind === 'capture' && entry.count > 1 && !inGrid ? expanded.has(entry.id) : undefined}
      onClick={() => openEntry(entry, inGrid)}>
      <span className="planner-entry__title" title={entry.title}>{entry.title}</span>
      {entry.kind === 'task' && entry.task.due_time && <span className="planner-entry__time">{taskTimeText(entry.task.due_time)}</span>}
      {entry.kind === 'task' && entry.task.completed && <span className="planner-entry__done">Done</span>}
      {entry.kind === 'release' && <span className="planner-entry__tag">Release</span>}
      {entry.kind === 'capture' && entry.count > 1 && <span className="planner-entry__count">{entry.count}×</span>}
      {entry.kind === 'capture' && entry.count > 1 && !inGrid && (
        <span className="planner-entry__marks" aria-hidden="true">
          {sittingMarks(entry.items).map(({ item, widthPx }) => <span key={item.id} className="planner-entry__mark" style={{ width: `${widthPx}px` }} />)}
        </span>
      )}
    </button>
  );

  // An agenda group of several sittings folds open into its sittings, each of
  // which asks to review that session.
  const AgendaEntry = ({ entry }: { entry: Entry }) => {
    if (entry.kind !== 'capture' || entry.count === 1) return <EntryButton entry={entry} inGrid={false} />;
    const open = expanded.has(entry.id);
    return (
      <div className={`planner-group${open ? ' is-open' : ''}`}>
        <EntryButton entry={entry} inGrid={false} />
        {open && (
          <ul className="planner-group__sittings" aria-label={`Sessions in ${entry.title}`}>
            {entry.items.map((item) => (
              <li key={item.id}>
                <button type="button" className="planner-entry planner-entry--capture" onClick={() => setPrompt(item)}>
                  <span className="planner-entry__title">{item.title}</span>
                  <span className="planner-entry__detail">{item.detail}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    );
  };

  // The week that holds the selected day, Sunday to Saturday.
  const sel = keyToDate(selected);
  const weekKeys = Array.from({ length: 7 }, (_, i) => dayKey(new Date(sel.getFullYear(), sel.getMonth(), sel.getDate() - sel.getDay() + i)));
  const weekTasks = tasks.filter((t) => weekKeys.includes(t.due_date));
  const weekOpen = weekTasks.filter((t) => !t.completed).length;
  const weekDone = weekTasks.length - weekOpen;
  const weekSessions = captures.filter((c) => weekKeys.includes(c.date)).length;
  const next = doThisNext(tasks, today);
  const overdue = tasks.filter((t) => !t.completed && t.due_date < weekKeys[0]).sort((a, b) => a.due_date.localeCompare(b.due_date));
  const tasksUnreadable = loadFailed !== null;
  const sentence = weekSentence(weekKeys, tasks, entries, (key) => keyToDate(key).toLocaleDateString(undefined, { weekday: 'long' }));
  const cover = weekCover(captures.filter((c) => weekKeys.includes(c.date)), projects, releases);
  const past = pastTasks(tasks, today);

  const dayTasks = tasksOfDay(tasks, selected);
  const dayCaptures = captures.filter((c) => c.date === selected).sort((a, b) => b.timestampMs - a.timestampMs);
  const dayReleases = releaseList.filter((r) => r.date === selected).map((r) => r.entry);
  const agendaDays = days.filter((k) => k === today || entries(k).length > 0);

  return (
    <section className={['planner-screen', cover ? 'has-cover' : ''].filter(Boolean).join(' ')} data-screen="planner">
      {cover && <div className="planner-atmosphere" aria-hidden="true" style={{ backgroundImage: `url("${cover.replace(/["\\\n]/g, encodeURIComponent)}")` }} />}
      <header className="planner-head">
        <div>
          <p className="eyebrow">Studio planner <HelpLink topic="planner" /></p>
          <h1 className="planner-head__month">{month.toLocaleDateString(undefined, { month: 'long', year: 'numeric' })}</h1>
        </div>
        <div className="planner-head__controls">
          <div role="group" aria-label="View" className="planner-switch">
            <Button aria-pressed={view === 'month'} onClick={() => setView('month')}>Month</Button>
            <Button aria-pressed={view === 'agenda'} onClick={() => setView('agenda')}>Agenda</Button>
          </div>
          <Button aria-label="Previous month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1))}>‹</Button>
          <Button onClick={() => { setMonth(new Date(new Date().getFullYear(), new Date().getMonth(), 1)); setSelected(today); }}>Today</Button>
          <Button aria-label="Next month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1))}>›</Button>
          <Button variant="primary" onClick={() => openNew()}>Plan a task</Button>
        </div>
      </header>

      {intro && (
        <div className="planner-intro" role="note">
          <strong>Plans, sessions and release dates on one calendar.</strong>
          <p>Plan a task on any day. Sessions Tarrow captured in Ableton appear on the day they happened, and release dates come from the Organizer.</p>
          <Button onClick={() => { setIntro(false); writeStorage(introKey, '1'); }}>Got it</Button>
        </div>
      )}
      {tasksUnreadable && (
        <ErrorNotice
          failure={describeFailure("Couldn't load your planned tasks", loadFailed, 'Nothing was deleted. Try again; captured work below is unaffected.')}
          action={<Button onClick={load}>Try again</Button>}
        />
      )}
      {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}

      <ul className="planner-legend" aria-label="Legend">
        <li className="planner-legend__task">Planned work</li>
        <li className="planner-legend__done">Completed</li>
        <li className="planner-legend__capture">Captured in Ableton</li>
        <li className="planner-legend__release">Release date</li>
      </ul>

      <div className="planner-layout">
        <div className="planner-main">
          {view === 'month' ? (
            <div className="planner-grid" role="grid">
              <div className="planner-grid__weekdays" role="row">
                {weekdays.map((w) => <span key={w} role="columnheader">{w}</span>)}
              </div>
              <div className="planner-grid__days" ref={gridRef}>
                {days.map((key, i) => {
                  const list = entries(key);
                  const { shown, more } = visibleEntries(list);
                  const d = keyToDate(key);
                  const open = list.filter((e) => e.kind === 'task' && !e.task.completed).length;
                  const done = list.filter((e) => e.kind === 'task' && e.task.completed).length;
                  const sessions = list.reduce((n, e) => n + (e.kind === 'capture' ? e.count : 0), 0);
                  const release = list.some((e) => e.kind === 'release');
                  const label = [
                    fullDate(key),
                    key === today ? 'today' : '',
                    open ? `${open} planned` : '',
                    sessions ? `${sessions} captured ${s(sessions, 'session', 'sessions')}` : '',
                    release ? 'release date' : '',
                    list.length === 0 ? 'nothing planned or captured' : '',
                  ].filter(Boolean).join(', ');
                  return (
                    <div key={key} role="gridcell" className={['planner-day', key === today ? 'is-today' : '', key === selected ? 'is-selected' : '', d.getMonth() !== month.getMonth() ? 'is-outside' : ''].filter(Boolean).join(' ')} data-day={key}>
                      <button
                        type="button"
                        className="planner-day__date"
                        aria-label={label}
                        onClick={() => { selectDay(key); if (!editing && form) setForm({ ...form, dueDate: key }); }}
                        onKeyDown={(e) => {
                          const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 7, ArrowUp: -7, Home: -(i % 7), End: 6 - (i % 7) };
                          if (!(e.key in moves)) return;
                          e.preventDefault();
                          const j = i + moves[e.key];
                          if (j < 0 || j >= 42) return;
                          setSelected(days[j]);
                          (e.currentTarget.closest('.planner-grid__days')?.querySelectorAll<HTMLButtonElement>('.planner-day__date')[j])?.focus();
                        }}
                      >
                        {d.getDate()}
                        {d.getMonth() !== month.getMonth() && <span className="planner-day__month"> {d.toLocaleDateString(undefined, { month: 'short' })}</span>}
                        {key === today && <span className="planner-day__today"> Today</span>}
                      </button>
                      <div className="planner-day__counts" aria-hidden="true">
                        {open > 0 && <span>{open} planned</span>}
                        {done > 0 && <span>{done} done</span>}
                        {sessions > 0 && <span>{sessions} {s(sessions, 'session', 'sessions')}</span>}
                        {release && <span>Release</span>}
                      </div>
                      {shown.map((entry) => <EntryButton key={entry.id} entry={entry} inGrid />)}
                      {more > 0 && <button type="button" className="planner-day__more" onClick={() => selectDay(key)}>+{more} more</button>}
                    </div>
                  );
                })}
              </div>
            </div>
          ) : (
            <div className="planner-agenda">
              {past.all.length > 0 && (
                <section className="planner-past" aria-label="Before today">
                  <h3>Before today</h3>
                  <span className="planner-past__counts">{past.open.length} unfinished · {past.done} done</span>
                  <div className="planner-past__actions">
                    {past.open.length > 0 && (
                      <Button disabled={marking} onClick={() => void markPastDone()}>
                        {marking ? 'Marking…' : `Mark ${past.open.length} done`}
                      </Button>
                    )}
                    <Button variant="danger" disabled={marking} onClick={() => setClearing(true)}>Clear past tasks…</Button>
                  </div>
                </section>
              )}
              {agendaDays.length === 0 || (agendaDays.length === 1 && entries(today).length === 0) ? (
                <p>{tasksUnreadable ? 'Nothing captured this month, but your tasks couldn\'t be loaded. Use Try again above.' : 'Nothing planned or captured this month. Pick a day in Month view, or plan a task.'}</p>
              ) : (
                agendaDays.map((key) => {
                  const list = entries(key);
                  return (
                    <section key={key} className="planner-agenda__day">
                      <h3>
                        {shortDay(key)} {key === today && <span>Today</span>}{' '}
                        <span>{list.length === 0 ? 'Open' : `${list.length} ${s(list.length, 'item', 'items')}`}</span>
                      </h3>
                      {list.length === 0 ? (
                        <p>{tasksUnreadable ? "Tasks couldn't be loaded. Use Try again above." : 'Nothing planned for this day.'}</p>
                      ) : (
                        list.map((entry) => <AgendaEntry key={entry.id} entry={entry} />)
                      )}
                    </section>
                  );
                })
              )}
            </div>
          )}
        </div>

        <aside className="planner-side">
          <section className="planner-week">
            <h2>This week</h2>
            <p>{keyToDate(weekKeys[0]).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} – {keyToDate(weekKeys[6]).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}</p>
            {next ? (
              <div className="planner-next">
                <strong>{next.overdue ? 'Overdue · do this next' : 'Do this next'}</strong>
                <button type="button" className="planner-next__task" onClick={() => setDetails(next.task)}>{next.task.title}</button>
                <p>{shortDay(next.task.due_date)}{next.task.due_time ? ` · ${taskTimeText(next.task.due_time)}` : ''} · {typeLabel(next.task.task_type)}</p>
              </div>
            ) : (
              <p>{tasksUnreadable ? "Tasks couldn't be loaded. Use Try again above." : 'No unfinished tasks this week.'}</p>
            )}
            <dl className="planner-week__figures">
              <div><dt>Open tasks</dt><dd>{weekOpen}</dd></div>
              <div><dt>Done</dt><dd>{weekDone}</dd></div>
              <div><dt>{s(weekSessions, 'Session', 'Sessions')}</dt><dd>{weekSessions}</dd></div>
            </dl>
            <p className="planner-week__sentence">{sentence}</p>
            {overdue.length > 0 && (
              <div className="planner-overdue">
                <h3>Overdue <span>{overdue.length}</span></h3>
                <ul>{overdue.slice(0, 3).map((t) => <li key={t.id}><button type="button" onClick={() => setDetails(t)}>{t.title}</button></li>)}</ul>
                <button type="button" className="projects-link" onClick={() => setView('agenda')}>
                  {overdue.length > 3 ? `${overdue.length - 3} more · ` : ''}Mark done or clear in Agenda
                </button>
              </div>
            )}
          </section>

          {dayOpen && (
            <section ref={panelRef} className="planner-daypanel" aria-label="Selected day">
              <header>
                <p className="eyebrow">Selected day</p>
                <h2>{fullDate(selected)}</h2>
                <button type="button" aria-label="Close day" onClick={closeDay}>×</button>
              </header>
              {dayReleases.length === 0 && dayTasks.length === 0 && dayCaptures.length === 0 ? (
                <>
                  <p><strong>{tasksUnreadable ? 'Nothing captured on this day.' : 'Nothing on this day.'}</strong></p>
                  <p>{tasksUnreadable ? "Tarrow captured no work in Ableton. Your plans couldn't be loaded, so there may be some; use Try again above." : 'No plans, and Tarrow captured no work in Ableton.'}</p>
                  <Button onClick={() => openNew(selected)}>Plan a task for this day</Button>
                </>
              ) : (
                <>
                  {dayReleases.length > 0 && (
                    <div><h3>Release</h3>{dayReleases.map((r) => <button key={r.id} type="button" onClick={() => onOpenOrganizer?.()}>{r.title} {r.kind === 'release' ? r.detail : ''}</button>)}</div>
                  )}
                  <div>
                    <h3>Planned</h3>
                    {dayTasks.length === 0 ? (
                      <p>{tasksUnreadable ? "Tasks couldn't be loaded. Use Try again above." : 'Nothing planned for this day.'}</p>
                    ) : (
                      <ul>
                        {dayTasks.map((t) => (
                          <li key={t.id}>
                            <button type="button" className="planner-daypanel__task" onClick={() => setDetails(t)}>
                              <strong>{t.title}</strong> <span>{typeLabel(t.task_type)}{t.due_time ? ` · ${taskTimeText(t.due_time)}` : ''}{t.completed ? ' · Done' : ''}</span>
                            </button>
                          </li>
                        ))}
                      </ul>
                    )}
                    <Button onClick={() => openNew(selected)}>Plan a task for this day</Button>
                  </div>
                  <div>
                    <h3>Studio activity</h3>
                    {dayCaptures.length === 0 ? (
                      <p>Tarrow captured no work in Ableton on this day.</p>
                    ) : (
                      <ul>{dayCaptures.map((c) => <li key={c.id}><button type="button" onClick={() => setPrompt(c)}>{c.title} <span>{c.detail}</span></button></li>)}</ul>
                    )}
                  </div>
                </>
              )}
            </section>
          )}
        </aside>
      </div>

      {form && (
        onTop(
        <ModalDialog labelledBy="planner-form-title" onClose={closeForm} className="ui-confirm planner-form">
          <form onSubmit={(e) => void save(e)}>
            <header>
              <p className="eyebrow">{editing ? 'Keep the plan current' : 'What needs your attention?'}</p>
              <h2 id="planner-form-title">{editing ? 'Edit task' : 'Plan work'}</h2>
              <button type="button" aria-label="Close task editor" onClick={closeForm}>×</button>
            </header>
            <p className="planner-form__hint"><strong>Quick setup:</strong> choose a work type to sort your plan, then link a project when this task belongs to a song. Release dates and captured work appear automatically in the calendar.</p>
            <label>Task<input className="ui-field" autoFocus maxLength={160} placeholder="Finish the vocal mix" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} /></label>
            <label>Date<input className="ui-field" type="date" required value={form.dueDate} onChange={(e) => setForm({ ...form, dueDate: e.target.value })} /></label>
            <label>Time <span>optional</span><input className="ui-field" type="time" value={form.dueTime} onChange={(e) => setForm({ ...form, dueTime: e.target.value })} /></label>
            <label>Work type <span>groups your task in the calendar</span>
              <select className="ui-field" value={form.taskType} onChange={(e) => setForm({ ...form, taskType: e.target.value as TaskForm['taskType'] })}>
                {taskTypes.map((t) => <option key={t.id} value={t.id}>{t.label}</option>)}
              </select>
            </label>
            <label>Project <span>optional — links back to your library</span>
              <select className="ui-field" value={form.projectId} onChange={(e) => setForm({ ...form, projectId: e.target.value })}>
                <option value="">No project</option>
                {form.projectId && !projects.some((p) => p.id === form.projectId) && <option value={form.projectId}>Archived project</option>}
                {projects.map((p) => <option key={p.id} value={p.id}>{p.display_name}</option>)}
              </select>
            </label>
            <label>Notes &amp; comments <span>optional</span>
              <textarea className="ui-field" rows={3} maxLength={4000} placeholder="Context, notes, or a handoff for the next session" value={form.notes} onChange={(e) => setForm({ ...form, notes: e.target.value })} />
            </label>
            {formFailure && <ErrorNotice failure={formFailure} />}
            <div className="ui-confirm__actions">
              <button type="submit" className="ui-button ui-button--primary" disabled={saving}>{saving ? 'Saving…' : editing ? 'Save changes' : 'Add to plan'}</button>
            </div>
          </form>
        </ModalDialog>)
      )}

      {details && !form && (
        onTop(
        <ModalDialog labelledBy="planner-details-title" onClose={() => setDetails(null)} className="ui-confirm planner-details">
          <p className="eyebrow">Task details</p>
          <h2 id="planner-details-title">{details.title}</h2>
          <p>{details.completed ? 'Completed' : 'Planned'} · {typeLabel(details.task_type)}</p>
          <dl>
            <dt>What</dt><dd>{details.title} · {typeLabel(details.task_type)}</dd>
            <dt>When</dt><dd>{fullDate(details.due_date)} · {details.due_time ? `At ${taskTimeText(details.due_time)}` : 'No time set'}</dd>
            <dt>Where</dt><dd>{projectName(details.project_id) ?? 'Not linked to a project'} · Studio planner</dd>
            <dt>Notes &amp; comments</dt><dd>{details.notes || 'No notes or comments have been added yet.'}</dd>
          </dl>
          <div className="ui-confirm__actions">
            <Button variant="danger" onClick={() => setRemoving(details)}>Remove task…</Button>
            <Button onClick={() => void toggleDone(details)}>{details.completed ? 'Mark incomplete' : 'Mark complete'}</Button>
            <Button variant="primary" onClick={() => openEdit(details)}>Edit task</Button>
          </div>
        </ModalDialog>)
      )}

      {prompt && (
        onTop(
        <ModalDialog labelledBy="planner-prompt-title" onClose={() => setPrompt(null)} className="ui-confirm">
          <p className="eyebrow">Studio capture</p>
          <h2 id="planner-prompt-title">Review this session?</h2>
          <p>Tarrow captured edits during this session.</p>
          <p><strong>{prompt.title}</strong></p>
          <p>Open the Changelog to see those edits in order.</p>
          <div className="ui-confirm__actions">
            <Button onClick={() => setPrompt(null)}>Not now</Button>
            <Button variant="primary" onClick={() => { setPrompt(null); onOpenChangelogForCapture?.(prompt.sessionId); }}>Open Changelog</Button>
          </div>
        </ModalDialog>)
      )}

      {clearing && (
        <ConfirmDialog
          title={`Clear ${past.all.length} past ${s(past.all.length, 'task', 'tasks')}?`}
          removes={[`Every task dated before today: ${past.open.length} unfinished, ${past.done} done`, 'Their dates and notes']}
          keeps={['Tasks from today on', 'Work Tarrow captured on those days', 'Your Ableton sets and releases']}
          irreversible
          confirmLabel={`Clear ${past.all.length} ${s(past.all.length, 'task', 'tasks')}`}
          busyLabel="Clearing…"
          failureTitle="Couldn't clear every past task"
          onCancel={() => setClearing(false)}
          onConfirm={clearPast}
        />
      )}

      {removing && (
        <ConfirmDialog
          title={`Remove “${removing.title}” from your plan?`}
          removes={[`The task “${removing.title}”, its date and notes`]}
          keeps={['Work Tarrow captured on that day', 'Your Ableton sets and releases']}
          irreversible
          confirmLabel="Remove task"
          busyLabel="Removing…"
          failureTitle={`Couldn't remove “${removing.title}”`}
          onCancel={() => setRemoving(null)}
          onConfirm={() => remove(removing)}
        />
      )}
    </section>
  );
}
