// The native records the page keeps copies of. History records keep the
// snake_case keys they travel with; only the fields the page reads are typed.

export interface ConnectionStatus {
  connected: boolean;
  last_heartbeat_ms: number | null;
  last_message: string | null;
  bridge_version: string | null;
  open_als_path: string | null;
}

export const disconnectedStatus: ConnectionStatus = {
  connected: false,
  last_heartbeat_ms: null,
  last_message: null,
  bridge_version: null,
  open_als_path: null,
};

export interface SavedSession {
  id: string;
  name?: string | null;
  project_id: string | null;
  capture_name?: string | null;
  capture_status?: string | null;
  project_name?: string | null;
  project_path?: string | null;
  als_path: string | null;
  take_origin?: string | null;
  display_name?: string | null;
  started_at_ms: number;
  ended_at_ms: number | null;
  last_updated_at_ms: number;
  event_count: number;
  creative_event_count: number;
  heartbeat_count: number;
}

export interface ProjectSummary {
  id: string;
  display_name: string;
  ableton_name?: string | null;
  ableton_path: string | null;
  // The path the producer connected the folder by, when it is not where the
  // folder really lies (ableton_path, links resolved).
  ableton_shown_path?: string;
  archived_at_ms: number | null;
  created_at_ms?: number;
  updated_at_ms?: number;
  last_updated_at_ms: number;
  capture_count?: number;
  active_capture_count?: number;
  captures?: SavedSession[];
  folder_metadata?: unknown;
}

export const isArchived = (p: ProjectSummary) => p.archived_at_ms !== null && p.archived_at_ms !== undefined;

export interface CaptureActivity {
  session_id: string | null;
  saved_at_ms: number | null;
  title?: string | null;
}
