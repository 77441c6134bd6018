// The Key & BPM screen: drop audio files, or read every sample a set of a
// connected project uses; each file is decoded here, read in the background
// worker, and shown with its tempo and key, and with its fit to the set open
// in Live. Nothing leaves the machine.
import './KeyBpmScreen.css';
import { useCallback, useEffect, useId, useMemo, useRef, useState, useSyncExternalStore, type DragEvent } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { fillPlaceholders as fill } from '../i18n/languages';
import type { ProjectSummary } from '../records';
import { Button } from '../shared/Button';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { sampleAnalyser } from './analysisWorker';
import { decodeSample } from './decodeSample';
import {
  durationText,
  isAudioFile,
  keyCell,
  keyFit,
  offeredProjects,
  pickerAccept,
  preselectedProject,
  preselectedSet,
  readingSummary,
  songLine,
  songOf,
  tempoCell,
  tempoFit,
  type Octave,
  type OpenSetMusic,
  type ProjectSet,
  type Song,
} from './keyBpmModel';
import {
  keptRows,
  nextRowId,
  replaceGroup,
  resetKeyBpmSession,
  resumeRows,
  setKeptRows,
  subscribeRows,
  type SampleRow,
} from './keyBpmRows';
import { keyBpmTexts as T } from './keyBpmTexts';
import { failureText, type SampleReading } from './reading';

export { resetKeyBpmSession };

export interface SetSample {
  name: string;
  path: string | null;
  written_path: string;
}

export interface KeyBpmScreenProps {
  projects?: readonly ProjectSummary[];
  analyseFile?: (file: File) => Promise<SampleReading>;
  analysePath?: (path: string) => Promise<SampleReading>;
  loadSetMusic?: () => Promise<OpenSetMusic | null>;
  listSets?: (projectId: string) => Promise<ProjectSet[]>;
  listSamples?: (projectId: string, alsPath: string) => Promise<SetSample[]>;
}

// Larger files would be decoded whole before the cut and can exhaust the
// webview's memory.
export const largestFileMb = 512;
const largestBytes = largestFileMb * 1024 * 1024;
const songPollMs = 2_000;

async function analyseBytes(bytes: ArrayBuffer, fileName: string): Promise<SampleReading> {
  if (bytes.byteLength > largestBytes) throw new Error(fill(T.tooLarge, { size: largestFileMb }));
  const { samples, durationSec } = await decodeSample(bytes);
  return sampleAnalyser().read(samples, durationSec, fileName);
}

const defaults = {
  analyseFile: async (file: File) => {
    if (file.size > largestBytes) throw new Error(fill(T.tooLarge, { size: largestFileMb }));
    return analyseBytes(await file.arrayBuffer(), file.name);
  },
  analysePath: async (path: string) => {
    const bytes = await invokeCommand<ArrayBuffer>('read_organizer_audio', { path });
    return analyseBytes(bytes, path.split(/[\\/]/).pop() ?? path);
  },
  loadSetMusic: async () => (isDesktopShell() ? invokeCommand<OpenSetMusic>('get_open_set_music') : null),
  listSets: (projectId: string) => invokeCommand<ProjectSet[]>('list_project_als_files', { projectId }),
  listSamples: (projectId: string, alsPath: string) => invokeCommand<SetSample[]>('list_set_samples', { projectId, alsPath }),
};

function useRows() {
  return useSyncExternalStore(subscribeRows, keptRows, keptRows);
}

