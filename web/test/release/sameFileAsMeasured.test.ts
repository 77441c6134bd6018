import { describe, expect, it } from 'vitest';
import type { Mix } from '../../src/release/records';
import { sameFileAsMeasured } from '../../src/release/useReleases';

const mix = (extra: Partial<Mix>): Mix => ({
  id: 'm', fileName: 'm.wav', fileSizeBytes: 1000, durationSec: 10, sampleRate: 44_100, channelCount: 2, peakDb: -3,
  peaks: [], volume: 1, added_at_ms: 1, timedComments: [], ...extra,
});

describe('whether the file on disk is the one a mix was measured from', () => {
  it.each([
    ['the same size and time', mix({ fileModifiedMs: 5000 }), 1000, 5000, true],
    ['another size', mix({ fileModifiedMs: 5000 }), 999, 5000, false],
    ['the same size written again later', mix({ fileModifiedMs: 5000 }), 1000, 9000, false],
    ['a mix stored without its file time, the same size', mix({}), 1000, 9000, true],
    ['a mix stored without its file time, another size', mix({}), 999, 9000, false],
    ['a file whose time cannot be told', mix({ fileModifiedMs: 5000 }), 1000, null, true],
    ['a mix stored without its size', mix({ fileSizeBytes: 0 }), 999, null, true],
  ] as const)('%s', (_, m, size, modifiedMs, same) => {
    expect(sameFileAsMeasured(m, size, modifiedMs)).toBe(same);
  });
});
