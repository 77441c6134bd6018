// The organizer's dialog: from a folder of sets to organized project folders.
// Organize mode files the loose sets of a folder into one project per song;
// split mode moves the other songs of a shared project folder out into
// projects of their own beside it. It walks explain, choose, review and
// confirm, follows the run, reports it, and can undo it.
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';
import { Spinner } from '../shared/Spinner';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import { isMacPlatform } from '../shared/platform';
import { organizeApi as defaultApi, type OrganizeApi } from './organizeApi';
import type {
  CandidateSet,
  OrganizeCandidate,
  OrganizePlanResult,
  OrganizeProgress,
  OrganizeRunResult,
  OrganizeUndoResult,
  SongChoice,
} from './organizeRecords';
import { count, fileName, folderName, parentFolder, projectName, sameFolder, sizeText } from './organizeText';
import { notStarted, organizedLines, progressView } from './runTexts';
import { soundFoldersOf, topFolderIn } from './diagramFolders';
import { modeTexts, organizeTexts as T } from './texts';
import './organize.css';

export interface OrganizeRequest {
  folder: string;
  onlySets: string[];
  folderIsProject: boolean;
  // The library project the dialog was opened from: the diagram reads
  // through it which folders the first songs' sounds are in.
  projectId?: string;
}

type Step = 'explain' | 'choose' | 'review' | 'confirm' | 'running' | 'done' | 'undone';

interface Song {
  id: string;
  name: string;
  sets: CandidateSet[];
}

const samePath = (a: string, b: string) => a.replace(/\\/g, '/').toLowerCase() === b.replace(/\\/g, '/').toLowerCase();

function backupsOf(song: Song): number {
  return song.sets.reduce((n, s) => n + s.backups.length, 0);
}

// Every set file the producer ticked: each chosen set and its backups.
export function pickedPaths(songs: Song[], chosen: ReadonlySet<string>): string[] {
  return songs.flatMap((song) => song.sets.filter((s) => chosen.has(s.main)).flatMap((s) => [s.main, ...s.backups]));
}

// The song choices of the plan: the chosen sets of each offered song.
export function songChoices(songs: Song[], chosen: ReadonlySet<string>): SongChoice[] {
  const out: SongChoice[] = [];
  for (const song of songs) {
    const sets = song.sets.filter((s) => chosen.has(s.main));
    if (sets.length === 0) continue;
    const name = sets.length === 1 && song.sets.length > 1 ? sets[0].name : song.name;
    out.push({ name, sets: sets.map((s) => s.main) });
  }
  return out;
}

function Tree({ caption, lines }: { caption: string; lines: { text: string; depth: number; note?: string }[] }) {
  return (
    <figure className="organize-tree">
      <figcaption>{caption}</figcaption>
      <ul>
        {lines.map((l, i) => (
          <li key={i} style={{ paddingLeft: `${l.depth * 1.1}em` }}>
            {l.text}
            {l.note && <span className="organize-tree__note"> {l.note}</span>}
          </li>
        ))}
      </ul>
    </figure>
  );
}

type Line = { text: string; depth: number; note?: string };

function setLines(sets: string[], depth: number): Line[] {
  const lines: Line[] = sets.slice(0, 3).map((s) => ({ text: s, depth }));
  if (sets.length > 3) lines.push({ text: '', depth, note: T.moreSets(sets.length - 3) });
  return lines;
}

// The sounds each drawn song's sets use, by song id ("stays" for the song
// that stays in split mode); null while not known, and then no folder of
// sounds is drawn rather than one that may not be there.
type SoundsBySong = ReadonlyMap<string, string[]> | null;