// The open set's music, loaded at once and every two seconds; an answer
// replaces the last only when its text differs, and a failure clears it.
function useSetMusic(load: () => Promise<OpenSetMusic | null>) {
  const [music, setMusic] = useState<OpenSetMusic | null>(null);
  // The operation may be a fresh function on every render; polling keeps going regardless.
  const loader = useRef(load);
  loader.current = load;
  useEffect(() => {
    let alive = true;
    let last = 'null';
    const poll = async () => {
      let next: OpenSetMusic | null = null;
      try {
        next = await loader.current();
      } catch {
        next = null;
      }
      const text = JSON.stringify(next ?? null);
      if (alive && text !== last) {
        last = text;
        setMusic(next ?? null);
      }
    };
    void poll();
    const timer = setInterval(poll, songPollMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  return music;
}

function TempoView({ row, onOctave }: { row: SampleRow & { reading: SampleReading }; onOctave: (o: Octave) => void }) {
  const cell = tempoCell(row.reading.tempo, row.octave);
  return (
    <div className="keybpm-cell keybpm-cell--tempo">
      <span className="keybpm-cell__label">{T.tempo}</span>
      <strong className="keybpm-cell__value">{cell.value}</strong>
      {cell.detail && <span className="keybpm-cell__detail">{cell.detail}</span>}
      {cell.canHalve !== undefined && (
        <span className="keybpm-cell__octave">
          <Button title={T.halfTitle} disabled={!cell.canHalve} onClick={() => onOctave((row.octave - 1) as Octave)}>
            {T.half}
          </Button>
          <Button title={T.doubleTitle} disabled={!cell.canDouble} onClick={() => onOctave((row.octave + 1) as Octave)}>
            {T.double}
          </Button>
        </span>
      )}
    </div>
  );
}

function KeyView({ reading }: { reading: SampleReading }) {
  const cell = keyCell(reading.key);
  return (
    <div className="keybpm-cell keybpm-cell--key">
      <span className="keybpm-cell__label">{T.key}</span>
      <strong className="keybpm-cell__value" title={cell.tooltip}>
        {cell.value}
      </strong>
      {cell.detail && <span className="keybpm-cell__detail">{cell.detail}</span>}
      {cell.alternative && <span className="keybpm-cell__alternative">{cell.alternative}</span>}
    </div>
  );
}

function RowView({ row, song, onRemove, onOctave }: { row: SampleRow; song: Song; onRemove: () => void; onOctave: (o: Octave) => void }) {
  const done = row.status === 'done' && row.reading ? (row as SampleRow & { reading: SampleReading }) : null;
  const fits = done ? [tempoFit(done.reading.tempo, row.octave, song), keyFit(done.reading.key, song)].filter((f): f is string => !!f) : [];
  return (
    <li className={`keybpm-row keybpm-row--${row.status}`} data-row-id={row.id}>
      <div className="keybpm-row__file">
        <span className="keybpm-row__name" title={row.path ?? row.fileName}>
          {row.fileName}
        </span>
        {done && <span className="keybpm-row__duration">{durationText(done.reading.durationSec)}</span>}
      </div>
      {done ? (
        <div className="keybpm-row__cells">
          <TempoView row={done} onOctave={onOctave} />
          <KeyView reading={done.reading} />
        </div>
      ) : row.status === 'failed' ? (
        <p className="keybpm-row__problem">{row.problem}</p>
      ) : (
        <p className="keybpm-row__pending" aria-busy={row.status === 'reading'}>
          {row.status === 'reading' ? T.reading : T.waiting}
        </p>
      )}
      {fits.length > 0 && song.kind === 'set' && (
        <div className="keybpm-row__fit">
          <span className="keybpm-row__fit-label">{fill(T.fitWith, { set: song.name })}</span>
          {fits.map((f) => (
            <span key={f} className="keybpm-row__fit-line">
              {f}
            </span>
          ))}
        </div>
      )}
      <button type="button" className="keybpm-row__remove" aria-label={fill(T.remove, { name: row.fileName })} title={fill(T.remove, { name: row.fileName })} onClick={onRemove}>
        ×
      </button>
    </li>
  );
}

function SetPicker({
  projects,
  openSetPath,
  listSets,
  listSamples,
  onSamples,
}: {
  projects: readonly ProjectSummary[];
  openSetPath: string | null;
  listSets: (projectId: string) => Promise<ProjectSet[]>;
  listSamples: (projectId: string, alsPath: string) => Promise<SetSample[]>;
  onSamples: (set: ProjectSet, samples: SetSample[]) => void;
}) {
  const offered = useMemo(() => offeredProjects(projects), [projects]);
  const [chosenProject, setChosenProject] = useState<string | null>(null);
  const [chosenSet, setChosenSet] = useState<string | null>(null);
  const [sets, setSets] = useState<ProjectSet[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const projectId = useId();
  const setId = useId();
  const project = preselectedProject(offered, chosenProject, openSetPath);
  const set = sets ? preselectedSet(sets, chosenSet, openSetPath) : null;
  const lister = useRef(listSets);
  lister.current = listSets;

  useEffect(() => {
    if (!project) return;
    let alive = true;
    setSets(null);
    lister.current(project.id)
      .then((list) => alive && setSets(Array.isArray(list) ? list : []))
      .catch(() => alive && setSets([]));
    return () => {
      alive = false;
    };
  }, [project?.id]);

  if (!project) {
    return (
      <section className="keybpm-sets" aria-label={T.setPicker}>
        <h2 className="keybpm-sets__title">{T.setPicker}</h2>
        <p className="keybpm-sets__note">{T.noProjects}</p>
      </section>
    );
  }

  const read = async () => {
    if (!set) return;
    setBusy(true);
    setMessage('');
    try {
      const samples = await listSamples(project.id, set.path);
      if (samples.length === 0) setMessage(fill(T.setUsesNoAudio, { set: set.name }));
      else onSamples(set, samples);
    } catch (failure) {
      setMessage(fill(T.setUnreadable, { set: set.name, message: failureText(failure) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="keybpm-sets" aria-label={T.setPicker}>
      <h2 className="keybpm-sets__title">{T.setPicker}</h2>
      <div className="keybpm-sets__controls">
        <label className="keybpm-sets__field" htmlFor={projectId}>
          <span>{T.project}</span>
          <select id={projectId} value={project.id} onChange={(e) => {
            setChosenProject(e.target.value);
            setChosenSet(null);
            setMessage('');
          }}>
            {offered.map((p) => (
              <option key={p.id} value={p.id}>
                {p.display_name}
              </option>
            ))}
          </select>
        </label>
        {sets !== null && sets.length !== 1 && (
          <label className="keybpm-sets__field" htmlFor={setId}>
            <span>{T.set}</span>
            <select id={setId} value={set?.path ?? ''} disabled={sets.length === 0} onChange={(e) => setChosenSet(e.target.value)}>
              {sets.length === 0 ? (
                <option value="">{T.noSets}</option>
              ) : (
                sets.map((s) => (
                  <option key={s.path} value={s.path}>
                    {s.name}
                  </option>
                ))
              )}
            </select>
          </label>
        )}
        <Button variant="primary" disabled={!set || busy} onClick={read}>
          {busy ? T.readingSet : T.readSamples}
        </Button>
      </div>
      {message && (
        <p className="keybpm-sets__message" role="status">
          {message}
        </p>
      )}
    </section>
  );
}

export default function KeyBpmScreen(props: KeyBpmScreenProps) {
  const projects = props.projects ?? [];
  const analyseFile = props.analyseFile ?? defaults.analyseFile;
  const analysePath = props.analysePath ?? defaults.analysePath;
  const loadSetMusic = props.loadSetMusic ?? defaults.loadSetMusic;
  const listSets = props.listSets ?? defaults.listSets;
  const listSamples = props.listSamples ?? defaults.listSamples;

  const rows = useRows();
  const music = useSetMusic(loadSetMusic);
  const song = useMemo(() => songOf(music), [music]);
  const [announcement, setAnnouncement] = useState('');
  const [dragDepth, setDragDepth] = useState(0);
  const picker = useRef<HTMLInputElement>(null);
  const started = useRef(new Set<number>());
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    resumeRows();
    return () => {
      open.current = false;
    };
  }, []);

  const update = useCallback((id: number, change: Partial<SampleRow>) => {
    setKeptRows((list) => list.map((r) => (r.id === id ? { ...r, ...change } : r)));
  }, []);

  // One file at a time: when nothing is being read, the first waiting row
  // from the top is started.
  useEffect(() => {
    if (rows.some((r) => r.status === 'reading')) return;
    const next = rows.find((r) => r.status === 'waiting' && !started.current.has(r.id));
    if (!next) return;
    started.current.add(next.id);
    update(next.id, { status: 'reading' });
    const work = next.file ? analyseFile(next.file) : analysePath(next.path ?? '');
    work.then(
      (reading) => {
        if (!open.current) return;
        const stillThere = keptRows().some((r) => r.id === next.id);
        update(next.id, { status: 'done', reading });
        if (stillThere) setAnnouncement(fill(T.announceDone, { name: next.fileName, summary: readingSummary(reading) }));
      },
      (failure) => {
        if (!open.current) return;
        const stillThere = keptRows().some((r) => r.id === next.id);
        update(next.id, { status: 'failed', problem: fill(T.unreadable, { problem: failureText(failure) }) });
        if (stillThere) setAnnouncement(fill(T.announceFailed, { name: next.fileName }));
      },
    );
  }, [rows, analyseFile, analysePath, update]);

  const addFiles = (files: readonly File[]) => {
    if (files.length === 0) return;
    const fresh = files.map<SampleRow>((file) => {
      const audio = isAudioFile(file);
      return {
        id: nextRowId(),
        fileName: file.name,
        file,
        path: null,
        group: null,
        status: audio ? 'waiting' : 'failed',
        ...(audio ? {} : { problem: T.notAudio }),
        octave: 0,
      };
    });
    setKeptRows((list) => [...fresh.reverse(), ...list]);
  };

  const addSetSamples = (set: ProjectSet, samples: SetSample[]) => {
    const fresh = samples.map<SampleRow>((s) => ({
      id: nextRowId(),
      fileName: s.name,
      file: null,
      path: s.path,
      group: set.name,
      status: s.path ? 'waiting' : 'failed',
      ...(s.path ? {} : { problem: fill(T.notFoundAt, { path: s.written_path }) }),
      octave: 0,
    }));
    setKeptRows((list) => replaceGroup(list, set.name, fresh));
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragDepth(0);
    addFiles(Array.from(e.dataTransfer.files));
  };

  const choose = () => picker.current?.click();
  const clear = () => {
    resetKeyBpmSession();
    setAnnouncement(T.listCleared);
  };

  const loose = rows.filter((r) => r.group === null);
  const groups = [...new Set(rows.filter((r) => r.group !== null).map((r) => r.group as string))];
  const rowView = (r: SampleRow) => (
    <RowView
      key={r.id}
      row={r}
      song={song}
      onRemove={() => setKeptRows((list) => list.filter((x) => x.id !== r.id))}
      onOctave={(octave) => update(r.id, { octave })}
    />
  );

  return (
    <section
      className={`keybpm-screen${dragDepth > 0 ? ' is-drop-target' : ''}`}
      onDragEnter={(e) => {
        if (!e.dataTransfer.types.includes('Files')) return;
        e.preventDefault();
        setDragDepth((d) => d + 1);
      }}
      onDragLeave={() => setDragDepth((d) => Math.max(0, d - 1))}
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      <SurfaceHeader
        className="keybpm-header"
        eyebrow={T.eyebrow}
        title={T.title}
        context={
          <>
            <p className="keybpm-header__lead">{T.lead}</p>
            <p className="keybpm-header__local">{T.local}</p>
          </>
        }
        actions={rows.length > 0 ? <Button onClick={choose}>{T.addFiles}</Button> : undefined}
      />
      <input
        ref={picker}
        className="keybpm-picker"
        type="file"
        accept={pickerAccept}
        multiple
        hidden
        aria-hidden="true"
        tabIndex={-1}
        onChange={(e) => {
          addFiles(Array.from(e.target.files ?? []));
          e.target.value = '';
        }}
      />
      <p className="keybpm-song">
        <span className="keybpm-song__label">{T.yourSet}</span>
        <span className="keybpm-song__text">{songLine(song)}</span>
      </p>
      <SetPicker
        projects={projects}
        openSetPath={song.kind === 'set' ? song.path : null}
        listSets={listSets}
        listSamples={listSamples}
        onSamples={addSetSamples}
      />
      {rows.length === 0 ? (
        <div className="keybpm-drop">
          <span className="keybpm-drop__in" aria-hidden="true">
            {T.dropIn}
          </span>
          <span className="keybpm-drop__input">{T.dropInput}</span>
          <h2 className="keybpm-drop__title">{T.dropTitle}</h2>
          <p className="keybpm-drop__lead">{T.dropLead}</p>
          <Button variant="primary" onClick={choose}>
            {T.chooseFiles}
          </Button>
        </div>
      ) : (
        <div className="keybpm-list">
          <div className="keybpm-list__bar">
            <span>{fill(rows.length === 1 ? T.oneFile : T.files, { n: rows.length })}</span>
            <Button onClick={clear}>{T.clearList}</Button>
          </div>
          {loose.length > 0 && <ul className="keybpm-rows">{loose.map(rowView)}</ul>}
          {groups.map((group) => {
            const members = rows.filter((r) => r.group === group);
            return (
              <section key={group} className="keybpm-group" aria-label={fill(T.groupHeading, { set: group })}>
                <h2 className="keybpm-group__heading">
                  {fill(T.groupHeading, { set: group })} <span className="keybpm-group__count">{members.length}</span>
                </h2>
                <p className="keybpm-group__note">{T.groupNote}</p>
                <ul className="keybpm-rows">{members.map(rowView)}</ul>
              </section>
            );
          })}
        </div>
      )}
      <p className="sr-only" role="status" aria-live="polite">
        {announcement}
      </p>
    </section>
  );
}
