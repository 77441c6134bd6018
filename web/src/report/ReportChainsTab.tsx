// The Device chains tab: each track's captured devices in chain order, the
// regular tracks first, then the returns and the main track, each told by
// its kind; instruments stand apart from the effects around them.
import { Fragment, useState } from 'react';
import { trackTypeLabel, type Report } from './reportModel';
import { reportTexts as T } from './texts';

export function ReportChainsTab({ report }: { report: Report }) {
  const [query, setQuery] = useState('');
  if (report.tracks.length === 0) return <p className="report-empty">{report.layoutCaptured ? T.noTracksInLayout : T.noSnapshot}</p>;
  const q = query.trim().toLowerCase();
  const shown = report.tracks.filter(
    (t) =>
      !q ||
      t.name.toLowerCase().includes(q) ||
      trackTypeLabel(t).toLowerCase().includes(q) ||
      t.devices.some((d) =>
        [d.name, d.className, ...(d.chains ?? []).flatMap((c) => [c.name, ...c.devices])].join(' ').toLowerCase().includes(q),
      ),
  );
  return (
    <section className="report-card" aria-labelledby="report-chains-title">
      <h2 id="report-chains-title" className="report-card__title">{T.chainsTitle}</h2>
      <p className="report-card__lead">{T.chainsLead} {T.chainsLatest}</p>
      <label className="ui-field report-search">
        Find a track or device
        <input type="search" placeholder="Track name, Serum, EQ…" value={query} onChange={(e) => setQuery(e.target.value)} />
      </label>
      <p className="report-card__foot">{shown.length} of {report.tracks.length} tracks</p>
      {shown.length === 0 && <p className="report-empty">No tracks or devices match your search.</p>}
      <ul className="report-chains">
        {shown.map((t, i) => (
          <li key={`${t.name}-${i}`}>
            <span className="report-chains__head">
              <span className="report-chains__type">{trackTypeLabel(t)}</span>
              <span className="report-chains__track">{t.name}</span>
            </span>
            {t.devices.length === 0 ? (
              <span className="report-chains__none">{T.noDevicesOnTrack}</span>
            ) : (
              <span className="report-chains__devices">
                {t.devices.map((d, j) => (
                  <Fragment key={j}>
                    {j > 0 && <span className="report-chains__arrow" aria-hidden="true">→</span>}
                    <span
                      className={`report-chip${d.enabled ? '' : ' is-off'}${d.instrument ? ' is-instrument' : ''}`}
                      title={d.instrument ? 'Instrument' : undefined}
                    >
                      {d.name || d.className || 'Unnamed device'}
                      {!d.enabled && ' · Off'}
                    </span>
                  </Fragment>
                ))}
              </span>
            )}
            {t.devices
              .filter((d) => d.chains && d.chains.length > 0)
              .map((d, j) => (
                <div key={`rack-${j}`} className="report-chains__rack">
                  <span className="report-chains__rack-title">
                    Inside {d.name || d.className || 'Unnamed device'} · {d.chains!.length} chains
                  </span>
                  <ul>
                    {d.chains!.map((c, k) => (
                      <li key={k}>
                        <span className="report-chains__chain">{c.name}</span>{' '}
                        {c.devices.length === 0 ? 'No devices captured.' : c.devices.join(' → ')}
                      </li>
                    ))}
                  </ul>
                </div>
              ))}
          </li>
        ))}
      </ul>
    </section>
  );
}