function Diagram({ split, folder, destination, songs, stays, sounds }: {
  split: boolean; folder: string; destination: string; songs: Song[]; stays: CandidateSet[]; sounds: SoundsBySong;
}) {
  const names = (song: Song) => song.sets.map((s) => fileName(s.main));
  const shown = songs.slice(0, 2);
  const more = songs.length - shown.length;
  const now: Line[] = [];
  const after: Line[] = [];
  const soundsOf = (id: string) => sounds?.get(id) ?? [];
  // The folders of the organized folder that hold the drawn songs' sounds;
  // a folder every drawn song uses is marked as shared.
  const folderLines = (ids: string[], depth: number): Line[] => {
    const users = new Map<string, number>();
    for (const id of ids) {
      const mine = new Set(soundsOf(id).map((p) => topFolderIn(folder, p)).filter((f): f is string => f !== null));
      for (const f of mine) users.set(f, (users.get(f) ?? 0) + 1);
    }
    return [...users].map(([f, n]) => ({ text: `${f}/`, depth, note: ids.length > 1 && n === ids.length ? T.sharedByEvery : undefined }));
  };
  const projectSoundLines = (id: string, note: string): Line[] =>
    soundFoldersOf(folder, soundsOf(id)).map((f, i) => ({ text: `${f}/`, depth: 2, note: i === 0 ? note : undefined }));
  if (!split) {
    now.push({ text: `${folderName(folder)}/`, depth: 0 });
    now.push(...folderLines(shown.map((s) => s.id), 1));
    for (const song of shown) now.push(...setLines(names(song), 1));
    after.push({ text: `${folderName(destination)}/`, depth: 0 });
    for (const song of shown) {
      after.push({ text: `${song.name} Project/`, depth: 1 });
      after.push({ text: 'Ableton Project Info/', depth: 2 });
      if (backupsOf(song) > 0) after.push({ text: 'Backup/', depth: 2 });
      after.push(...projectSoundLines(song.id, T.thisSongsSounds));
      after.push(...setLines(names(song), 2));
    }
  } else {
    const project = `${folderName(folder)}/`;
    now.push({ text: `${folderName(destination)}/`, depth: 0 });
    now.push({ text: project, depth: 1 });
    now.push(...folderLines(['stays', ...shown.map((s) => s.id)], 2).map((l) => ({ ...l, note: undefined })));
    now.push(...setLines([...stays.map((s) => fileName(s.main)), ...shown.flatMap(names)], 2));
    after.push({ text: `${folderName(destination)}/`, depth: 0 });
    after.push({ text: project, depth: 1, note: T.staysWithOwn });
    after.push(...setLines(stays.map((s) => fileName(s.main)), 2));
    for (const song of shown) {
      after.push({ text: `${song.name} Project/`, depth: 1 });
      after.push({ text: 'Ableton Project Info/', depth: 2 });
      after.push(...projectSoundLines(song.id, T.copiesOfSounds));
      after.push(...setLines(names(song), 2));
    }
  }
  if (more > 0) after.push({ text: '', depth: 1, note: T.moreProjects(more) });
  return (
    <div className="organize-diagram" aria-hidden="true">
      <Tree caption={T.now} lines={now} />
      <Tree caption={T.after} lines={after} />
    </div>
  );
}

export interface OrganizeDialogProps {
  request: OrganizeRequest;
  onClose: (changed: boolean) => void;
  api?: OrganizeApi;
}

