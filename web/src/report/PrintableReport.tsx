// The printable report: what the PDF export prints and its preview shows.
// A rebuilt export shows the record as it stood at its time: its sessions,
// their time and the reflections of then, beside the evidence rows of then.
import {
  durationText,
  formatClock,
  formatDate,
  formatDateTime,
  plural,
  sessionRows,
  stretches,
  timeLogged,
  type Report,
  type ReportSession,
} from './reportModel';
import { coveredTime, printedChains, soundSummary, type ExportChoice, type ExportSelection } from './reportExport';
import type { ReportReflection } from './reflections';
import { minOf, maxOf } from '../shared/extent';

export type ReflectionsState = { status: 'loading' } | { status: 'failed' } | { status: 'ready'; list: readonly ReportReflection[] };

export const reflectionTexts = {
  loading: 'Loading saved reflections…',
  failed: 'Saved reflections could not be loaded.',
  none: 'No saved reflections match this selection.',
};

export interface PrintableProps {
  report: Report;
  selection: ExportSelection;
  // The scope's sessions as the export sees them (see exportSessions).
  sessions: readonly ReportSession[];
  // The reflections of this selection, once they are read.
  reflections: ReflectionsState;
  choice: ExportChoice;
  projectName: string;
  reportId: string;
  producerName: string;
  generatedAtMs: number;
  evidenceLine: string;
  // The sections to print, in their fixed order; all when not given.
  sections?: readonly string[];
}

export function PrintableReport(props: PrintableProps) {
  const { report, selection, sessions, reflections, choice, projectName, reportId, producerName, generatedAtMs } = props;
  const shown = (section: string) => !props.sections || props.sections.includes(section);
  const asOfMs = choice.asOfMs;
  const n = selection.changeCount;
  const v = selection.versionCount;
  // A rebuilt export's time stops at its own: nothing later was on record.
  const nowMs = asOfMs ?? generatedAtMs;
  const works = stretches(report.items.filter((i) => asOfMs === undefined || i.atMs <= asOfMs), sessions);
  const rows = sessionRows(works, nowMs);
  const sound = soundSummary(selection.records);
  const times = selection.records.map((r) => r.atMs);
  const chains = printedChains(report.tracks, choice, selection.records);
  return (
    <article className="report-printable" aria-label="Printable report">
      <header className="report-printable__head">
        <p className="report-printable__brand">TARROW / REPORT</p>
        <h1>{projectName}</h1>
        <p>{producerName ? `Prepared by ${producerName} · ` : ''}Report {reportId}</p>
        <p>{coveredTime(sessions, selection.records)}</p>
        <p>{plural(n, 'captured edit')} · {plural(v, 'version')}</p>
      </header>

      {shown('overview') && (
      <section>
        <h2>Overview</h2>
        <p>This selection contains {plural(n, 'captured edit')} across {plural(v, 'version')} and {plural(selection.deviceCount, 'device')}.</p>
        <p>This describes Tarrow's record, not every hour of work on the project.</p>
      </section>
      )}

      {shown('chains') && (
      <section>
        <h2>Device chains</h2>
        <p>{chains.lead}</p>
        {chains.empty !== null ? (
          <p>{chains.empty}</p>
        ) : (
          <ul>
            {chains.tracks.map((t, i) => (
              <li key={i}>
                <strong>{t.name}</strong>: {t.devices.join(' → ')}
              </li>
            ))}
          </ul>
        )}
        {chains.withoutDevices.length > 0 && <p>No devices on {chains.withoutDevices.join(', ')}.</p>}
      </section>
      )}

      {shown('reflections') && (
      <section>
        <h2>My reflections</h2>
        {reflections.status !== 'ready' ? (
          <p>{reflections.status === 'loading' ? reflectionTexts.loading : reflectionTexts.failed}</p>
        ) : reflections.list.length === 0 ? (
          <p>{reflectionTexts.none}</p>
        ) : (
          <ul>
            {reflections.list.map((r) => (
              <li key={r.id}><span className="report-printable__when">{formatDateTime(r.createdAtMs)}</span> {r.text}</li>
            ))}
          </ul>
        )}
      </section>
      )}

      {shown('sound') && (
      <section>
        <h2>Sound summary</h2>
        <p>Devices named in selected captured edits. This is not a rating or a claim about unheard audio.</p>
        {sound.length === 0 ? (
          <p>No named devices in this selection.</p>
        ) : (
          <ul>{sound.map((s) => <li key={s.device}>{s.device} · {plural(s.edits, 'edit')}</li>)}</ul>
        )}
      </section>
      )}

      {shown('time') && (
      <section>
        <h2>Time and timestamps</h2>
        <dl className="report-printable__figures">
          <div><dt>Time logged</dt><dd>{durationText(timeLogged(works))}</dd></div>
          <div><dt>Sessions</dt><dd>{rows.rows.length}{rows.short > 0 ? ` (+${rows.short} short)` : ''}</dd></div>
          <div><dt>Open for</dt><dd>{durationText(rows.all.reduce((s, r) => s + r.openMs, 0))}</dd></div>
        </dl>
        {rows.rows.length === 0 ? (
          <p>No sessions in this selection.</p>
        ) : (
          <table>
            <thead><tr><th>Session</th><th>Opened – closed</th><th>Open for</th><th>Worked</th></tr></thead>
            <tbody>
              {rows.rows.map((r) => (
                <tr key={r.sessionId}>
                  <td>{formatDate(r.openedAtMs)}{rows.longestId === r.sessionId ? ' · Longest' : ''}{r.live ? ' · Open now' : ''}</td>
                  <td>{formatClock(r.openedAtMs)} – {r.live ? 'now' : formatClock(r.toMs)}</td>
                  <td>{durationText(r.openMs)}</td>
                  <td>{durationText(r.workedMs)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {rows.short > 0 && <p>{plural(rows.short, 'session')} under a minute not listed.</p>}
        <p>First selected edit: {times.length ? formatDateTime(minOf(times)) : 'None'}</p>
        <p>Last selected edit: {times.length ? formatDateTime(maxOf(times)) : 'None'}</p>
        <p className="report-printable__note">
          Time logged counts stretches of recorded edits inside each session, split by 15-minute gaps: the same figure as the Log. Track, device and evidence filters narrow the edits listed, not the session time. Listening and thinking are not measured; unwatched time is unknown.
        </p>
      </section>
      )}

      {shown('evidence') && (
      <section>
        <h2>Captured evidence</h2>
        <p>{props.evidenceLine}</p>
        {selection.records.length === 0 ? (
          <p>No captured changes match the selected filters.</p>
        ) : (
          <table className="report-printable__evidence">
            <thead><tr><th>When / version</th><th>Track / device</th><th>Recorded change</th></tr></thead>
            <tbody>
              {selection.records.map((r) => (
                <tr key={r.id}>
                  <td>{formatDateTime(r.atMs)}<br />{r.version}</td>
                  <td>{r.track}{r.device ? <><br />{r.device}</> : null}</td>
                  <td>
                    {r.subject}
                    {r.parameter ? <><br /><span className="report-printable__parameter">{r.parameter}</span></> : null}
                    {r.detail ? <><br />{r.detail}</> : null}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      )}

      <footer className="report-printable__foot">
        Tarrow Studio · Report {reportId} · Generated {formatDateTime(generatedAtMs)}
        {asOfMs !== undefined && ` · Record as of ${formatDateTime(asOfMs)}`} · Captured evidence, not a measure of total work time
      </footer>
    </article>
  );
}
