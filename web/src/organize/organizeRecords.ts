// The organizer's records as the native side answers them.
export interface CandidateSet {
  name: string;
  main: string;
  backups: string[];
  // Saved by Live 10 or older: a plan leaves it out, so it starts unticked.
  oldLive?: boolean;
}

export interface OrganizeCandidate {
  name: string;
  sets: CandidateSet[];
}

export interface SongChoice {
  name: string;
  sets: string[];
}

export interface PlannedFile {
  from: string;
  to: string;
  action: 'move' | 'copy';
  bytes: number;
}

export interface PlannedSet {
  from: string;
  to: string;
  isBackup: boolean;
  missing: string[];
}

export interface PlannedProject {
  name: string;
  folder: string;
  sets: PlannedSet[];
  files: PlannedFile[];
}

export interface PlanProblem {
  path: string;
  reason: string;
}

export interface PlanTotals {
  projects: number;
  sets: number;
  backups: number;
  filesMoved: number;
  filesCopied: number;
  bytesMoved: number;
  bytesCopied: number;
  bytesSets: number;
  setsWithMissing: number;
  [key: string]: number;
}

export interface OrganizePlan {
  source: string;
  destination: string;
  sourceIsLoose: boolean;
  projects: PlannedProject[];
  deleteAfter: string[];
  problems: PlanProblem[];
  copyOnlyReason: string | null;
  movesNeedSpace: boolean;
  totals: PlanTotals;
}

export interface OrganizePlanResult {
  planId: string;
  plan: OrganizePlan;
}

export interface OrganizeProgress {
  done: number;
  total: number;
  project: string;
}

export interface ProjectReason {
  name: string;
  reason: string;
}

export interface OrganizeRunResult {
  runId: string;
  destination: string;
  organized: string[];
  failed: ProjectReason[];
  cancelled: boolean;
  keptInPlace: string[];
  copy: string | null;
  unrestored: string[];
  restoredBeside: string[];
  journalProblem: string | null;
}

export interface OrganizeUndoResult {
  restored: string[];
  kept: ProjectReason[];
  unrestored: string[];
  restoredBeside: string[];
}

export interface LatestOrganizeRun {
  runId: string;
  source: string;
  destination: string;
  organized: number;
  // The copy kept before organizing, while it is still on the disk.
  copy?: string | null;
}

export interface InterruptedOrganizeRun {
  runId: string;
  destination: string;
  finishedProjects: number;
  halfDone: string | null;
}
