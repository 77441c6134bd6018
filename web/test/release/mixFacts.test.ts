import { describe, expect, it } from 'vitest';
import { estimateText, masteringDetails, masteringFlags, meterFill, mixFacts, mixProfile, producerDynamicRangeDb, releaseConsistency, spotifyNormalPreview, tooShortForRange } from '../../src/release/mixFacts';
import { spanText } from '../../src/release/ReleaseSummary';
import type { Mix } from '../../src/release/records';

const mix = (extra: Partial<Mix>): Mix => ({
  id: 'm', fileName: 'm.wav', fileSizeBytes: 1, durationSec: 200, sampleRate: 44_100, channelCount: 2, peakDb: -3,
  samplePeakDb: -3.5, peaks: [], volume: 1, added_at_ms: 1, timedComments: [], peakKind: 'true', analysisVersion: 5, ...extra,
});

describe('the facts of a mix', () => {
  it('reads length, loudness, true peak, PLR, LRA and format', () => {
    expect(mixFacts(mix({ integratedLufs: -9.04, dynamicRangeLu: 6.25, bitDepth: 24 })).map((f) => [f.label, f.value])).toEqual([
      ['Length', '3:20'],
      ['Integrated loudness', '-9.0 LUFS'],
      ['True peak', '-3.0 dBTP'],
      ['Dynamics (peak-to-loudness ratio)', '6.0 dB'],
      ['Loudness range (EBU R128)', '6.3 LU'],
      ['Format', '44.1 kHz · 24-bit · stereo'],
    ]);
  });

  it('shows a short mono mix of an earlier measurement with its sample peak', () => {
    const facts = mixFacts(mix({ peakKind: 'sample', peakDb: 0.2, dynamicRangeLu: null, channelCount: 1, sampleRate: 48_000 }));
    expect(facts.map((f) => f.value)).toEqual(['3:20', '—', '+0.2 dBFS', '—', 'Too short for LRA', '48 kHz · mono']);
  });

  it('shows a silent mix with no peak and raises no peak check for it', () => {
    const silent = mix({ peakDb: 0, samplePeakDb: undefined, integratedLufs: null });
    expect(mixFacts(silent)[2].value).toBe('—');
    expect(masteringFlags(silent)).toEqual([]);
  });
});

describe('mastering checks', () => {
  it.each([
    [{ peakDb: 0.1 }, ['critical:True peak exceeds 0 dBTP']],
    [{ peakDb: -0.5 }, ['warning:Less than 1 dB true-peak headroom']],
    [{ peakDb: -1.5, integratedLufs: -10 }, ['warning:Limited headroom for lossy streaming encodes']],
    [{ clippedSampleCount: 12_345 }, ['critical:12,345 decoded samples at or above full scale']],
    [{ stereoCorrelation: -0.2, stereoBalanceDb: -1.5 }, ['warning:Negative stereo correlation may cancel in mono', 'note:Average left/right level differs by more than 1 dB']],
    [{ dcOffsetDb: -50, leadingSilenceSec: 2.5, trailingSilenceSec: 3 }, [
      'note:DC offset is above -60 dBFS',
      'note:More than 2 seconds of leading audio below -60 dBFS',
      'note:More than 2 seconds of trailing audio below -60 dBFS',
    ]],
  ])('%j raises %j', (extra, want) => {
    expect(masteringFlags(mix(extra)).map((f) => `${f.severity}:${f.text}`)).toEqual(want);
  });
});

describe('the mastering details of a mix', () => {
  it('shows every measurement, with its time where it has one', () => {
    const measured = mix({
      maxMomentaryLufs: -7.94, maxMomentaryTimeSec: 75.3, maxShortTermLufs: -8.46, maxShortTermTimeSec: null, samplePeakDb: -0.04,
      clippedSampleCount: 12_345, dcOffsetDb: -48.21, stereoCorrelation: 0.87654, stereoBalanceDb: 1.26, bitDepth: 24,
      leadingSilenceSec: 0.5, trailingSilenceSec: 3.456,
    });
    expect(masteringDetails(measured).map((f) => `${f.label}: ${f.value}`)).toEqual([
      'Max momentary: -7.9 LUFS at 1:15',
      'Max short-term: -8.5 LUFS',
      'Sample peak: -0.0 dBFS',
      'Full-scale samples: 12,345',
      'DC offset: -48.2 dBFS',
      'Stereo correlation: 0.877',
      'L/R balance: +1.3 dB L',
      'Source depth: 24-bit',
      'Leading below -60 dBFS: 0.50 s',
      'Trailing below -60 dBFS: 3.46 s',
    ]);
  });

  it.each([
    [-2.04, '-2.0 dB R'],
    [0.02, '0.0 dB'],
    [null, 'Unavailable'],
  ])('reads an L/R balance of %s as %s', (balance, want) => {
    expect(masteringDetails(mix({ stereoBalanceDb: balance })).find((f) => f.label === 'L/R balance')!.value).toBe(want);
  });

  it('reads a mix measured before these details, or a mono one, as unavailable', () => {
    const old = masteringDetails(mix({ samplePeakDb: undefined, analysisVersion: 3, channelCount: 1 }));
    expect(old.every((f) => f.value === 'Unavailable')).toBe(true);
  });

  it('explains a loudness range missing for a short mix only', () => {
    expect(tooShortForRange(mix({ durationSec: 2, dynamicRangeLu: null }))).toBe(true);
    expect(tooShortForRange(mix({ durationSec: 200, dynamicRangeLu: null }))).toBe(false);
  });
});

