// The release desk's shortcuts into the studio planner: mastering, a mix
// task for each of the first tracks, and a task of the producer's own.
import { useId, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { dayKey, taskTypes, type TaskType } from '../planner/plannerModel';
import { Button } from '../shared/Button';
import { customTaskTitleLimit, quickTaskArgs, quickTaskDate, quickTasks } from './quickTasks';
import type { Release } from './records';
import { organizerTexts as t } from './texts';

const newTaskId = () => globalThis.crypto?.randomUUID?.() ?? `task-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

export function QuickTasks({ release }: { release: Release }) {
  const [title, setTitle] = useState('');
  const [taskType, setTaskType] = useState<TaskType>('artist');
  const [dueDate, setDueDate] = useState<string | null>(null);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const [adding, setAdding] = useState(false);
  const formId = useId();
  const date = dueDate ?? quickTaskDate(release, dayKey(new Date()));

  const add = async (task: { title: string; taskType: TaskType }, custom: boolean) => {
    setAdding(true);
    setStatus(null);
    try {
      await invokeCommand('create_planner_task', quickTaskArgs(release, { ...task, dueDate: date }, newTaskId()));
      setStatus({ ok: true, text: t.taskAdded });
      if (custom) setTitle('');
    } catch {
      setStatus({ ok: false, text: t.taskFailed });
    } finally {
      setAdding(false);
    }
  };

  return (
    <section className="organizer-tasks" aria-label={t.plannerTasks}>
      <h2 className="organizer-h">{t.plannerTasks}</h2>
      <div className="organizer-tasks__quick">
        {quickTasks(release).map((q) => (
          <Button key={q.label} disabled={adding} onClick={() => void add(q, false)}>{q.label}</Button>
        ))}
      </div>
      <form
        className="organizer-tasks__custom"
        onSubmit={(e) => {
          e.preventDefault();
          if (title.trim()) void add({ title: title.trim(), taskType }, true);
        }}
      >
        <label className="organizer-field"><span>{t.taskTitle}</span><input maxLength={customTaskTitleLimit} value={title} onChange={(e) => setTitle(e.target.value)} /></label>
        {/* Named by its own caption alone: a label around it would take in the option texts too. */}
        <div className="organizer-field">
          <span id={`${formId}-type`}>{t.taskType}</span>
          <select aria-labelledby={`${formId}-type`} value={taskType} onChange={(e) => setTaskType(e.target.value as TaskType)}>
            {taskTypes.map((x) => <option key={x.id} value={x.id}>{x.label}</option>)}
          </select>
        </div>
        <label className="organizer-field"><span>{t.taskDate}</span><input type="date" value={date} onChange={(e) => setDueDate(e.target.value || null)} /></label>
        <button type="submit" className="ui-button ui-button--secondary" disabled={adding || !title.trim()}>{t.addTask}</button>
      </form>
      {status && <p className={status.ok ? 'organizer-status' : 'organizer-status organizer-flag--critical'} role="status">{status.text}</p>}
    </section>
  );
}
