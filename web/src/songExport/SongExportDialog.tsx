// The song export: the sets to tick, everything that goes in and what stays
// out, then a file name and the verified export. Every tick asks for a fresh
// preview; an answer for ticks no longer shown is dropped.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { chooseSaveFile, isDesktopShell } from '../bridge/bridge';
import { describeFailure, plainMessage } from '../errors/errorWords';
import { ErrorNotice } from '../errors/ErrorNotice';
import type { Failure } from '../errors/failure';
import { previewTexts } from '../preview/previewTexts';
import { Button } from '../shared/Button';
import { formatShortDate } from '../shared/format';
import { ModalDialog } from '../shared/ModalDialog';
import {
  exportSizeText,
  exportSong,
  firstFive,
  previewSongExport,
  refusalOf,
  sameList,
  samplesSummary,
  successMessage,
  toggleChosen,
  type ExportPreview,
} from './songExport';
import { songExportTexts as t } from './texts';
import './songExport.css';

export interface SongExportDialogProps {
  setPath: string;
  onClose: () => void;
  onExported: (message: string) => void;
}

function Folded({ title, hint, names }: { title: string; hint: string; names: string[] }) {
  const { shown, more } = firstFive(names);
  return (
    <div className="song-export__stays">
      <h4>{title}</h4>
      <p className="song-export__hint">{hint}</p>
      <ul>
        {shown.map((n) => (
          <li key={n}>{n}</li>
        ))}
      </ul>
      {more > 0 && (
        <details>
          <summary>{t.more(more)}</summary>
          <ul>
            {names.slice(5).map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

function Lines({ label, items }: { label: string; items: string[] }) {
  if (items.length === 0) return null;
  return (
    <p className="song-export__lines">
      <span className="song-export__label">{label}</span> {items.join(', ')}
    </p>
  );
}

export function SongExportDialog({ setPath, onClose, onExported }: SongExportDialogProps) {
  const [chosen, setChosen] = useState<string[]>([setPath]);
  const [preview, setPreview] = useState<ExportPreview | null>(null);
  const [previewFor, setPreviewFor] = useState<string[] | null>(null);
  const [reading, setReading] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [exporting, setExporting] = useState(false);
  const latest = useRef(0);
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    const ask = ++latest.current;
    const current = chosen;
    setReading(true);
    const answer = isDesktopShell()
      ? previewSongExport(current)
      : Promise.reject(new Error(previewTexts.songExport));
    answer.then(
      (p) => {
        if (!open.current || ask !== latest.current) return;
        setPreview(p);
        setPreviewFor(current);
        setFailure(null);
        setReading(false);
      },
      (error: unknown) => {
        if (!open.current || ask !== latest.current) return;
        const failure = describeFailure(t.previewFailedTitle, error, t.previewFailedRecovery);
        const refusal = refusalOf(plainMessage(error));
        // A set refused for a known reason: that reason leads, with its own
        // advice; the whole text stays under the technical details.
        setFailure(refusal ? { ...failure, title: refusal.reason, cause: undefined, recovery: refusal.advice } : failure);
        setReading(false);
      },
    );
  }, [chosen]);

  const mayExport = preview !== null && previewFor !== null && sameList(previewFor, chosen) && !reading && !exporting;
  const close = () => {
    if (!exporting) onClose();
  };

  const startExport = async () => {
    if (!mayExport || !preview) return;
    setFailure(null);
    let output: string | null;
    try {
      output = await chooseSaveFile({
        defaultPath: `${preview.projectName}.zip`,
        filters: [{ name: t.zipFilter, extensions: ['zip'] }],
      });
    } catch {
      return;
    }
    if (!output) return;
    setExporting(true);
    try {
      const result = await exportSong(chosen, output, preview.missing.length > 0);
      if (!open.current) return;
      onExported(successMessage(preview, result));
      onClose();
    } catch (error) {
      if (!open.current) return;
      setFailure(describeFailure(t.exportFailedTitle, error, t.exportFailedRecovery));
      setExporting(false);
    }
  };

  const several = (preview?.sets.length ?? 0) > 1;
  const files = preview?.files ?? [];
  const samples = samplesSummary(files);
  const stays = preview?.staysOut;
  const showStays = stays && (stays.otherSets.length > 0 || stays.unusedAudio.length > 0 || stays.backups > 0);

  // Drawn over the whole window, so everything behind it goes inert.
  return createPortal(
    <ModalDialog labelledBy="song-export-title" onClose={close} className="song-export" backgroundSelector="#root">
      <header className="song-export__head">
        <h2 id="song-export-title">
          {t.titlePrefix}
          {preview?.projectName ?? t.titleBeforePreview}
        </h2>
        <p>{t.intro}</p>
        {!preview && !failure && <p className="song-export__reading">{t.reading}</p>}
      </header>

      <div className="song-export__body">
        {preview?.openInLive && (
          <section className="song-export__card song-export__card--warn" role="note">
            <h3>{t.openInLiveTitle(preview.openInLive)}</h3>
            <p>{t.openInLiveText}</p>
          </section>
        )}

        {preview && (
          <>
            <section aria-labelledby="song-export-sets">
              <h3 id="song-export-sets">
                {t.setsHeading}
                {reading && <span className="song-export__updating"> {t.updating}</span>}
              </h3>
              <ul className="song-export__choices">
                {preview.choices.map((c) => {
                  const ticked = chosen.includes(c.path);
                  const only = ticked && chosen.length === 1;
                  return (
                    <li key={c.path}>
                      <label>
                        <input
                          type="checkbox"
                          checked={ticked}
                          disabled={exporting || only}
                          onChange={() => setChosen((list) => toggleChosen(list, c.path))}
                        />
                        <span className="song-export__set-name">{c.name}</span>
                        {c.newest && <span className="song-export__badge">{t.newest}</span>}
                        {c.savedAtMs !== null && (
                          <span className="song-export__saved">{t.saved(formatShortDate(c.savedAtMs))}</span>
                        )}
                      </label>
                    </li>
                  );
                })}
              </ul>
              <p className="song-export__hint">
                {t.sharedSample}
                {preview.staysOut.backups > 0 && t.backupsNotOffered(preview.staysOut.backups)}
              </p>
            </section>

            <section className="song-export__summary" aria-label="Summary">
              <div>
                <h4>{several ? t.sets : t.theSet}</h4>
                <p className="song-export__figure">{preview.sets.length}</p>
                <p>{preview.sets.join(', ')}</p>
              </div>
              <div>
                <h4>{several ? t.samplesTheyPlay : t.samplesItPlays}</h4>
                <p className="song-export__figure">{samples.count}</p>
                <p>{samples.text}</p>
              </div>
              <div>
                <h4>{t.size}</h4>
                <p className="song-export__figure">{exportSizeText(preview.totalBytes)}</p>
                <p>{t.beforeZipping}</p>
              </div>
            </section>

            {preview.missing.length > 0 && (
              <section className="song-export__card song-export__card--warn" aria-labelledby="song-export-missing">
                <h3 id="song-export-missing">{t.missingTitle(preview.missing.length, several)}</h3>
                <ul>
                  {preview.missing.map((m) => (
                    <li key={m.writtenPath}>
                      <span title={m.writtenPath}>{m.name}</span>
                      {several && t.missingIn + m.sets.join(', ')}
                    </li>
                  ))}
                </ul>
                <p>{t.missingNote}</p>
              </section>
            )}

            <section aria-labelledby="song-export-plugins">
              <h3 id="song-export-plugins">
                {t.pluginsHeading} <span className="song-export__count">{preview.plugins.length}</span>
              </h3>
              {preview.plugins.length === 0 ? (
                <p>{t.noPlugins}</p>
              ) : (
                <ul className="song-export__cards">
                  {preview.plugins.map((p) => (
                    <li key={`${p.name}\u0000${p.format}`} className="song-export__card">
                      <p className="song-export__card-title">
                        {p.name} <span className="song-export__format">{p.format}</span>
                      </p>
                      {several && <Lines label={p.sets.length === 1 ? t.set : t.sets} items={p.sets} />}
                      <Lines label={t.tracks} items={p.tracks} />
                      {p.presets.length > 0 && (
                        <div className="song-export__lines">
                          <span className="song-export__label">{p.presets.length === 1 ? t.preset : t.presets}</span>
                          {p.presets.map((name) => (
                            <p key={name}>{name}</p>
                          ))}
                        </div>
                      )}
                    </li>
                  ))}
                </ul>
              )}
              <p className="song-export__hint">{t.pluginsNote}</p>
            </section>

            {preview.racks.length > 0 && (
              <section aria-labelledby="song-export-racks">
                <h3 id="song-export-racks">
                  {t.racksHeading} <span className="song-export__count">{preview.racks.length}</span>
                </h3>
                <p className="song-export__hint">{t.racksNote}</p>
                <ul className="song-export__cards">
                  {preview.racks.map((r) => (
                    <li key={r.name} className="song-export__card">
                      <p className="song-export__card-title">{r.name}</p>
                      {several && <Lines label={r.sets.length === 1 ? t.set : t.sets} items={r.sets} />}
                      <Lines label={t.tracks} items={r.tracks} />
                      {r.devices.length > 0 && (
                        <div className="song-export__lines">
                          <span className="song-export__label">{t.inside}</span>
                          {r.devices.map((d) => (
                            <span
                              key={d.name}
                              className={`song-export__chip${d.kind === 'plugin' ? ' song-export__chip--plugin' : ''}`}
                            >
                              {d.name}
                              {d.kind === 'plugin' && <span className="sr-only">{t.pluginMark}</span>}
                            </span>
                          ))}
                        </div>
                      )}
                    </li>
                  ))}
                </ul>
              </section>
            )}

            {showStays && stays && (
              <section aria-labelledby="song-export-stays">
                <h3 id="song-export-stays">{t.staysOutHeading}</h3>
                {stays.otherSets.length > 0 && (
                  <Folded title={t.otherSets(stays.otherSets.length)} hint={t.otherSetsHint} names={stays.otherSets} />
                )}
                {stays.unusedAudio.length > 0 && (
                  <Folded
                    title={t.unusedAudio(stays.unusedAudio.length)}
                    hint={t.unusedAudioHint}
                    names={stays.unusedAudio}
                  />
                )}
                {stays.backups > 0 && (
                  <div className="song-export__stays">
                    <h4>{t.backups}</h4>
                    <p>{t.backupsCount(stays.backups)}</p>
                  </div>
                )}
                {stays.truncated && <p className="song-export__hint">{t.truncated}</p>}
              </section>
            )}

            <section aria-labelledby="song-export-how">
              <h3 id="song-export-how">{t.howHeading}</h3>
              <dl className="song-export__facts">
                {t.facts.map(([heading, text]) => (
                  <div key={heading}>
                    <dt>{heading}</dt>
                    <dd>{text}</dd>
                  </div>
                ))}
              </dl>
            </section>

            {files.length > 0 && (
              <details className="song-export__files">
                <summary>{t.everyFile(files.length)}</summary>
                <ul>
                  {files.map((f) => (
                    <li key={f.zipPath} title={f.source}>
                      <span>{f.zipPath}</span> <span className="song-export__size">{exportSizeText(f.size)}</span>
                    </li>
                  ))}
                </ul>
              </details>
            )}
          </>
        )}

        {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
      </div>

      <footer className="song-export__foot">
        <p>{exporting ? t.exporting : t.footer}</p>
        <div className="song-export__buttons">
          <Button onClick={close} disabled={exporting}>
            {t.cancel}
          </Button>
          <Button variant="primary" onClick={startExport} disabled={!mayExport}>
            {preview && preview.missing.length > 0 ? t.exportWithoutThem : t.exportZip}
          </Button>
        </div>
      </footer>
    </ModalDialog>,
    document.body,
  );
}
