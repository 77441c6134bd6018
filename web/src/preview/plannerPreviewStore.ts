// In a browser preview the planner keeps its tasks as a JSON list in page
// storage instead of the library.
import { readStorage, writeStorage } from '../shared/storage';

export const plannerPreviewKey = 'tarrow-studio.planner-preview-tasks';

export interface PlannerTask {
  id: string;
  title: string;
  due_date: string;
  due_time: string | null;
  task_type: string;
  project_id: string | null;
  notes: string | null;
  completed: boolean;
  created_at_ms: number;
  updated_at_ms: number;
}

function isTask(value: unknown): value is PlannerTask {
  if (!value || typeof value !== 'object') return false;
  const t = value as Record<string, unknown>;
  return typeof t.id === 'string' && typeof t.title === 'string' && typeof t.due_date === 'string';
}

export function loadPreviewTasks(): PlannerTask[] {
  const text = readStorage(plannerPreviewKey);
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isTask) : [];
  } catch {
    return [];
  }
}

function saveTasks(tasks: PlannerTask[]): void {
  writeStorage(plannerPreviewKey, JSON.stringify(tasks));
}

function dueOrder(a: PlannerTask, b: PlannerTask): number {
  const byDate = a.due_date.localeCompare(b.due_date);
  if (byDate !== 0) return byDate;
  return (a.due_time ?? '').localeCompare(b.due_time ?? '');
}

function text(args: Record<string, unknown>, key: string): string | null {
  const v = args[key];
  return typeof v === 'string' ? v : null;
}

function fieldsFrom(args: Record<string, unknown>) {
  return {
    title: text(args, 'title') ?? '',
    due_date: text(args, 'dueDate') ?? '',
    due_time: text(args, 'dueTime'),
    task_type: text(args, 'taskType') ?? '',
    project_id: text(args, 'projectId'),
    notes: text(args, 'notes'),
  };
}

export function listPreviewTasks(): PlannerTask[] {
  return loadPreviewTasks().sort(dueOrder);
}

export function createPreviewTask(args: Record<string, unknown>, nowMs: number): PlannerTask {
  const task: PlannerTask = {
    id: text(args, 'id') ?? `task-${nowMs.toString(36)}`,
    ...fieldsFrom(args),
    completed: false,
    created_at_ms: nowMs,
    updated_at_ms: nowMs,
  };
  saveTasks([...loadPreviewTasks(), task]);
  return task;
}

export function updatePreviewTask(args: Record<string, unknown>, nowMs: number): PlannerTask {
  const tasks = loadPreviewTasks();
  const id = text(args, 'id');
  const index = tasks.findIndex((t) => t.id === id);
  if (index < 0) throw new Error('That task no longer exists.');
  const updated: PlannerTask = {
    ...tasks[index],
    ...fieldsFrom(args),
    completed: args.completed === true,
    updated_at_ms: nowMs,
  };
  tasks[index] = updated;
  saveTasks(tasks);
  return updated;
}

export function deletePreviewTask(args: Record<string, unknown>): null {
  const id = text(args, 'id') ?? text(args, 'taskId');
  saveTasks(loadPreviewTasks().filter((t) => t.id !== id));
  return null;
}
