// How a measured mix is presented: its fact line, its mastering checks and
// the streaming estimate. A mix whose samples are all zero has no sample
// peak stored and so no peak to show or check.
import type { Mix } from './records';
import { timeText } from './exportContents';
import { minOf, maxOf } from '../shared/extent';

export interface Fact {
  label: string;
  value: string;
  tag?: string;
}

export type Severity = 'critical' | 'warning' | 'note';
export interface MasteringFlag {
  severity: Severity;
  text: string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const signed = (v: number) => `${v >= 0 ? '+' : ''}${v.toFixed(1)}`;

// A stored peak means something only when the samples had one.
function measuredPeak(mix: Mix): number | null {
  if (!finite(mix.peakDb)) return null;
  if (mix.analysisVersion !== undefined && mix.samplePeakDb === undefined) return null;
  if (mix.samplePeakDb === null && mix.peakKind === 'true') return null;
  return mix.peakDb;
}

export function producerDynamicRangeDb(integratedLufs: number | null | undefined, peakDb: number | null | undefined): number | null {
  if (!finite(integratedLufs) || !finite(peakDb)) return null;
  return peakDb - integratedLufs;
}

function kHz(rate: number): string {
  const v = Math.round(rate / 100) / 10;
  return `${Number.isInteger(v) ? v.toFixed(0) : v.toFixed(1)} kHz`;
}

export function formatText(mix: Mix): string {
  const parts = [kHz(mix.sampleRate)];
  if (finite(mix.bitDepth)) parts.push(`${mix.bitDepth}-bit`);
  parts.push(mix.channelCount === 1 ? 'mono' : mix.channelCount === 2 ? 'stereo' : `${mix.channelCount}ch`);
  return parts.join(' · ');
}

export function mixFacts(mix: Mix): Fact[] {
  const peak = measuredPeak(mix);
  const isTrue = mix.peakKind === 'true';
  const plr = producerDynamicRangeDb(mix.integratedLufs, peak);
  const facts: Fact[] = [
    { label: 'Length', value: finite(mix.durationSec) && mix.durationSec > 0 ? timeText(mix.durationSec) : '—' },
    { label: 'Integrated loudness', value: finite(mix.integratedLufs) ? `${mix.integratedLufs.toFixed(1)} LUFS` : '—' },
    { label: isTrue ? 'True peak' : 'Sample peak', value: peak === null ? '—' : `${signed(peak)} ${isTrue ? 'dBTP' : 'dBFS'}` },
    { label: 'Dynamics (peak-to-loudness ratio)', tag: 'PLR', value: plr === null ? '—' : `${plr.toFixed(1)} dB` },
    finite(mix.dynamicRangeLu)
      ? { label: 'Loudness range (EBU R128)', tag: 'LRA', value: `${mix.dynamicRangeLu.toFixed(1)} LU` }
      : { label: 'Loudness range', value: 'Too short for LRA' },
    { label: 'Format', value: formatText(mix) },
  ];
  return facts;
}

export const unavailable = 'Unavailable';

const lufsAt = (lufs: number | null | undefined, at: number | null | undefined) =>
  finite(lufs) ? `${lufs.toFixed(1)} LUFS${finite(at) ? ` at ${timeText(at)}` : ''}` : unavailable;

function balanceText(db: number | null | undefined): string {
  if (!finite(db)) return unavailable;
  const shown = Math.round(db * 10) / 10;
  if (shown === 0) return '0.0 dB';
  return `${signed(shown)} dB ${shown > 0 ? 'L' : 'R'}`;
}

// Every measurement behind the fact line and the checks, each on its own.
export function masteringDetails(mix: Mix): Fact[] {
  const seconds = (v: number | null | undefined) => (finite(v) ? `${v.toFixed(2)} s` : unavailable);
  return [
    { label: 'Max momentary', value: lufsAt(mix.maxMomentaryLufs, mix.maxMomentaryTimeSec) },
    { label: 'Max short-term', value: lufsAt(mix.maxShortTermLufs, mix.maxShortTermTimeSec) },
    { label: 'Sample peak', value: finite(mix.samplePeakDb) ? `${signed(mix.samplePeakDb)} dBFS` : unavailable },
    { label: 'Full-scale samples', value: finite(mix.clippedSampleCount) ? mix.clippedSampleCount.toLocaleString('en-US') : unavailable },
    { label: 'DC offset', value: finite(mix.dcOffsetDb) ? `${mix.dcOffsetDb.toFixed(1)} dBFS` : unavailable },
    { label: 'Stereo correlation', value: finite(mix.stereoCorrelation) ? mix.stereoCorrelation.toFixed(3) : unavailable },
    { label: 'L/R balance', value: balanceText(mix.stereoBalanceDb) },
    { label: 'Source depth', value: finite(mix.bitDepth) ? `${mix.bitDepth}-bit` : unavailable },
    { label: 'Leading below -60 dBFS', value: seconds(mix.leadingSilenceSec) },
    { label: 'Trailing below -60 dBFS', value: seconds(mix.trailingSilenceSec) },
  ];
}

// A mix too short for a loudness range says why.
export function tooShortForRange(mix: Mix): boolean {
  return !finite(mix.dynamicRangeLu) && finite(mix.durationSec) && mix.durationSec > 0 && mix.durationSec < 3;
}

export function estimateText(e: StreamingEstimate): string {
  const gain = (v: number) => `${signed(v)} dB`;
  const applied = e.limitedByHeadroom ? `applied ${gain(e.appliedGainDb)}, limited by headroom` : `applied ${gain(e.appliedGainDb)}`;
  return `requested ${gain(e.requestedGainDb)}, ${applied} → ${e.estimatedLufs.toFixed(1)} LUFS, ${signed(e.estimatedTruePeakDb)} dBTP`;
}

export function masteringFlags(mix: Mix): MasteringFlag[] {
  const flags: MasteringFlag[] = [];
  const peak = measuredPeak(mix);
  if (mix.peakKind === 'true' && peak !== null) {
    if (peak >= 0) flags.push({ severity: 'critical', text: 'True peak exceeds 0 dBTP' });
    else if (peak > -1) flags.push({ severity: 'warning', text: 'Less than 1 dB true-peak headroom' });
    if (finite(mix.integratedLufs) && mix.integratedLufs > -14 && peak > -2) {
      flags.push({ severity: 'warning', text: 'Limited headroom for lossy streaming encodes' });
    }
  }
  if (finite(mix.clippedSampleCount) && mix.clippedSampleCount > 0) {
    flags.push({ severity: 'critical', text: `${mix.clippedSampleCount.toLocaleString('en-US')} decoded samples at or above full scale` });
  }
  if (finite(mix.stereoCorrelation) && mix.stereoCorrelation < 0) flags.push({ severity: 'warning', text: 'Negative stereo correlation may cancel in mono' });
  if (finite(mix.stereoBalanceDb) && Math.abs(mix.stereoBalanceDb) > 1) flags.push({ severity: 'note', text: 'Average left/right level differs by more than 1 dB' });
  if (finite(mix.dcOffsetDb) && mix.dcOffsetDb > -60) flags.push({ severity: 'note', text: 'DC offset is above -60 dBFS' });
  if (finite(mix.leadingSilenceSec) && mix.leadingSilenceSec > 2) flags.push({ severity: 'note', text: 'More than 2 seconds of leading audio below -60 dBFS' });
  if (finite(mix.trailingSilenceSec) && mix.trailingSilenceSec > 2) flags.push({ severity: 'note', text: 'More than 2 seconds of trailing audio below -60 dBFS' });
  return flags;
}

export interface StreamingEstimate {
  requestedGainDb: number;
  appliedGainDb: number;
  estimatedLufs: number;
  estimatedTruePeakDb: number;
  limitedByHeadroom: boolean;
}

export function spotifyNormalPreview(integratedLufs: number | null | undefined, truePeakDb: number | null | undefined): StreamingEstimate | null {
  if (!finite(integratedLufs) || !finite(truePeakDb)) return null;
  const requested = -14 - integratedLufs;
  const applied = requested > 0 ? Math.min(requested, -1 - truePeakDb) : requested;
  return {
    requestedGainDb: requested,
    appliedGainDb: applied,
    estimatedLufs: integratedLufs + applied,
    estimatedTruePeakDb: truePeakDb + applied,
    limitedByHeadroom: applied < requested,
  };
}

export const estimateTexts = {
  title: 'Spotify Normal estimate',
  unavailable: 'Unavailable until integrated loudness and true peak are measured.',
  note: 'Playback-policy estimate, not a measured property of the source or a delivery guarantee.',
  tooShort: 'Bounce is under approximately 3 seconds, so loudness range cannot be measured.',
};

export function measuredPeakDb(mix: Mix): number | null {
  return measuredPeak(mix);
}

export interface ReleaseConsistency {
  trackCount: number;
  finalCount: number;
  totalSec: number;
  loudnessSpan: [number, number] | null;
  plrSpan: [number, number] | null;
  highestTruePeakDb: number | null;
  fullScaleSamples: number;
  format: 'Consistent' | 'Mismatch';
}

const spanOf = (values: number[]): [number, number] | null => (values.length ? [minOf(values), maxOf(values)] : null);

// Over the final mixes of the tracks the release export includes.
export function releaseConsistency(tracks: { includeInExport: boolean; bounces: Mix[]; finalBounceId: string | null }[]): ReleaseConsistency {
  const included = tracks.filter((t) => t.includeInExport);
  const finals = included.map((t) => t.bounces.find((b) => b.id === t.finalBounceId)).filter((b): b is Mix => b !== undefined);
  const lufs = finals.map((m) => m.integratedLufs).filter(finite);
  const plr = finals.map((m) => producerDynamicRangeDb(m.integratedLufs, measuredPeak(m))).filter(finite);
  const truePeaks = finals.filter((m) => m.peakKind === 'true').map(measuredPeak).filter(finite);
  const depths = new Set(finals.map((m) => m.bitDepth).filter(finite));
  const consistent = new Set(finals.map((m) => m.sampleRate)).size <= 1 && new Set(finals.map((m) => m.channelCount)).size <= 1 && depths.size <= 1;
  return {
    trackCount: included.length,
    finalCount: finals.length,
    totalSec: finals.reduce((s, m) => s + (finite(m.durationSec) ? m.durationSec : 0), 0),
    loudnessSpan: spanOf(lufs),
    plrSpan: spanOf(plr),
    highestTruePeakDb: truePeaks.length ? maxOf(truePeaks) : null,
    fullScaleSamples: finals.reduce((s, m) => s + (finite(m.clippedSampleCount) ? m.clippedSampleCount : 0), 0),
    format: consistent ? 'Consistent' : 'Mismatch',
  };
}

// The mix profile's meters: how far a value sits along its scale, as a
// percentage; none for a value that was not measured.
export const profileScales = {
  loudness: { low: -24, high: -6, unit: 'LUFS' },
  peak: { low: -6, high: 0, unit: 'dB' },
  plr: { low: 0, high: 20, unit: 'dB' },
} as const;

export function meterFill(value: number | null | undefined, low: number, high: number): number | null {
  if (!finite(value)) return null;
  return Math.max(0, Math.min(100, ((value - low) / (high - low)) * 100));
}

export interface ProfileRow {
  mixId: string;
  loudness: { value: number | null; fill: number | null };
  peak: { value: number | null; fill: number | null };
  plr: { value: number | null; fill: number | null };
}

export function mixProfile(mixes: readonly Mix[]): ProfileRow[] {
  return mixes.map((m) => {
    const peak = measuredPeak(m);
    const plr = producerDynamicRangeDb(m.integratedLufs, peak);
    const meter = (value: number | null | undefined, scale: { low: number; high: number }) => ({ value: finite(value) ? value : null, fill: meterFill(value, scale.low, scale.high) });
    return { mixId: m.id, loudness: meter(m.integratedLufs, profileScales.loudness), peak: meter(peak, profileScales.peak), plr: meter(plr, profileScales.plr) };
  });
}
