// Most Used: which instruments, presets, drums, samples, chains and plugins
// the producer reaches for, ranked by how many projects use them, from the
// newest saved set of every project the program can read.
import './SignatureScreen.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { problemLog } from '../errors/problemLog';
import { fillPlaceholders as fill } from '../i18n/languages';
import { Button } from '../shared/Button';
import { EmptyState } from '../shared/EmptyState';
import { RatioBar } from '../shared/RatioBar';
import { StatusNotice } from '../shared/StatusNotice';
import { SurfaceHeader } from '../navigation/SurfaceHeader';
import { ChainDrawing } from './ChainDrawing';
import { deviceIcon, instrumentType, makerOf, presetCategory, presetCategoryLabels } from './classify';
import { DeviceGlyph, type GlyphName } from './DeviceGlyph';
import {
  buildSignature,
  consistencyProblems,
  drumType,
  isSmallRack,
  type ProjectRef,
  type Signature,
  type TallyEntry,
  type TallyName,
} from './signatureModel';
import { countLine, glanceFacts, mostUsedTexts as T, plural, sections, type SectionText } from './signatureTexts';

export { drumType };

export interface SignatureScreenProps {
  onOpenProject?: (projectId: string) => void;
  load?: () => Promise<unknown>;
  desktop?: boolean;
  fallback?: () => unknown;
}

export const shownPerSection = 8;

interface Shown {
  signature: Signature;
  sample: boolean;
}

function checked(answer: unknown): Signature {
  const signature = buildSignature(answer);
  const problems = consistencyProblems(signature);
  if (problems.length > 0) problemLog.record(T.checkScope, T.checkFailed, problems.join('\n'));
  return signature;
}

const defaultLoad = () => invokeCommand<unknown>('get_signature');

export default function SignatureScreen(props: SignatureScreenProps) {
  const desktop = props.desktop ?? isDesktopShell();
  const { fallback, onOpenProject } = props;
  const load = props.load ?? defaultLoad;
  const [shown, setShown] = useState<Shown | null>(null);
  const [loading, setLoading] = useState(desktop);
  const [error, setError] = useState<string | null>(null);
  const reads = useRef(0);

  const read = useCallback(async () => {
    const mine = ++reads.current;
    setLoading(true);
    try {
      const signature = checked(await load());
      if (mine !== reads.current) return;
      setError(null);
      if (fallback && signature.read.length === 0) setShown({ signature: checked(fallback()), sample: true });
      else setShown({ signature, sample: false });
    } catch (e) {
      if (mine !== reads.current) return;
      if (fallback) {
        setError(null);
        setShown({ signature: checked(fallback()), sample: true });
      } else {
        setError(e instanceof Error ? e.message : String(e));
      }
    } finally {
      if (mine === reads.current) setLoading(false);
    }
    // The screen reads once per opening; the loaders are fixed for its life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (desktop) void read();
    return () => {
      reads.current += 1;
    };
  }, [desktop, read]);

  if (!desktop) {
    return (
      <section className="signature" data-screen="signature">
        <EmptyState title={T.outsideTitle} description={T.outsideText} />
      </section>
    );
  }

  const signature = shown?.signature ?? null;
  const state = loading ? 'loading' : error ? 'failed' : 'ready';
  return (
    <section className="signature" data-screen="signature" data-state={state} aria-busy={loading}>
      <SurfaceHeader
        eyebrow={T.eyebrow}
        title={T.title}
        helpTopic="signature"
        context={shown && <p className="signature__basis">{shown.sample ? T.sample : T.basedOn}</p>}
        actions={
          <Button onClick={() => void read()} disabled={loading}>
            {T.readAgain}
          </Button>
        }
      />
      {loading && <StatusNotice tone="loading" title={shown ? T.loadingAgain : T.loadingFirst} />}
      {error && (
        <StatusNotice
          tone="error"
          title={T.failedTitle}
          text={
            <>
              <span className="signature__advice">{shown ? T.failedKept : T.failedFresh}</span>
              <code className="signature__detail">{error}</code>
            </>
          }
          action={<Button onClick={() => void read()}>{T.tryAgain}</Button>}
        />
      )}
      {signature && <SignatureBody signature={signature} onOpenProject={onOpenProject} />}
    </section>
  );
}

