// A track's mixes side by side: integrated loudness, peak and PLR of each on
// fixed scales, so versions compare at a glance.
import { mixProfile, profileScales, type ProfileRow } from './mixFacts';
import { versionLabel } from './model';
import type { Mix } from './records';
import { organizerTexts as t } from './texts';

const meters: { key: keyof Omit<ProfileRow, 'mixId'>; label: string; scale: { low: number; high: number; unit: string } }[] = [
  { key: 'loudness', label: 'Integrated loudness', scale: profileScales.loudness },
  { key: 'peak', label: 'Peak', scale: profileScales.peak },
  { key: 'plr', label: 'PLR', scale: profileScales.plr },
];

export function MixProfile({ mixes, finalId }: { mixes: readonly Mix[]; finalId: string | null }) {
  const rows = mixProfile(mixes);
  return (
    <table className="organizer-profile" aria-label={t.mixProfile}>
      <thead>
        <tr>
          <th scope="col">{t.mixProfileVersion}</th>
          {meters.map((m) => <th key={m.key} scope="col">{`${m.label} (${m.scale.low}…${m.scale.high} ${m.scale.unit})`}</th>)}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, i) => (
          <tr key={row.mixId} className={row.mixId === finalId ? 'is-final' : undefined}>
            <th scope="row" title={mixes[i].fileName}>{versionLabel(i)}</th>
            {meters.map((m) => {
              const { value, fill } = row[m.key];
              const text = value === null ? '—' : `${value.toFixed(1)} ${m.scale.unit}`;
              return (
                <td key={m.key}>
                  <div
                    className="organizer-meter"
                    role="meter"
                    aria-label={`${m.label} of ${versionLabel(i)}`}
                    aria-valuemin={m.scale.low}
                    aria-valuemax={m.scale.high}
                    aria-valuenow={value === null ? undefined : Math.max(m.scale.low, Math.min(m.scale.high, value))}
                    aria-valuetext={text}
                  >
                    {fill !== null && <span className="organizer-meter__fill" style={{ width: `${fill}%` }} />}
                  </div>
                  <span className="organizer-meter__value">{text}</span>
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
