// What the share and phone commands answer, as the page reads it.

export interface ShareLink {
  projectId: string;
  shareId: string;
  url: string;
  // Null until share_commit has published the link once.
  version: number | null;
  publishedAtMs: number | null;
  fingerprint: string | null;
}

export interface ShareStatus {
  configured: boolean;
  link: ShareLink | null;
}

export interface ShareProgress {
  projectId: string;
  stage: string;
  done: number;
  total: number;
}

export interface StagedAudio {
  entryName: string;
  mediaUrl: string;
}

export interface PreparedShare {
  shareId: string;
  url: string;
  audio: StagedAudio[];
  coverUrl: string | null;
}

export interface Phone {
  id: string;
  label: string | null;
  createdAt: number;
  lastSeenAt: number | null;
}

export interface PairingCode {
  id: string;
  code: string;
  pairUrl: string;
  qrSvg: string;
}

// The files argument of share_prepare and its cover.
export interface ShareUploadFile {
  sourcePath: string;
  outputName: string;
}

export interface ShareCoverAsset {
  fileName: string;
  bytes: number[];
}

export type ShareInvoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