function SignatureBody({ signature, onOpenProject }: { signature: Signature; onOpenProject?: (id: string) => void }) {
  const hasGaps = signature.setAside.length > 0 || signature.unreadable.length > 0 || signature.missing.length > 0;
  if (signature.read.length === 0) {
    return (
      <>
        {hasGaps ? <EmptyState title={T.noneReadTitle} description={T.noneReadText} /> : <EmptyState title={T.emptyTitle} description={T.emptyText} />}
        <Gaps signature={signature} onOpenProject={onOpenProject} />
      </>
    );
  }
  return (
    <>
      <Glance signature={signature} />
      {sections.map((s) => (
        <Section key={s.tally} text={s} entries={signature.tallies[s.tally]} readCount={signature.read.length} onOpenProject={onOpenProject} />
      ))}
      <Gaps signature={signature} onOpenProject={onOpenProject} />
    </>
  );
}


function masterNote(entry: TallyEntry): string | null {
  const racks = (entry.links ?? []).filter((d) => isSmallRack(d) && d.branches.length === 1).map((d) => d.name);
  return racks.length > 0 ? fill(T.savedIn, { names: racks.join(', ') }) : null;
}

function glanceNote(tally: TallyName, entry: TallyEntry): string | null {
  if (tally === 'instruments' || tally === 'plugins') return makerOf(entry.label, entry.kind);
  if (tally === 'presets') return entry.instrument ?? null;
  if (tally === 'masterChains') return masterNote(entry);
  return null;
}

function Glance({ signature }: { signature: Signature }) {
  const read = signature.read.length;
  const topInstrument = signature.tallies.instruments[0];
  return (
    <section className="signature-glance" aria-labelledby="signature-glance-title">
      <h2 id="signature-glance-title" className="signature__heading">{T.mostCommon}</h2>
      <dl className="signature-glance__facts">
        {glanceFacts.map(({ tally, title }) => {
          const entries = signature.tallies[tally];
          const top =
            tally === 'plugins' && topInstrument
              ? entries.find((e) => e.key !== topInstrument.key && e.label !== topInstrument.label)
              : entries[0];
          const note = top ? glanceNote(tally, top) : null;
          return (
            <div key={tally} className="signature-glance__fact" data-fact={tally}>
              <dt>{title}</dt>
              {top ? (
                <dd>
                  <strong className="signature-glance__top">{top.label}</strong>
                  {note && <span className="signature-glance__note">{note}</span>}
                  <span className="signature-glance__count">
                    {top.projects.length}/{read} {plural(read, 'project')}
                  </span>
                  <RatioBar value={top.projects.length / read} />
                </dd>
              ) : (
                <dd className="signature-glance__none">{T.noneFound}</dd>
              )}
            </div>
          );
        })}
      </dl>
    </section>
  );
}

const sectionGlyph: Record<TallyName, GlyphName> = {
  instruments: 'synth',
  presets: 'preset',
  kicks: 'kick',
  snares: 'snare',
  samples: 'sample',
  chains: 'modulation',
  masterChains: 'dynamics',
  plugins: 'device',
};

function rowGlyph(tally: TallyName, entry: TallyEntry): GlyphName {
  if (tally === 'instruments' || tally === 'plugins') return deviceIcon(entry.label, entry.kind ?? 'plugin');
  return sectionGlyph[tally];
}

const joined = (parts: ReadonlyArray<string | null | undefined>) => parts.filter((p): p is string => !!p && p.trim() !== '').join(' · ');

function detailLine(tally: TallyName, entry: TallyEntry) {
  switch (tally) {
    case 'instruments':
      return joined([makerOf(entry.label, entry.kind), instrumentType(entry.label, entry.kind ?? '')]);
    case 'presets': {
      const category = presetCategory(entry.label, entry.bank);
      return joined([category && presetCategoryLabels[category], entry.instrument, entry.bank, entry.author]);
    }
    case 'kicks':
    case 'snares':
      return drumType(entry);
    case 'samples':
      return `Sample · ${entry.playedBy ?? ''}`;
    case 'chains':
    case 'masterChains':
      return <ChainDrawing devices={entry.links ?? []} />;
    case 'plugins':
      return joined([makerOf(entry.label), ...(entry.formats ?? [])]);
  }
}

