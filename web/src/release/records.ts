// The release organizer's records as the page holds them: the JSON forms the
// organizer commands read and answer, camelCase keys but for the stamps.

export interface TimedComment {
  id: string;
  timeSec: number;
  text: string;
  created_at_ms: number;
}

export interface Mix {
  id: string;
  fileName: string;
  sourcePath?: string;
  fileSizeBytes: number;
  fileModifiedMs?: number;
  durationSec: number;
  sampleRate: number;
  channelCount: number;
  peakDb: number;
  peaks: number[];
  waveformChannels?: string[];
  waveformPoints?: number;
  integratedLufs?: number | null;
  dynamicRangeLu?: number | null;
  maxMomentaryLufs?: number | null;
  maxMomentaryTimeSec?: number | null;
  maxShortTermLufs?: number | null;
  maxShortTermTimeSec?: number | null;
  samplePeakDb?: number | null;
  clippedSampleCount?: number | null;
  dcOffsetDb?: number | null;
  stereoCorrelation?: number | null;
  stereoBalanceDb?: number | null;
  bitDepth?: number | null;
  leadingSilenceSec?: number | null;
  trailingSilenceSec?: number | null;
  peakKind?: 'true' | 'sample';
  analysisVersion?: number;
  volume: number;
  added_at_ms: number;
  timedComments: TimedComment[];
  sourceBounceId?: string;
  ownsAudioFile?: boolean;
}

export interface LinkedSet {
  id: string;
  path: string;
  name: string;
}

export interface Track {
  id: string;
  title: string;
  comment: string;
  includeInExport: boolean;
  alsFile: LinkedSet | null;
  bounces: Mix[];
  finalBounceId: string | null;
  sourceTrackId?: string;
  shareAlternateBounceId?: string;
}

export type ReleaseType = 'album' | 'ep' | 'single';

export interface Release {
  id: string;
  name: string;
  artist: string;
  releaseDate: string;
  notes: string;
  releaseType: ReleaseType;
  coverImageDataUrl: string | null;
  tracks: Track[];
  created_at_ms: number;
  updated_at_ms: number;
  origin: string;
  sourceProducer: string | null;
  shareId?: string;
  originManifest?: unknown;
  shareShowTime: boolean;
}

export interface MoveBounceRequest {
  sourceProjectId: string;
  sourceTrackId: string;
  bounceId: string;
  targetProjectId: string;
  targetTrackId: string | null;
  newTrackId: string;
  newTrackTitle: string;
  updatedAtMs: number;
}

export interface Repository {
  load(): Promise<unknown[]>;
  save(release: Release): Promise<void>;
  remove(releaseId: string): Promise<void>;
  moveBounce(request: MoveBounceRequest): Promise<void>;
}
