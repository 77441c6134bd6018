// What the organize dialog says while a run goes and once it has ended,
// worked out from the run's own counts only: the progress events (sent as
// each project starts, and once more with the number of projects handled)
// and the run's answer. Nothing here claims a project the run never started
// or a whole folder when only part of it was organized.
import type { OrganizeProgress, OrganizeRunResult } from './organizeRecords';
import { count } from './organizeText';
import { organizeTexts as T } from './texts';

export interface ProgressView {
  label: string;
  line: string;
  value: number;
  max: number;
}

// `progress` is the last event, or null before the first project started.
export function progressView(progress: OrganizeProgress | null, planned: number, keepCopy: boolean): ProgressView {
  if (!progress) {
    const max = Math.max(1, planned);
    return { label: T.handledLabel(0, planned), line: keepCopy ? T.gettingReadyWithCopy : T.gettingReady, value: 0, max };
  }
  const total = Math.max(1, progress.total);
  const value = Math.min(progress.done, total);
  if (progress.project) {
    return {
      label: T.progressLabel(Math.min(progress.done + 1, total), total),
      line: T.organizingProject(progress.project),
      value,
      max: total,
    };
  }
  return { label: T.handledLabel(progress.done, progress.total), line: T.finishingUp, value, max: total };
}

// The opening sentences of the done step in organize mode. `planned` is the
// number of projects the run set out to make, when known.
export function organizedLines(report: OrganizeRunResult, planned: number | null): string[] {
  const n = report.organized.length;
  const f = report.failed.length;
  const lines: string[] = [];
  const whole = n > 0 && f === 0 && !report.cancelled && !report.journalProblem && planned !== null && n >= planned;
  if (whole) lines.push(T.eachSongNow(report.destination));
  else if (n > 0) lines.push(T.someSongsNow(count(n, 'song'), n === 1, report.destination));
  const rest = notStarted(report, planned);
  if (rest > 0) lines.push(T.notStarted(count(rest, 'song'), rest === 1));
  return lines;
}

// Projects of the plan the run never started (stopped, or stopped by a
// problem with its record).
export function notStarted(report: OrganizeRunResult, planned: number | null): number {
  if (planned === null) return 0;
  return Math.max(0, planned - report.organized.length - report.failed.length);
}