export function OrganizeDialog({ request, onClose, api = defaultApi }: OrganizeDialogProps) {
  const split = request.folderIsProject;
  const mode = modeTexts[split ? 'split' : 'organize'];
  const folder = request.folder;
  const name = projectName(folder);
  const usual = split ? parentFolder(folder) : folder;
  const headingId = useId();
  const titleRef = useRef<HTMLHeadingElement>(null);
  const open = useRef(true);

  const [step, setStep] = useState<Step>('explain');
  const [songs, setSongs] = useState<Song[] | null>(null);
  const [stays, setStays] = useState<CandidateSet[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [reviewed, setReviewed] = useState<OrganizePlanResult | null>(null);
  const [planning, setPlanning] = useState(false);
  const [destinationChoice, setDestinationChoice] = useState<string | null>(null);
  const [keepCopy, setKeepCopy] = useState(false);
  // The last progress event; none until the first project starts.
  const [progress, setProgress] = useState<OrganizeProgress | null>(null);
  // How many projects the run set out to make, once it was asked to start.
  const [planned, setPlanned] = useState<number | null>(null);
  // The run's journal is still open: a failed project is not wholly back
  // yet, so undo first finishes putting it back.
  const [runOpen, setRunOpen] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [report, setReport] = useState<OrganizeRunResult | null>(null);
  const [undoReport, setUndoReport] = useState<OrganizeUndoResult | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [loadFailure, setLoadFailure] = useState<Failure | null>(null);
  const [runFailed, setRunFailed] = useState(false);
  const [undoOpen, setUndoOpen] = useState(false);
  const [revealFailure, setRevealFailure] = useState<Failure | null>(null);
  const [sounds, setSounds] = useState<SoundsBySong>(null);

  useEffect(() => {
    open.current = true;
    api
      .candidates(folder)
      .then((candidates: OrganizeCandidate[]) => {
        if (!open.current) return;
        const list = Array.isArray(candidates) ? candidates : [];
        let offered = list;
        let staying: CandidateSet[] = [];
        if (split && list.length > 0) {
          const key = name.trim().toLowerCase();
          let stay = list.findIndex(
            (c) => c.name.trim().toLowerCase() === key || c.sets.some((s) => s.name.trim().toLowerCase() === key),
          );
          if (stay < 0) {
            stay = 0;
            list.forEach((c, i) => {
              if (c.sets.length > list[stay].sets.length) stay = i;
            });
          }
          staying = list[stay].sets;
          offered = list.filter((_, i) => i !== stay);
        }
        let asked: OrganizeCandidate[] = [];
        if (!split && request.onlySets.length > 0) {
          asked = list.filter((c) =>
            c.sets.some((s) => request.onlySets.some((p) => samePath(p, s.main) || s.backups.some((b) => samePath(p, b)))),
          );
          if (asked.length > 0) offered = asked;
        }
        setStays(staying);
        setSongs(offered.map((c, i) => ({ id: `song-${i}`, name: c.name, sets: c.sets })));
        // Nothing moves that the producer didn't pick: only the songs the
        // dialog was opened for start ticked. Sets saved by Live 10 or older
        // start unticked even then, since a plan would leave them out.
        setChosen(new Set(asked.flatMap((c) => c.sets.filter((s) => !s.oldLive).map((s) => s.main))));
      })
      .catch((error) => {
        if (open.current) setLoadFailure(describeFailure(T.couldNotRead, error, T.couldNotReadRecovery));
      });
    return () => {
      open.current = false;
    };
    // Loaded once per folder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder]);

  // The sounds of the songs the diagram draws, read once the songs are
  // known (at most three sets a song, as the diagram draws them).
  useEffect(() => {
    const projectId = request.projectId;
    if (!songs || !projectId) return;
    let gone = false;
    const drawn: [string, CandidateSet[]][] = songs.slice(0, 2).map((song) => [song.id, song.sets]);
    if (split) drawn.unshift(['stays', stays]);
    Promise.all(
      drawn.map(async ([id, sets]) => {
        const lists = await Promise.all(sets.slice(0, 3).map((set) => api.sounds(projectId, set.main).catch(() => [] as string[])));
        return [id, lists.flat()] as const;
      }),
    ).then((found) => {
      if (!gone && open.current) setSounds(new Map(found));
    });
    return () => {
      gone = true;
    };
    // Read again only when the songs are.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [songs]);

  useEffect(() => {
    titleRef.current?.focus();
  }, [step]);

  const close = () => {
    if (step === 'running') return;
    onClose(report !== null);
  };

  const choices = useMemo(() => songChoices(songs ?? [], chosen), [songs, chosen]);
  const chosenSets = (songs ?? []).reduce((n, s) => n + s.sets.filter((x) => chosen.has(x.main)).length, 0);
  const place = destinationChoice ?? usual;

  const makePlan = async (destination: string | null = destinationChoice) => {
    setStep('review');
    setPlanning(true);
    setFailure(null);
    setReviewed(null);
    try {
      const result = await api.plan(folder, choices, destination);
      if (open.current) setReviewed(result);
    } catch (error) {
      if (open.current) setFailure(describeFailure(T.planFailed, error, T.planFailedRecovery));
    } finally {
      if (open.current) setPlanning(false);
    }
  };

  const changeFolder = async () => {
    const picked = await api.chooseFolder(place).catch(() => null);
    if (!picked || sameFolder(picked, place)) return;
    const next = sameFolder(picked, usual) ? null : picked;
    setDestinationChoice(next);
    await makePlan(next);
  };

  const run = async () => {
    if (!reviewed) return;
    setFailure(null);
    setStopping(false);
    setProgress(null);
    setPlanned(reviewed.plan.totals.projects);
    setStep('running');
    const before = await api.latestRun().catch(() => null);
    try {
      const result = await api.run(reviewed.planId, keepCopy, (p) => {
        if (open.current) setProgress(p);
      });
      const interrupted = await api.interruptedRuns().catch(() => []);
      setRunOpen(Array.isArray(interrupted) && interrupted.some((r) => r?.runId === result.runId));
      setReport(result);
      setStep('done');
    } catch (error) {
      setReviewed(null);
      const after = await api.latestRun().catch(() => null);
      if (after && after.runId !== before?.runId && after.organized > 0) {
        const text = String(error instanceof Error ? error.message : error).replace(/^Error: /, '');
        // Without the run's answer nothing is known of the projects it did
        // not finish: none is said to be unstarted.
        setPlanned(null);
        setReport({
          runId: after.runId,
          destination: after.destination,
          organized: Array.from({ length: after.organized }, () => ''),
          failed: [],
          cancelled: true,
          keptInPlace: [],
          copy: null,
          unrestored: [],
          restoredBeside: [],
          journalProblem: T.stoppedBeforeReport(text),
        });
        setStep('done');
        return;
      }
      setFailure(describeFailure(T.didNotStart, error, T.didNotStartRecovery));
      setRunFailed(true);
      setStep('confirm');
    }
  };

  const stop = () => {
    setStopping(true);
    void api.cancel().catch(() => {});
  };

  const undo = async () => {
    if (!report) return;
    // A run still open is first closed: what it left half put back goes
    // back, then undo takes back what it finished.
    const finishing = runOpen ? await api.recover(report.runId) : [];
    if (runOpen) setRunOpen(false);
    const result = await api.undo(report.runId);
    setUndoReport({ ...result, unrestored: [...(Array.isArray(finishing) ? finishing : []), ...result.unrestored] });
    setUndoOpen(false);
    setStep('undone');
  };

  // The title of each step.
  let title: string;
  switch (step) {
    case 'explain': title = mode.title(name); break;
    case 'choose': title = mode.choose(name); break;
    case 'review': title = 'Review the plan'; break;
    case 'confirm': title = mode.confirm; break;
    case 'running': title = mode.running; break;
    case 'done': {
      if (!report) title = T.doneNoReport;
      else {
        const n = report.organized.length;
        const f = report.failed.length;
        if (report.cancelled) title = T.stoppedAfter(count(n, 'song'));
        else if (f === 0) title = T.doneTitle(mode.done, count(n, 'song'));
        else title = T.doneOfTitle(mode.done, n, count(n + f, 'song'));
      }
      break;
    }
    default: title = undoReport && undoReport.kept.length > 0 ? T.mostlyPutBack : T.putBackAsItWas;
  }

  const stepIndex = ['explain', 'choose', 'review', 'confirm'].indexOf(step);
  const plan = reviewed?.plan;
  // The Mac's file manager is named; elsewhere the button names no file
  // manager of another system, as the Changelog's "Show in folder" does.
  const manager = isMacPlatform() ? 'Finder' : 'folder';

  const shownSongs = (songs ?? []).filter((s) => {
    const f = filter.trim().toLowerCase();
    return !f || s.name.toLowerCase().includes(f) || s.sets.some((x) => x.name.toLowerCase().includes(f));
  });
  const toggle = (mains: string[], on: boolean) =>
    setChosen((prev) => {
      const next = new Set(prev);
      for (const m of mains) (on ? next.add(m) : next.delete(m));
      return next;
    });

  let body: ReactNode = null;
  let buttons: ReactNode = null;

  if (step === 'explain') {
    const destination = folderName(usual);
    body = loadFailure ? (
      <ErrorNotice failure={loadFailure} />
    ) : songs === null ? (
      <p className="organize-dialog__busy"><Spinner /> {T.reading(folderName(folder))}</p>
    ) : songs.length === 0 ? (
      <p>{split ? T.noSongsSplit(name) : T.noSongsOrganize(folderName(folder))}</p>
    ) : (
      <>
        {split ? (
          <p><strong>{T.splitLead(name)}</strong>{T.splitLeadRest(destination)}</p>
        ) : (
          <>
            <p><strong>{T.organizeLead}</strong>{T.organizeLeadRest}<em>{T.collectAll}</em>.</p>
            <p className="organize-dialog__note">{T.organizeNoteStart}<em>{T.saveAs}</em>{T.organizeNoteEnd}</p>
          </>
        )}
        <Diagram split={split} folder={folder} destination={usual} songs={songs} stays={stays} sounds={sounds} />
        <ul className="organize-dialog__points">
          {(split ? T.splitPoints(name) : T.organizePoints(destination)).map((p) => <li key={p}>{p}</li>)}
        </ul>
      </>
    );
    if (songs !== null && songs.length > 0)
      body = (
        <>
          {body}
          <p className="organize-dialog__warning"><strong>{T.closeAbleton}</strong>{T.closeAbletonRest}</p>
        </>
      );
    buttons = (
      <>
        <Button onClick={close}>{T.cancel}</Button>
        <Button variant="primary" disabled={!songs || songs.length === 0} onClick={() => setStep('choose')}>{T.chooseSongs}</Button>
      </>
    );
  } else if (step === 'choose') {
    const all = (songs ?? []).reduce((n, s) => n + s.sets.length, 0);
    const songsChosen = (songs ?? []).filter((s) => s.sets.some((x) => chosen.has(x.main))).length;
    body = (
      <>
        <p>{T.chooseHint}</p>
        {split && <p className="organize-dialog__note">{T.staying(folderName(folder), stays.map((s) => fileName(s.main)).join(', '))}</p>}
        <div className="organize-choose__tools">
          <label className="ui-field organize-choose__filter">
            <span>{T.filter}</span>
            <input type="search" value={filter} onChange={(e) => setFilter(e.target.value)} />
          </label>
          <Button onClick={() => toggle(shownSongs.flatMap((s) => s.sets.map((x) => x.main)), true)}>
            {filter.trim() ? T.selectShown : T.selectAll}
          </Button>
          <Button onClick={() => setChosen(new Set())}>{T.clear}</Button>
        </div>
        <p className="organize-dialog__note" role="status">
          {T.selected(songsChosen, count(songs?.length ?? 0, 'song'), count(chosenSets, 'set'), all)}
        </p>
        <fieldset className="organize-choose__list">
          <legend>{T.songsHere}</legend>
          {shownSongs.length === 0 && <p>{T.nothingMatches(filter.trim())}</p>}
          {shownSongs.map((song) => {
            const on = song.sets.filter((s) => chosen.has(s.main)).length;
            const backups = backupsOf(song);
            return (
              <div key={song.id} className="organize-song">
                <label className="organize-song__head">
                  <input
                    type="checkbox"
                    checked={on === song.sets.length}
                    ref={(el) => {
                      if (el) el.indeterminate = on > 0 && on < song.sets.length;
                    }}
                    onChange={(e) => toggle(song.sets.map((s) => s.main), e.target.checked)}
                  />
                  <span className="organize-song__name">{song.name}</span>
                  <span className="organize-dialog__note">
                    {count(song.sets.length, 'set')}
                    {backups > 0 && ` · ${count(backups, 'backup')}`}
                    {song.sets.length === 1 && song.sets[0].oldLive && ` · ${T.savedInOldLive}`}
                  </span>
                </label>
                {song.sets.length > 1 && (
                  <ul className="organize-song__sets">
                    {song.sets.map((s) => (
                      <li key={s.main}>
                        <label>
                          <input type="checkbox" checked={chosen.has(s.main)} onChange={(e) => toggle([s.main], e.target.checked)} />
                          {fileName(s.main)}
                          {s.oldLive && <span className="organize-dialog__note"> · {T.savedInOldLive}</span>}
                        </label>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            );
          })}
        </fieldset>
      </>
    );
    buttons = (
      <>
        <Button onClick={() => setStep('explain')}>{T.back}</Button>
        <Button variant="primary" disabled={choices.length === 0} onClick={() => void makePlan()}>
          {choices.length === 0 ? T.reviewSongs : T.review(count(choices.length, 'song'))}
        </Button>
      </>
    );
  } else if (step === 'review') {
    body = (
      <>
        <div className="organize-review__place">
          <span className="organize-dialog__note">{T.newProjectsGoIn}</span> <strong>{place}</strong>
          <Button disabled={planning} onClick={() => void changeFolder()}>{T.changeFolder}</Button>
          {destinationChoice && (
            <Button
              disabled={planning}
              onClick={() => {
                setDestinationChoice(null);
                void makePlan(null);
              }}
            >
              {T.useAgain(folderName(usual))}
            </Button>
          )}
        </div>
        {planning && <p className="organize-dialog__busy"><Spinner /> {T.finding(count(chosenSets, 'set'))}</p>}
        {plan && <PlanReview plan={plan} split={split} name={name} picked={pickedPaths(songs ?? [], chosen)} />}
      </>
    );
    buttons = (
      <>
        <Button disabled={planning} onClick={() => setStep('choose')}>{T.back}</Button>
        <Button variant="primary" disabled={planning || !plan || plan.projects.length === 0} onClick={() => setStep('confirm')}>
          {T.continue}
        </Button>
      </>
    );
  } else if (step === 'confirm') {
    const folders = count(plan?.totals.projects ?? 0, 'project folder');
    body = plan ? (
      <>
        <p>{split ? T.willMakeSplit(folders, name, plan.destination) : T.willMake(folders, plan.destination)}</p>
        <label className="organize-confirm__copy">
          <input type="checkbox" checked={keepCopy} onChange={(e) => setKeepCopy(e.target.checked)} />
          <span>
            {T.keepCopy(folderName(plan.source))}
            <span className="organize-dialog__note"> {T.usesMore(sizeText(plan.totals.bytesSets + plan.totals.bytesMoved))}. {T.undoWithout}</span>
          </span>
        </label>
        <p className="organize-dialog__warning"><strong>{T.closeAbletonShort}</strong>{T.leaveAlone(folderName(plan.source))}</p>
      </>
    ) : null;
    buttons = (
      <>
        {runFailed ? (
          <Button onClick={() => { setRunFailed(false); void makePlan(); }}>{T.reviewAgain}</Button>
        ) : (
          <Button onClick={() => setStep('review')}>{T.back}</Button>
        )}
        <Button variant="primary" disabled={runFailed || !plan} onClick={() => void run()}>
          {runFailed || !plan ? mode.verb : `${mode.verb} ${count(plan.totals.sets, 'set')}`}
        </Button>
      </>
    );
  } else if (step === 'running') {
    const shown = progressView(progress, planned ?? 0, keepCopy);
    body = (
      <>
        <label className="organize-progress">
          <span>{shown.label}</span>
          <progress max={shown.max} value={shown.value} />
        </label>
        <p>{shown.line}</p>
        <p className="organize-dialog__note">{stopping ? T.stoppingAfter : T.stoppingKeeps}</p>
      </>
    );
    buttons = <Button disabled={stopping} onClick={stop}>{stopping ? T.stopping : T.stop}</Button>;
  } else if (step === 'done' && report) {
    body = <RunReport report={report} planned={planned} runOpen={runOpen} split={split} name={name} sourceName={folderName(folder)} undoText={mode.undo} manager={manager}
      onReveal={(p) => api.reveal(p).catch(() => setRevealFailure({ title: T.couldNotOpen, recovery: T.couldNotOpenRecovery }))} />;
    if (revealFailure) body = <>{body}<ErrorNotice failure={revealFailure} onDismiss={() => setRevealFailure(null)} /></>;
    buttons = (
      <>
        {report.organized.length > 0 && <Button onClick={() => setUndoOpen(true)}>{mode.undo}</Button>}
        <Button variant="primary" onClick={() => onClose(true)}>{T.done}</Button>
      </>
    );
  } else if (step === 'undone' && undoReport) {
    const n = undoReport.restored.length;
    body = (
      <>
        <p>{T.backWhereItWas(count(n, 'song'), n !== 1)}</p>
        {undoReport.kept.length > 0 && (
          <section>
            <h3>{T.keptOrganized}</h3>
            <ul>{undoReport.kept.map((k, i) => <li key={i}>{`${k.name}: ${k.reason}`}</li>)}</ul>
          </section>
        )}
        <BesideSection paths={undoReport.restoredBeside} />
        {undoReport.unrestored.length > 0 && (
          <ErrorNotice failure={{ title: T.couldNotPutEverythingBack, recovery: T.undoUnrestoredRecovery, detail: undoReport.unrestored.join('\n') }} />
        )}
      </>
    );
    buttons = <Button variant="primary" onClick={() => onClose(true)}>{T.done}</Button>;
  }

  return createPortal(
    <ModalDialog labelledBy={headingId} onClose={close} className="organize-dialog" backgroundSelector="#root">
      <header className="organize-dialog__head">
        <p className="organize-dialog__eyebrow">{mode.eyebrow}</p>
        <h2 id={headingId} ref={titleRef} tabIndex={-1}>{title}</h2>
        {stepIndex >= 0 && (
          <ol className="organize-steps">
            {T.steps.map((s, i) => (
              <li key={s} className={i < stepIndex ? 'is-past' : i === stepIndex ? 'is-current' : ''} aria-current={i === stepIndex ? 'step' : undefined}>
                {s}
              </li>
            ))}
          </ol>
        )}
      </header>
      <div className="organize-dialog__body">
        {body}
        {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
      </div>
      <footer className="organize-dialog__foot">{buttons}</footer>
      {undoOpen && (
        <ConfirmDialog
          title={`${mode.undo}?`}
          removesLabel={T.putsBackLabel}
          removes={[T.putsBackSetsIn(folderName(folder)), T.putsBackSamples, T.putsBackHistory]}
          keeps={[T.keepsChanged]}
          alsoRemovesLabel={T.alsoRemovesLabel}
          alsoRemoves={report?.copy ? [T.removesCopy(folderName(report.copy))] : []}
          destructive={false}
          confirmLabel={mode.undo}
          busyLabel={T.puttingBack}
          failureTitle={T.couldNotPutBack}
          onConfirm={undo}
          onCancel={() => setUndoOpen(false)}
        />
      )}
    </ModalDialog>,
    document.body,
  );
}

function BesideSection({ paths }: { paths: string[] }) {
  if (paths.length === 0) return null;
  return (
    <section>
      <h3>{T.besideHeading(count(paths.length, 'file'))}</h3>
      <p className="organize-dialog__note">{T.besideNote}</p>
      <ul className="organize-paths">{paths.map((p) => <li key={p}>{p}</li>)}</ul>
    </section>
  );
}

function PlanReview({ plan, split, name, picked }: { plan: OrganizePlanResult['plan']; split: boolean; name: string; picked: string[] }) {
  const t = plan.totals;
  // A set the producer left unticked is meant to stay: what would keep it
  // out of the plan is no warning.
  const problems = plan.problems.filter((p) => picked.some((c) => samePath(c, p.path)));
  const files = t.filesMoved + t.filesCopied;
  let filesNote: string | null = null;
  if (files > 0) {
    if (t.filesMoved === 0) filesNote = split ? T.splitCopiedOnly(name) : T.copiedOnly;
    else
      filesNote = split
        ? T.splitMovesAndCopies(count(t.filesMoved, 'sound and file'), t.filesMoved !== 1, name)
        : T.movesAndCopies(count(t.filesMoved, 'sound and file'), t.filesMoved !== 1);
  }
  const extra = t.bytesCopied + t.bytesSets;
  const has = plan.projects.length > 0;
  return (
    <>
      <p>{has ? T.nothingChanged : T.noProjects}</p>
      <dl className="organize-facts">
        <div><dt>{T.newFolders}</dt><dd className="organize-facts__figure">{t.projects.toLocaleString()}</dd></div>
        <div>
          <dt>{T.setsMoving}</dt>
          <dd className="organize-facts__figure">{t.sets.toLocaleString()}</dd>
          {t.backups > 0 && <dd className="organize-dialog__note">{T.withBackups(count(t.backups, 'backup'))}</dd>}
        </div>
        <div>
          <dt>{T.filesComing}</dt>
          <dd className="organize-facts__figure">{files.toLocaleString()}</dd>
          {filesNote && <dd className="organize-dialog__note">{filesNote}</dd>}
        </div>
        {has && (
          <div className="organize-facts__wide">
            <dt>{extra > 0 ? T.extraSpace(sizeText(extra)) : T.noExtraSpace}</dt>
            {extra > 0 && <dd className="organize-dialog__note">{T.extraSpaceNote}</dd>}
          </div>
        )}
        {has && t.bytesMoved > 0 && (
          <div className="organize-facts__wide">
            <dt>{plan.movesNeedSpace ? T.movedOtherDrive(sizeText(t.bytesMoved)) : T.movedSameDrive(sizeText(t.bytesMoved))}</dt>
            <dd className="organize-dialog__note">{plan.movesNeedSpace ? T.movedOtherDriveNote : T.movedSameDriveNote}</dd>
          </div>
        )}
      </dl>
      {t.setsWithMissing > 0 && <p className="organize-dialog__note">{T.missingNote(count(t.setsWithMissing, 'set'), t.setsWithMissing !== 1)}</p>}
      {plan.copyOnlyReason && <p className="organize-dialog__note">{plan.copyOnlyReason}</p>}
      {plan.deleteAfter.length > 0 && (
        <p className="organize-dialog__note">
          {T.sharedNote(count(plan.deleteAfter.length, 'sample'), plan.deleteAfter.length !== 1, folderName(plan.source))}
        </p>
      )}
      {problems.length > 0 && (
        <section className="organize-problems">
          <h3>{T.wontBeOrganized(count(problems.length, 'set'))}</h3>
          <ul>{problems.map((p, i) => <li key={i}>{`${fileName(p.path)}: ${p.reason}`}</li>)}</ul>
        </section>
      )}
      {has && (
        <section>
          <h3>{T.whereItLands}</h3>
          <ul className="organize-lands">
            {plan.projects.map((p) => {
              const sets = p.sets.filter((s) => !s.isBackup).map((s) => fileName(s.to));
              const backups = p.sets.length - sets.length;
              const moved = p.files.filter((f) => f.action === 'move').length;
              const copied = p.files.length - moved;
              const parts = [moved > 0 ? `${moved.toLocaleString()} moved` : '', copied > 0 ? `${copied.toLocaleString()} copied` : ''].filter(Boolean);
              return (
                <li key={p.folder}>
                  <strong>{p.folder}</strong>
                  <span className="organize-dialog__note">
                    {' '}{sets.join(', ')}
                    {backups > 0 && T.inBackup(count(backups, 'backup'))}
                    {p.files.length > 0 && ` · ${count(p.files.length, 'sound and file')} (${parts.join(', ')})`}
                  </span>
                </li>
              );
            })}
          </ul>
          <p className="organize-dialog__note">{T.originalsKept}</p>
        </section>
      )}
    </>
  );
}

function RunReport({ report, planned, runOpen, split, name, sourceName, undoText, manager, onReveal }: {
  report: OrganizeRunResult; planned: number | null; runOpen: boolean; split: boolean; name: string; sourceName: string; undoText: string; manager: string;
  onReveal: (path: string) => void;
}) {
  const organized = report.organized;
  const names = organized.map((p) => (p ? projectName(p) : ''));
  const n = organized.length;
  const listed = n <= 3 && names.every(Boolean) ? names.join(', ') : count(n, 'song');
  const failed = report.failed.length;
  const rest = notStarted(report, planned);
  // Only a failed project that came back whole is "put back as it was".
  const allBack = report.unrestored.length === 0 && !runOpen;
  const lead = split
    ? [...(n > 0 ? [T.splitNow(listed, n === 1, name, report.destination)] : []), ...(rest > 0 ? [T.notStarted(count(rest, 'song'), rest === 1)] : [])]
    : organizedLines(report, planned);
  return (
    <>
      {lead.map((line) => <p key={line}>{line}</p>)}
      {organized.some(Boolean) && (
        <section>
          <h3>{T.whereNow}</h3>
          <ul className="organize-paths">
            {organized.filter(Boolean).map((p) => (
              <li key={p}>
                <span>{p}</span> <Button onClick={() => onReveal(p)}>{T.showIn(manager)}</Button>
              </li>
            ))}
          </ul>
          <p className="organize-dialog__note">{T.openFromFolder}</p>
        </section>
      )}
      {report.journalProblem && (
        <ErrorNotice failure={{ title: T.stoppedPartway, cause: T.stoppedPartwayCause, recovery: T.stoppedPartwayRecovery(undoText), detail: report.journalProblem }} />
      )}
      <BesideSection paths={report.restoredBeside} />
      {report.unrestored.length > 0 && (
        <ErrorNotice
          failure={{
            title: T.couldNotPutEverythingBack,
            cause: T.unrestoredCause,
            recovery: runOpen ? T.unrestoredOpenRecovery : T.unrestoredRecovery,
            detail: report.unrestored.join('\n'),
          }}
        />
      )}
      {failed > 0 && (
        <section>
          <h3>{allBack ? T.failedHeading(count(failed, 'song'), failed !== 1) : T.failedNotBackHeading(count(failed, 'song'))}</h3>
          <ul>{report.failed.map((f, i) => <li key={i}>{`${f.name}: ${f.reason}`}</li>)}</ul>
        </section>
      )}
      {report.copy && <p className="organize-dialog__note">{T.copyAt(report.copy)}</p>}
      {report.keptInPlace.length > 0 && (
        <p className="organize-dialog__note">
          {T.keptInPlace(count(report.keptInPlace.length, 'sample'), report.keptInPlace.length !== 1, sourceName)}
        </p>
      )}
      {/* Projects offers the undo only once the run has closed its record. */}
      {n > 0 && !runOpen && <p className="organize-dialog__note">{T.staysOnProjects(undoText)}</p>}
    </>
  );
}
