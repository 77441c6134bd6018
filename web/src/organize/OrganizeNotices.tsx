// The strip at the top of the Projects screen that keeps organize runs within
// reach after the dialog has closed: undo of the latest run, and clean-up of
// runs that stopped part-way when Tarrow closed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../shared/Button';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import type { OrganizeApi } from './organizeApi';
import type { InterruptedOrganizeRun, LatestOrganizeRun } from './organizeRecords';
import { count, fileName, folderName, sameFolder } from './organizeText';
import { organizeTexts as T } from './texts';
import './organize.css';

export const dismissedRunsKey = 'tarrow-studio.organize.dismissed.v1';

function readDismissed(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(dismissedRunsKey) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function storeDismissed(list: string[]) {
  try {
    localStorage.setItem(dismissedRunsKey, JSON.stringify(list));
  } catch {
    // A full or blocked storage only means the notice shows again.
  }
}

function validLatest(value: unknown): LatestOrganizeRun | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  if (typeof r.runId !== 'string' || typeof r.destination !== 'string' || typeof r.organized !== 'number') return null;
  return {
    runId: r.runId,
    source: typeof r.source === 'string' ? r.source : '',
    destination: r.destination,
    organized: r.organized,
    copy: typeof r.copy === 'string' && r.copy ? r.copy : null,
  };
}

function validInterrupted(value: unknown): InterruptedOrganizeRun[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (r): r is InterruptedOrganizeRun =>
      !!r && typeof r === 'object' && typeof r.runId === 'string' && typeof r.destination === 'string' && typeof r.finishedProjects === 'number',
  );
}

export interface OrganizeNoticesProps {
  api: OrganizeApi;
  refreshKey: string;
  onReload: () => Promise<unknown>;
}

export function OrganizeNotices({ api, refreshKey, onReload }: OrganizeNoticesProps) {
  const [latest, setLatest] = useState<LatestOrganizeRun | null>(null);
  const [interrupted, setInterrupted] = useState<InterruptedOrganizeRun[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [undoOpen, setUndoOpen] = useState(false);
  const [dismissed, setDismissed] = useState<string[]>(readDismissed);
  const [busyRun, setBusyRun] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    const [l, i] = await Promise.all([
      api.latestRun().catch(() => null),
      api.interruptedRuns().catch(() => []),
    ]);
    if (!alive.current) return;
    setLatest(validLatest(l));
    setInterrupted(validInterrupted(i));
  }, [api]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load, refreshKey]);

  const reloadAll = async () => {
    await onReload().catch(() => {});
    await load();
  };

  const couldNotPutBack = (texts: string[]): Failure => ({
    title: T.couldNotPutEverythingBack,
    recovery: T.nothingDeletedReport,
    detail: texts.join('\n'),
  });

  const recover = async (run: InterruptedOrganizeRun) => {
    setFailure(null);
    setBusyRun(run.runId);
    try {
      const texts = await api.recover(run.runId);
      if (Array.isArray(texts) && texts.length > 0) setFailure(couldNotPutBack(texts));
      else setMessage(run.halfDone ? T.putHalfDoneBack(run.halfDone) : T.finishedCleaningUp);
      await reloadAll();
    } catch (error) {
      setFailure(describeFailure(T.couldNotRecover, error));
    } finally {
      if (alive.current) setBusyRun(null);
    }
  };

  const shownLatest = latest && !dismissed.includes(`run:${latest.runId}`) ? latest : null;
  const isSplit = !!shownLatest && shownLatest.source !== '' && !sameFolder(shownLatest.source, shownLatest.destination);
  const undoLabel = isSplit ? T.undoSplit : T.undoOrganize;

  const undo = async () => {
    if (!shownLatest) return;
    const result = await api.undo(shownLatest.runId);
    setUndoOpen(false);
    let text =
      result.kept.length > 0
        ? T.putBackKept(count(result.restored.length, 'song'), count(result.kept.length, 'song'))
        : T.putBackAll(count(result.restored.length, 'song'), result.restored.length !== 1);
    if (result.restoredBeside.length > 0)
      text += T.besideSuffix(count(result.restoredBeside.length, 'file'), result.restoredBeside.map(fileName).join(', '));
    setMessage(text);
    if (result.unrestored.length > 0) setFailure(couldNotPutBack(result.unrestored));
    await reloadAll();
  };

  const dismissLatest = () => {
    if (!shownLatest) return;
    const next = [...dismissed, `run:${shownLatest.runId}`];
    setDismissed(next);
    storeDismissed(next);
  };

  if (!shownLatest && interrupted.length === 0 && !message && !failure) return null;

  return (
    <div className="organize-notices" aria-label={T.noticesLabel}>
      {interrupted.map((run) => (
        <div key={run.runId} className="organize-notice organize-notice--alert" role="alert">
          <p>{T.interrupted(folderName(run.destination), count(run.finishedProjects, 'song'), run.halfDone)}</p>
          <Button variant="primary" disabled={busyRun !== null} onClick={() => void recover(run)}>
            {run.halfDone ? T.putBackButton(run.halfDone) : T.finishCleaningUp}
          </Button>
        </div>
      ))}
      {shownLatest && (
        <div className="organize-notice" role="status">
          <p>
            {isSplit
              ? T.splitNote(count(shownLatest.organized, 'song'), folderName(shownLatest.source))
              : T.organizedNote(count(shownLatest.organized, 'song'), folderName(shownLatest.destination))}
          </p>
          <div className="organize-notice__buttons">
            <Button onClick={() => setUndoOpen(true)}>{undoLabel}</Button>
            <Button onClick={dismissLatest}>{T.dismiss}</Button>
          </div>
        </div>
      )}
      {message && (
        <div className="organize-notice" role="status">
          <p>{message}</p>
          <Button onClick={() => setMessage(null)}>{T.dismiss}</Button>
        </div>
      )}
      {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
      {undoOpen && shownLatest && (
        <ConfirmDialog
          title={`${undoLabel}?`}
          removesLabel={T.putsBackLabel}
          removes={[T.putsBackSets, T.putsBackSamples, T.putsBackHistory]}
          keeps={[T.keepsChanged]}
          alsoRemovesLabel={T.alsoRemovesLabel}
          alsoRemoves={shownLatest.copy ? [T.removesCopy(folderName(shownLatest.copy))] : []}
          destructive={false}
          confirmLabel={undoLabel}
          busyLabel={T.puttingBack}
          failureTitle={T.couldNotPutBack}
          onConfirm={undo}
          onCancel={() => setUndoOpen(false)}
        />
      )}
    </div>
  );
}
