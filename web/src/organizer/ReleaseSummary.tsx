// The release at a glance: how its included final mixes sit together.
import { releaseConsistency } from './mixFacts';
import { timeText } from './exportContents';
import type { Track } from './records';

const range = (span: [number, number] | null, unit: string) =>
  span ? (span[0] === span[1] ? `${span[0].toFixed(1)} ${unit}` : `${span[0].toFixed(1)} to ${span[1].toFixed(1)} ${unit}`) : '—';

export function ReleaseSummary({ tracks }: { tracks: Track[] }) {
  const c = releaseConsistency(tracks);
  const rows: [string, string][] = [
    ['Tracks', String(c.trackCount)],
    ['Finals selected', `${c.finalCount} · ${timeText(c.totalSec)}`],
    ['Integrated loudness', range(c.loudnessSpan, 'LUFS')],
    ['PLR', range(c.plrSpan, 'dB')],
    ['Highest true peak', c.highestTruePeakDb === null ? '—' : `${c.highestTruePeakDb >= 0 ? '+' : ''}${c.highestTruePeakDb.toFixed(1)} dBTP`],
    ['Full-scale samples', c.fullScaleSamples.toLocaleString('en-US')],
    ['Delivery format', c.finalCount ? c.format : '—'],
  ];
  return (
    <dl className="organizer-facts organizer-summary" aria-label="Release consistency">
      {rows.map(([label, value]) => (
        <div key={label} className="organizer-fact">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
