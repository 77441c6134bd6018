-- A library written by an early version: sessions without project filing or
-- set paths, events without the structured columns, labels or the
-- unreadable flag, and no action-rule state.
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  ableton_name TEXT,
  ableton_path TEXT,
  archived_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  project_name TEXT,
  project_path TEXT,
  display_name TEXT,
  started_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT,
  protocol TEXT NOT NULL,
  source TEXT NOT NULL,
  event_type TEXT NOT NULL,
  timestamp_ms INTEGER NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  payload TEXT,
  created_at_ms INTEGER NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE TABLE session_change_counts (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  change_count INTEGER NOT NULL,
  computed_at_ms INTEGER NOT NULL
);

INSERT INTO projects VALUES ('old-archived', 'Archived Song', 'Archived Song', 'C:\Music\Archived Project\Archived.als', 5, 1, 1);

INSERT INTO sessions VALUES ('session-1000', 'Song', 'X\Song.ALS', NULL, 1000, 2000, 1500);
INSERT INTO sessions VALUES ('session-3000', 'Song', 'X\Song.ALS', NULL, 3000, 4000, 3500);
INSERT INTO sessions VALUES ('session-5000', '0', NULL, NULL, 5000, 6000, 5500);
INSERT INTO sessions VALUES ('session-7000', 'Archived Song', 'C:\Music\Archived Project\Archived.als', NULL, 7000, NULL, 7500);
INSERT INTO sessions VALUES ('session-9000', NULL, 'D:\Sets\Folder Project', NULL, 9000, NULL, 9500);
INSERT INTO sessions VALUES ('session-9500', char(9), NULL, '   ', 9500, NULL, 9600);

INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms)
  VALUES ('session-1000', 'tarrow.v1', 'live', 'parameter_changed', 1100, 't', 'd', '{"value":"<Live.Object object at 0x0000A>"}', 1100);
INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms)
  VALUES ('session-1000', 'tarrow.v1', 'live', 'parameter_changed', 1150, 't', 'd', '{"value":0.5}', 1150);
INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms)
  VALUES ('session-1000', 'tarrow.v1', 'live', 'heartbeat', 1200, 't', 'd', '{}', 1200);
INSERT INTO session_change_counts VALUES ('session-1000', 'old-stamp', 3, 1);
