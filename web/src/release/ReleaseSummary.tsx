// The release at a glance: how its included final mixes sit together.
import { releaseConsistency } from './mixFacts';
import { timeText } from './exportContents';
import type { Track } from './records';

// One value when both ends read the same at the precision shown.
export function spanText(span: [number, number] | null, unit: string): string {
  if (!span) return '—';
  const [low, high] = span.map((v) => v.toFixed(1));
  return low === high ? `${low} ${unit}` : `${low} to ${high} ${unit}`;
}

export function ReleaseSummary({ tracks }: { tracks: Track[] }) {
  const c = releaseConsistency(tracks);
  const rows: [string, string][] = [
    ['Tracks', String(c.trackCount)],
    ['Finals selected', `${c.finalCount} · ${timeText(c.totalSec)}`],
    ['Integrated loudness', spanText(c.loudnessSpan, 'LUFS')],
    ['PLR', spanText(c.plrSpan, 'dB')],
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