function Section({ text, entries, readCount, onOpenProject }: { text: SectionText; entries: TallyEntry[]; readCount: number; onOpenProject?: (id: string) => void }) {
  const [all, setAll] = useState(false);
  const id = `signature-section-${text.tally}`;
  const list = all ? entries : entries.slice(0, shownPerSection);
  return (
    <section className="signature-section" aria-labelledby={id} data-section={text.tally}>
      <h2 id={id} className="signature__heading">{text.title}</h2>
      <p className="signature-section__hint">
        {text.hint}
        {text.tally === 'chains' && <> {T.bigRackNote}</>}
      </p>
      {entries.length === 0 ? (
        <p className="signature-section__empty">{text.empty}</p>
      ) : (
        <ol className="signature-section__rows">
          {list.map((entry, i) => (
            <Row key={entry.key} rank={i + 1} tally={text.tally} entry={entry} readCount={readCount} usesWord={text.usesWord} onOpenProject={onOpenProject} />
          ))}
        </ol>
      )}
      {entries.length > shownPerSection && (
        <Button className="signature-section__more" onClick={() => setAll((a) => !a)} aria-expanded={all}>
          {fill(all ? T.showTop : T.showAll, { n: all ? shownPerSection : entries.length })}
        </Button>
      )}
    </section>
  );
}

function Row(props: { rank: number; tally: TallyName; entry: TallyEntry; readCount: number; usesWord: string | null; onOpenProject?: (id: string) => void }) {
  const { rank, tally, entry, readCount, usesWord, onOpenProject } = props;
  const [open, setOpen] = useState(false);
  return (
    <li className="signature-row" data-rank={rank}>
      <span className="signature-row__rank">{rank}</span>
      <DeviceGlyph icon={rowGlyph(tally, entry)} />
      <span className="signature-row__what">
        <strong className="signature-row__name">{entry.label}</strong>
        <span className="signature-row__detail">{detailLine(tally, entry)}</span>
      </span>
      <span className="signature-row__count">{countLine(entry.projects.length, entry.uses, readCount, usesWord)}</span>
      <button type="button" className="signature-row__toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? T.hideDetails : T.showDetails}
      </button>
      {open && (
        <div className="signature-row__more">
          {entry.samplePath && (
            <p className="signature-row__file">
              <span className="signature-row__file-label">{T.file}</span> <code>{entry.samplePath}</code>
            </p>
          )}
          <ProjectLinks projects={entry.projects} onOpenProject={onOpenProject} />
        </div>
      )}
    </li>
  );
}

function ProjectLinks({ projects, onOpenProject }: { projects: readonly ProjectRef[]; onOpenProject?: (id: string) => void }) {
  return (
    <ul className="signature-projects">
      {projects.map((p) => (
        <li key={p.id}>
          <button type="button" className="signature-projects__link" onClick={() => onOpenProject?.(p.id)}>
            {p.name}
          </button>
        </li>
      ))}
    </ul>
  );
}

function Gaps({ signature, onOpenProject }: { signature: Signature; onOpenProject?: (id: string) => void }) {
  const setAsideProjects = signature.setAside.length;
  const gaps = [];
  if (setAsideProjects > 0) {
    const one = setAsideProjects === 1;
    gaps.push(
      <div key="set-aside" className="signature-gap" data-gap="set-aside">
        <h3>{fill(T.setAsideGap, { n: setAsideProjects, projects: one ? 'project' : 'projects', their: one ? 'its' : 'their' })}</h3>
        <ul className="signature-gap__reasons">
          {signature.setAside.map((s, i) => (
            <li key={i}>{s.reason}</li>
          ))}
        </ul>
        <ProjectLinks projects={signature.setAside.flatMap((s) => (s.project ? [s.project] : []))} onOpenProject={onOpenProject} />
      </div>,
    );
  }
  for (const [kind, list, title, why] of [
    ['unreadable', signature.unreadable, T.unreadableGap, T.unreadableWhy],
    ['missing', signature.missing, T.missingGap, T.missingWhy],
  ] as const) {
    if (list.length === 0) continue;
    gaps.push(
      <div key={kind} className="signature-gap" data-gap={kind}>
        <h3>{fill(title, { n: list.length, projects: plural(list.length, 'project') })}</h3>
        <p>{why}</p>
        <ProjectLinks projects={list} onOpenProject={onOpenProject} />
      </div>,
    );
  }
  return gaps.length > 0 ? <section className="signature-gaps">{gaps}</section> : null;
}
