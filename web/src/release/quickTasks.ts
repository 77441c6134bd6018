// Tasks the release desk hands to the studio planner in one press: master
// the release, mix one of its first tracks, or a task of the producer's own,
// each noted as coming from the Organizer.
import { taskArgs, type TaskType } from '../planner/plannerModel';
import type { Release } from './records';

export const customTaskTitleLimit = 160;
export const mixTaskTrackCount = 3;

export interface QuickTask {
  label: string;
  title: string;
  taskType: TaskType;
}

export function quickTasks(release: Release): QuickTask[] {
  const name = release.name.trim();
  const tasks: QuickTask[] = [{ label: 'Add mastering task', title: `Master ${name || 'this release'}`, taskType: 'master' }];
  release.tracks.slice(0, mixTaskTrackCount).forEach((track, i) => {
    const title = track.title.trim() || `Track ${i + 1}`;
    tasks.push({ label: `Add mix task · ${title}`, title: `Mix ${title}`, taskType: 'mix' });
  });
  return tasks;
}

export function quickTaskNotes(release: Release): string {
  const name = release.name.trim();
  return name ? `Added from Organizer · ${name}` : 'Added from Organizer';
}

// A release date that is a real calendar day, else today.
export function quickTaskDate(release: Release, today: string): string {
  return /^\d{4}-\d{2}-\d{2}$/.test(release.releaseDate) ? release.releaseDate : today;
}

export function quickTaskArgs(release: Release, task: { title: string; taskType: TaskType; dueDate: string }, id: string) {
  return taskArgs(
    { title: task.title.slice(0, customTaskTitleLimit), dueDate: task.dueDate, dueTime: '', taskType: task.taskType, projectId: '', notes: quickTaskNotes(release) },
    id,
    false,
  );
}