describe('the streaming estimate', () => {
  it.each([
    [-10, -1.5, { requestedGainDb: -4, appliedGainDb: -4, estimatedLufs: -14, estimatedTruePeakDb: -5.5, limitedByHeadroom: false }],
    [-20, -3, { requestedGainDb: 6, appliedGainDb: 2, estimatedLufs: -18, estimatedTruePeakDb: -1, limitedByHeadroom: true }],
  ])('%d LUFS at %d dBTP', (lufs, peak, want) => {
    expect(spotifyNormalPreview(lufs, peak)).toEqual(want);
  });

  it('says what was asked for, what applies and whether the headroom held it back', () => {
    expect(estimateText(spotifyNormalPreview(-20, -3)!)).toBe('requested +6.0 dB, applied +2.0 dB, limited by headroom → -18.0 LUFS, -1.0 dBTP');
    expect(estimateText(spotifyNormalPreview(-10, -1.5)!)).toBe('requested -4.0 dB, applied -4.0 dB → -14.0 LUFS, -5.5 dBTP');
  });

  it('is unavailable without both figures, as is PLR', () => {
    expect(spotifyNormalPreview(null, -1)).toBeNull();
    expect(producerDynamicRangeDb(-10, Number.NaN)).toBeNull();
    expect(producerDynamicRangeDb(-10, -1)).toBe(9);
  });
});

describe('release consistency', () => {
  const track = (m: Mix, includeInExport = true) => ({ includeInExport, bounces: [m], finalBounceId: m.id });
  it('spans the included finals and tells a shared format from a mismatch', () => {
    const a = mix({ id: 'a', integratedLufs: -9, peakDb: -1, bitDepth: 24, clippedSampleCount: 2 });
    const b = mix({ id: 'b', integratedLufs: -11, peakDb: -2, bitDepth: 24, durationSec: 100 });
    const hidden = mix({ id: 'c', integratedLufs: -30, sampleRate: 48_000 });
    const c = releaseConsistency([track(a), track(b), track(hidden, false), { includeInExport: true, bounces: [], finalBounceId: null }]);
    expect(c).toEqual({
      trackCount: 3, finalCount: 2, totalSec: 300, loudnessSpan: [-11, -9], plrSpan: [8, 9],
      highestTruePeakDb: -1, fullScaleSamples: 2, format: 'Consistent',
    });
    expect(releaseConsistency([track(a), track({ ...b, bitDepth: 16 })]).format).toBe('Mismatch');
    expect(releaseConsistency([track(a), track(hidden)]).format).toBe('Mismatch');
  });

  it.each([
    [[-9.21, -9.24], '-9.2 LUFS'],
    [[-11, -9], '-11.0 to -9.0 LUFS'],
    [null, '—'],
  ] as const)('writes the span %j as %s', (span, want) => {
    expect(spanText(span as [number, number] | null, 'LUFS')).toBe(want);
  });
});

describe('the mix profile', () => {
  it.each([
    [-15, -24, -6, 50],
    [-30, -24, -6, 0],
    [-2, -24, -6, 100],
    [-6, -6, 0, 0],
    [10, 0, 20, 50],
    [null, 0, 20, null],
    [Number.NaN, 0, 20, null],
  ])('puts %s on %s..%s at %s %%', (value, low, high, want) => {
    const got = meterFill(value, low, high);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  it('reads loudness, peak and PLR of each mix, leaving unmeasured ones empty', () => {
    const rows = mixProfile([mix({ id: 'a', integratedLufs: -9, peakDb: -1 }), mix({ id: 'b', integratedLufs: null, peakDb: -4.5 })]);
    expect(rows).toEqual([
      { mixId: 'a', loudness: { value: -9, fill: (15 / 18) * 100 }, peak: { value: -1, fill: (5 / 6) * 100 }, plr: { value: 8, fill: 40 } },
      { mixId: 'b', loudness: { value: null, fill: null }, peak: { value: -4.5, fill: 25 }, plr: { value: null, fill: null } },
    ]);
  });
});
