/*
 * Brings a library file up to the schema the program expects. init_schema opens the connection,
 * fills an empty file in one go where it can, and then runs a fixed list of steps on new and old
 * files alike. The steps can be repeated: tables and indexes are created only if absent, columns
 * are added only when missing, and the back-fills here depend on a column just added, a differing
 * rule version or a take without a project. Order matters, because later steps name columns that
 * earlier ones add. The first error ends the run, and what was already committed stays.
 */
#include "storage/schema.h"

#include "actions/actions.h"
#include "storage/fresh_schema.h"
#include "storage/path_identity.h"
#include "storage/project_paths.h"
#include "storage/session_projects.h"
#include "storage/storage.h"

#include <algorithm>
#include <functional>

namespace tarrow {
namespace {

// Creation statements of the main batch, in creation order. Columns that
// later versions added are not here: the column migrations append them, so a
// fresh file has them in the same trailing positions as an upgraded one.
constexpr std::string_view kMainBatch = R"SQL(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  ableton_name TEXT,
  ableton_path TEXT,
  archived_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_projects_archived ON projects(archived_at_ms);
CREATE INDEX IF NOT EXISTS idx_projects_ableton_path ON projects(ableton_path);
CREATE INDEX IF NOT EXISTS idx_projects_ableton_name ON projects(ableton_name);
CREATE TABLE IF NOT EXISTS planner_tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  due_date TEXT NOT NULL,
  due_time TEXT,
  task_type TEXT NOT NULL,
  project_id TEXT,
  notes TEXT,
  completed INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_planner_tasks_due ON planner_tasks(completed, due_date, due_time);
CREATE INDEX IF NOT EXISTS idx_planner_tasks_project ON planner_tasks(project_id);
CREATE TABLE IF NOT EXISTS project_folder_metadata (
  project_id TEXT PRIMARY KEY,
  created_at_ms INTEGER,
  modified_at_ms INTEGER,
  latest_file_modified_at_ms INTEGER,
  file_count INTEGER NOT NULL,
  total_size_bytes INTEGER NOT NULL,
  als_file_count INTEGER NOT NULL,
  audio_file_count INTEGER NOT NULL,
  scanned_at_ms INTEGER NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  capture_name TEXT,
  capture_status TEXT,
  project_name TEXT,
  project_path TEXT,
  display_name TEXT,
  started_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id)
);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT,
  protocol TEXT NOT NULL,
  source TEXT NOT NULL,
  event_type TEXT NOT NULL,
  timestamp_ms INTEGER NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  payload TEXT,
  track_name TEXT,
  track_id TEXT,
  device_id TEXT,
  track_type TEXT,
  device_name TEXT,
  device_chain TEXT,
  parameter_name TEXT,
  parameter_value REAL,
  previous_parameter_value REAL,
  parameter_value_percent REAL,
  previous_parameter_value_percent REAL,
  parameter_display_value TEXT,
  previous_parameter_display_value TEXT,
  parameter_is_quantized INTEGER,
  clip_name TEXT,
  sample_name TEXT,
  file_path TEXT,
  bpm REAL,
  playing INTEGER,
  created_at_ms INTEGER NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_events_session_id ON events(session_id);
CREATE INDEX IF NOT EXISTS idx_events_timestamp_ms ON events(timestamp_ms);
CREATE TABLE IF NOT EXISTS event_curation (
  session_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  title_override TEXT,
  description_override TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (session_id, event_id)
);
CREATE TABLE IF NOT EXISTS session_notes (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  linked_event_id TEXT,
  text TEXT NOT NULL,
  session_timecode TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_notes_session ON session_notes(session_id);
CREATE TABLE IF NOT EXISTS report_reflections (
  id TEXT PRIMARY KEY,
  scope_key TEXT NOT NULL,
  scope_label TEXT NOT NULL,
  context TEXT NOT NULL,
  text TEXT NOT NULL,
  capture_ids TEXT NOT NULL,
  evidence_ids TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_report_reflections_scope ON report_reflections(scope_key);
CREATE TABLE IF NOT EXISTS schema_projection_state (
  session_id TEXT PRIMARY KEY,
  event_count INTEGER NOT NULL,
  max_event_id INTEGER NOT NULL,
  built_at_ms INTEGER NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  ableton_id TEXT,
  name TEXT,
  number INTEGER,
  type TEXT NOT NULL,
  color TEXT,
  group_id TEXT,
  chain_index INTEGER,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_tracks_session ON tracks(session_id);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  ableton_id TEXT,
  name TEXT,
  role TEXT NOT NULL,
  vendor TEXT,
  plugin_format TEXT,
  preset_name TEXT,
  class_name TEXT,
  chain_index INTEGER NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  initial_enabled INTEGER NOT NULL DEFAULT 1,
  host_parameter_count INTEGER NOT NULL DEFAULT 0,
  rack_json TEXT,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_devices_session ON devices(session_id);
CREATE INDEX IF NOT EXISTS idx_devices_track ON devices(track_id);
CREATE TABLE IF NOT EXISTS parameters (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  parent_parameter_id TEXT,
  name TEXT,
  value REAL,
  display_value TEXT,
  initial_value REAL,
  initial_display_value TEXT,
  default_value REAL,
  unit TEXT,
  min REAL,
  max REAL,
  normalized_value REAL,
  is_quantized INTEGER,
  value_items TEXT,
  automation_state INTEGER,
  parameter_state INTEGER,
  is_enabled INTEGER,
  chain_index INTEGER,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_parameters_session ON parameters(session_id);
CREATE INDEX IF NOT EXISTS idx_parameters_device ON parameters(device_id);
CREATE TABLE IF NOT EXISTS parameter_changes (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  event_type TEXT NOT NULL DEFAULT 'parameter_changed',
  parameter_id TEXT,
  track_name TEXT,
  track_id TEXT,
  device_id TEXT,
  device_name TEXT,
  parameter_name TEXT,
  before_value REAL,
  after_value REAL,
  before_value_percent REAL,
  after_value_percent REAL,
  unit TEXT,
  before_display_value TEXT,
  after_display_value TEXT,
  is_quantized INTEGER,
  reason TEXT,
  automation_start_ms INTEGER,
  automation_start_position TEXT,
  automation_end_position TEXT,
  observed_arrangement_position TEXT,
  observed_arrangement_beats REAL,
  changed_at_ms INTEGER NOT NULL,
  source_event_id INTEGER,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_parameter_changes_session ON parameter_changes(session_id);
CREATE INDEX IF NOT EXISTS idx_parameter_changes_changed_at ON parameter_changes(changed_at_ms);
CREATE TABLE IF NOT EXISTS creative_moments (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  title TEXT NOT NULL,
  type TEXT NOT NULL,
  timeline_start_ms INTEGER,
  timeline_end_ms INTEGER,
  note TEXT,
  tags TEXT,
  confidence TEXT NOT NULL DEFAULT 'rough',
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_creative_moments_session ON creative_moments(session_id);
CREATE TABLE IF NOT EXISTS creative_moment_targets (
  moment_id TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  PRIMARY KEY (moment_id, target_type, target_id),
  FOREIGN KEY(moment_id) REFERENCES creative_moments(id)
);
CREATE TABLE IF NOT EXISTS als_identity_links (
  session_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  live_ptr TEXT NOT NULL,
  als_key TEXT NOT NULL,
  linked_at_ms INTEGER NOT NULL,
  PRIMARY KEY(session_id, kind, live_ptr),
  FOREIGN KEY(session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS session_change_counts (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  change_count INTEGER NOT NULL,
  computed_at_ms INTEGER NOT NULL,
  FOREIGN KEY(session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
)SQL";

// The table has no primary key and no foreign keys, so one run may hold several rows for the same
// project_index, and rows stay when the project or target they name is deleted. The index serves
// reading one run in project order.
constexpr std::string_view kOrganizeHistory = R"SQL(
CREATE TABLE IF NOT EXISTS organize_history (
  run_id TEXT NOT NULL,
  project_index INTEGER NOT NULL,
  kind TEXT NOT NULL,
  target_id TEXT,
  old_project_id TEXT,
  old_path TEXT,
  old_project_path TEXT,
  new_path TEXT
);
CREATE INDEX IF NOT EXISTS idx_organize_history_run ON organize_history(run_id, project_index);
)SQL";

// producer_notes.project_id is a plain column without a foreign key, so deleting a project neither
// removes the note nor clears the id; a reader must expect ids that match no project.
// library_facts holds one value per key.
constexpr std::string_view kNotesAndFacts = R"SQL(
CREATE TABLE IF NOT EXISTS producer_notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  project_id TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS library_facts (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)SQL";

// Kept out of kMainBatch because a sessions table from an older library may lack project_id until
// migrate_session_columns has added it. In the main batch the index would fail on such a file and
// stop the whole start.
constexpr std::string_view kSessionsProjectIndex =
    "CREATE INDEX IF NOT EXISTS idx_sessions_project ON sessions(project_id);";

// The second index names action_id and action_cause, so this batch can run only after
// kActionColumns has been added to events. The CHECK limits action_rule_state to a single row,
// which is why the version is stored by replacing the row with id 1.
constexpr std::string_view kActionBatch = R"SQL(
CREATE INDEX IF NOT EXISTS idx_events_session_time ON events(session_id, timestamp_ms);
CREATE INDEX IF NOT EXISTS idx_events_session_actions ON events(session_id, event_type, action_id, action_cause);
CREATE TABLE IF NOT EXISTS action_rule_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  rule_version INTEGER NOT NULL
);
)SQL";

// Deleting a project removes its tracks, their bounces and their comments through the cascades,
// but SQLite enforces this only on connections that have foreign_keys switched on. final_bounce_id
// and als_id carry no foreign key, so they can outlive what they point to.
constexpr std::string_view kOrganizerBatch = R"SQL(
CREATE TABLE IF NOT EXISTS organizer_projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  artist TEXT NOT NULL DEFAULT '',
  release_date TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  release_type TEXT NOT NULL DEFAULT 'album',
  cover_path TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS organizer_tracks (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  comment TEXT NOT NULL DEFAULT '',
  include_in_export INTEGER NOT NULL DEFAULT 1,
  als_id TEXT,
  als_path TEXT,
  als_name TEXT,
  final_bounce_id TEXT,
  FOREIGN KEY(project_id) REFERENCES organizer_projects(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_organizer_tracks_project ON organizer_tracks(project_id);
CREATE TABLE IF NOT EXISTS organizer_bounces (
  id TEXT PRIMARY KEY,
  track_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  file_name TEXT NOT NULL DEFAULT '',
  source_path TEXT,
  file_size_bytes INTEGER NOT NULL DEFAULT 0,
  duration_sec REAL NOT NULL DEFAULT 0,
  sample_rate INTEGER NOT NULL DEFAULT 0,
  channel_count INTEGER NOT NULL DEFAULT 0,
  integrated_lufs REAL,
  dynamic_range_lu REAL,
  max_momentary_lufs REAL,
  max_momentary_time_sec REAL,
  max_short_term_lufs REAL,
  max_short_term_time_sec REAL,
  peak_db REAL NOT NULL DEFAULT 0,
  sample_peak_db REAL,
  clipped_sample_count INTEGER,
  dc_offset_db REAL,
  stereo_correlation REAL,
  stereo_balance_db REAL,
  bit_depth INTEGER,
  leading_silence_sec REAL,
  trailing_silence_sec REAL,
  peak_kind TEXT,
  analysis_version INTEGER,
  volume REAL NOT NULL DEFAULT 1,
  peaks TEXT,
  waveform_path TEXT,
  waveform_points INTEGER,
  waveform_cache_version INTEGER,
  added_at_ms INTEGER NOT NULL,
  FOREIGN KEY(track_id) REFERENCES organizer_tracks(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_organizer_bounces_track ON organizer_bounces(track_id);
CREATE TABLE IF NOT EXISTS organizer_comments (
  id TEXT PRIMARY KEY,
  bounce_id TEXT NOT NULL,
  time_sec REAL NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '',
  created_at_ms INTEGER NOT NULL,
  FOREIGN KEY(bounce_id) REFERENCES organizer_bounces(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_organizer_comments_bounce ON organizer_comments(bounce_id);
)SQL";

// project_id is the primary key, so an organizer project has at most one share link and publishing
// again has to update or replace that row. The row goes with its project where foreign keys are
// enforced.
constexpr std::string_view kShareLinks = R"SQL(
CREATE TABLE IF NOT EXISTS share_links (
  project_id TEXT PRIMARY KEY,
  share_id TEXT NOT NULL,
  url TEXT NOT NULL,
  version INTEGER,
  published_at_ms INTEGER,
  fingerprint TEXT,
  FOREIGN KEY(project_id) REFERENCES organizer_projects(id) ON DELETE CASCADE
);
)SQL";

// A table made by kMainBatch already has the first six, so it gains just als_path and take_origin.
// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, and that default is
// what existing rows then read: 'recorded'. A project_id added from here is plain TEXT, without
// the foreign key it has in the main batch.
const std::vector<ColumnSpec> kSessionColumns = {
    {"project_id", "TEXT"},   {"capture_name", "TEXT"}, {"capture_status", "TEXT"},
    {"project_name", "TEXT"}, {"project_path", "TEXT"}, {"display_name", "TEXT"},
    {"als_path", "TEXT"},     {"take_origin", "TEXT NOT NULL DEFAULT 'recorded'"}};

// Nullable and without a default, so rows that exist when the column is added read NULL until
// something writes it.
const std::vector<ColumnSpec> kProjectColumns = {{"ableton_shown_path", "TEXT"}};

// kMainBatch creates all of these, so the list matters just for events tables from older
// libraries. value_unreadable is left out on purpose: migrate_event_columns adds it itself,
// because its back-fill must run exactly when the column is new.
const std::vector<ColumnSpec> kEventColumns = {
    {"track_name", "TEXT"},
    {"track_id", "TEXT"},
    {"device_id", "TEXT"},
    {"track_type", "TEXT"},
    {"device_name", "TEXT"},
    {"device_chain", "TEXT"},
    {"parameter_name", "TEXT"},
    {"parameter_value", "REAL"},
    {"previous_parameter_value", "REAL"},
    {"parameter_value_percent", "REAL"},
    {"previous_parameter_value_percent", "REAL"},
    {"parameter_display_value", "TEXT"},
    {"previous_parameter_display_value", "TEXT"},
    {"parameter_is_quantized", "INTEGER"},
    {"clip_name", "TEXT"},
    {"sample_name", "TEXT"},
    {"file_path", "TEXT"},
    {"bpm", "REAL"},
    {"playing", "INTEGER"}};

// Separate from kEventColumns because a later step adds them, after value_unreadable. Merging the
// lists would put them ahead of that column in new files and so change the column order between
// libraries.
const std::vector<ColumnSpec> kActionColumns = {{"action_id", "INTEGER"}, {"action_cause", "TEXT"}};

// The main batch lacks just als_track_id and als_device_id; the others serve older tables. Rows
// written before event_type existed read as 'parameter_changed' through its default.
const std::vector<ColumnSpec> kParameterChangeColumns = {
    {"before_value_percent", "REAL"},
    {"after_value_percent", "REAL"},
    {"before_display_value", "TEXT"},
    {"after_display_value", "TEXT"},
    {"is_quantized", "INTEGER"},
    {"track_id", "TEXT"},
    {"device_id", "TEXT"},
    {"event_type", "TEXT NOT NULL DEFAULT 'parameter_changed'"},
    {"automation_start_ms", "INTEGER"},
    {"automation_start_position", "TEXT"},
    {"automation_end_position", "TEXT"},
    {"observed_arrangement_position", "TEXT"},
    {"observed_arrangement_beats", "REAL"},
    {"als_track_id", "TEXT"},
    {"als_device_id", "TEXT"}};

// Older rows have no record of the starting state, so the defaults make them read as initially
// enabled with 0 host parameters. als_id is the one column here that the main batch does not
// create.
const std::vector<ColumnSpec> kDeviceColumns = {{"class_name", "TEXT"},
                                                {"initial_enabled", "INTEGER NOT NULL DEFAULT 1"},
                                                {"host_parameter_count", "INTEGER NOT NULL DEFAULT 0"},
                                                {"rack_json", "TEXT"},
                                                {"als_id", "TEXT"}};

const std::vector<ColumnSpec> kTrackColumns = {{"als_id", "TEXT"}};

// All of these are in the main batch too and are nullable, so in an upgraded table NULL means the
// value was not recorded.
const std::vector<ColumnSpec> kParameterColumns = {
    {"display_value", "TEXT"},   {"initial_value", "REAL"},    {"initial_display_value", "TEXT"},
    {"default_value", "REAL"},   {"is_quantized", "INTEGER"},  {"value_items", "TEXT"},
    {"automation_state", "INTEGER"}, {"parameter_state", "INTEGER"}, {"is_enabled", "INTEGER"}};

// One set of columns for one table. The same table may appear in several groups, and the order of
// the groups is kept when they are applied.
struct OrganizerGroup {
  std::string_view table;
  std::vector<ColumnSpec> columns;
};

// ADD COLUMN appends, so the order of the groups decides the column order: organizer_bounces gets
// source_bounce_id and owns_audio_file before file_modified_ms. Add new columns in a group at the
// end; placed in the middle, they would sit elsewhere in a new file than in one already upgraded.
const std::vector<OrganizerGroup> kOrganizerGroups = {
    {"organizer_bounces",
     {{"max_momentary_lufs", "REAL"},
      {"max_momentary_time_sec", "REAL"},
      {"max_short_term_lufs", "REAL"},
      {"max_short_term_time_sec", "REAL"},
      {"sample_peak_db", "REAL"},
      {"clipped_sample_count", "INTEGER"},
      {"dc_offset_db", "REAL"},
      {"stereo_correlation", "REAL"},
      {"stereo_balance_db", "REAL"},
      {"bit_depth", "INTEGER"},
      {"leading_silence_sec", "REAL"},
      {"trailing_silence_sec", "REAL"}}},
    {"organizer_tracks", {{"include_in_export", "INTEGER NOT NULL DEFAULT 1"}}},
    {"organizer_projects",
     {{"origin", "TEXT NOT NULL DEFAULT 'native'"},
      {"source_producer", "TEXT"},
      {"share_id", "TEXT"},
      {"origin_manifest_json", "TEXT"}}},
    {"organizer_tracks", {{"source_track_id", "TEXT"}}},
    {"organizer_bounces", {{"source_bounce_id", "TEXT"}, {"owns_audio_file", "INTEGER NOT NULL DEFAULT 0"}}},
    {"organizer_projects", {{"share_show_time", "INTEGER NOT NULL DEFAULT 0"}}},
    {"organizer_tracks", {{"share_alternate_bounce_id", "TEXT"}}},
    {"organizer_bounces", {{"file_modified_ms", "INTEGER"}}},
};

// The comparison is case-sensitive, though SQLite ignores case in column names, so a ColumnSpec
// must spell its name just as the table does. Otherwise the column looks missing and the ALTER
// fails as a duplicate.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs `body` in one transaction, so that an ALTER and the back-fill that
// depends on it land together or not at all: a start interrupted between the
// two would otherwise leave the column present and the back-fill never run.
template <class F>
std::expected<void, std::string> in_transaction(Connection& conn, F body) {
  // Immediate takes the write lock at the start, so no other connection can change the table
  // between reading its columns and altering it. When body fails, the return comes before the
  // commit.
  auto tx = Transaction::begin(conn, TxMode::Immediate);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = body(); !r) return r;
  return tx->commit();
}

// Adds the session columns and, the first time als_path appears, fills it from project_path. Both
// happen in one transaction, since the presence of als_path is the only sign that the back-fill
// has been done.
std::expected<void, std::string> migrate_session_columns(Connection& conn) {
  return in_transaction(conn, [&]() -> std::expected<void, std::string> {
    // The columns must be read before any are added; read afterwards, als_path would be there in
    // every case and the back-fill would be skipped.
    auto before = table_columns(conn, "sessions");
    if (!before) return std::unexpected(before.error());
    if (auto r = add_missing_columns(conn, "sessions", kSessionColumns); !r) return r;
    // als_path was there before this start, so the back-fill is not repeated. Running it again
    // would also fill takes stored without a set path since then.
    if (contains(*before, "als_path")) return {};
    // SQLite's LIKE ignores ASCII case, so "Song.ALS" is copied as well. A project_path that names
    // a folder does not match, and als_path stays NULL.
    return conn.exec(
        "UPDATE sessions SET als_path = project_path WHERE als_path IS NULL AND project_path IS NOT NULL "
        "AND project_path LIKE '%.als';");
  });
}

// One take without a project, copied out of the result so that the query is finished before the
// first row is changed. The three text fields are kept as stored and cleaned later.
struct LegacySession {
  std::string id;
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> display_name;
  int64_t started_at_ms = 0;
  int64_t created_at_ms = 0;
};

// The id of the newest non-archived project with exactly this Ableton path.
std::expected<std::optional<std::string>, std::string> find_project_by_path(Connection& conn, std::string_view path) {
  // The comparison is on the raw text and not on path_key, so "C:\A" and "C:/a" count as different
  // projects here. When several projects share the path, the one updated last wins.
  auto st = conn.prepare(
      "SELECT id FROM projects WHERE ableton_path = ?1 AND archived_at_ms IS NULL ORDER BY updated_at_ms DESC "
      "LIMIT 1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, path);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(st->text(0));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> table_columns(Connection& conn, std::string_view table) {
  // The table name is always one of this file's constants.
  auto st = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> names;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    names.push_back(st->text(1));
  }
  return names;
}

// Adds the listed columns the table lacks, in list order. It opens no transaction, so unless the
// caller has one, a failure partway keeps the columns added so far and the next start adds the
// rest. The existing names are read once, so a name listed twice would fail on its second ALTER.
std::expected<void, std::string> add_missing_columns(Connection& conn, std::string_view table,
                                                     const std::vector<ColumnSpec>& columns) {
  auto existing = table_columns(conn, table);
  if (!existing) return std::unexpected(existing.error());
  for (const auto& column : columns) {
    if (contains(*existing, column.name)) continue;
    // For tracks this builds "ALTER TABLE tracks ADD COLUMN als_id TEXT;". Identifiers cannot be
    // bound as parameters, so table, name and declaration must come from constants.
    const std::string sql = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column.name) + " " +
                            std::string(column.declaration) + ";";
    if (auto r = conn.exec(sql); !r) return r;
  }
  return {};
}

// Adds the event columns and then value_unreadable, which is flagged from the stored payloads in
// the same transaction. A library where the column is already present skips the scan over all
// events.
std::expected<void, std::string> migrate_event_columns(Connection& conn) {
  auto done = in_transaction(conn, [&]() -> std::expected<void, std::string> {
    auto before = table_columns(conn, "events");
    if (!before) return std::unexpected(before.error());
    if (auto r = add_missing_columns(conn, "events", kEventColumns); !r) return r;
    if (contains(*before, "value_unreadable")) return {};
    if (auto r = conn.exec("ALTER TABLE events ADD COLUMN value_unreadable INTEGER NOT NULL DEFAULT 0;"); !r) return r;
    // The marker is searched for as text anywhere in the payload, without parsing the JSON. An
    // event with a NULL payload does not match and keeps the default 0.
    return conn.exec(std::string("UPDATE events SET value_unreadable = 1 WHERE ") + "payload LIKE '%" +
                     std::string(kUnreadablePayloadMarker) + "%'" + ";");
  });
  if (!done) return done;
  // Names value_unreadable, so it has to follow the transaction above. It is outside the early
  // return, so a start that stopped just before it creates the index next time.
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_events_session_counts ON events(session_id, event_type, value_unreadable);");
}

// Adds the action columns and relabels the stored events when they were labelled under another
// rule version. The new version is written last, so a run that stops partway finds the old version
// next time and starts the relabelling again.
std::expected<void, std::string> migrate_action_columns(Connection& conn) {
  if (auto r = add_missing_columns(conn, "events", kActionColumns); !r) return r;
  if (auto r = conn.exec(kActionBatch); !r) return r;

  auto version = read_action_rule_version(conn);
  if (!version) return std::unexpected(version.error());
  // A library with no stored version counts as out of date. Any difference triggers the work, a
  // higher stored number included, so changed rules reach old events only when ACTION_RULE_VERSION
  // changes too.
  if (*version && **version == ACTION_RULE_VERSION) return {};

  if (auto r = relabel_all_actions(conn); !r) return r;
  // Must come before the version is stored: if the run stopped between the two in the other order,
  // the next start would return early and the old counts would stay.
  if (auto r = clear_change_counts(conn); !r) return std::unexpected(r.error());
  auto store = conn.prepare("INSERT OR REPLACE INTO action_rule_state (id, rule_version) VALUES (1, ?1)");
  if (!store) return std::unexpected(store.error());
  store->bind(1, ACTION_RULE_VERSION);
  return store->run();
}

// Like the four functions below, it adds columns and back-fills nothing, so it needs no
// transaction of its own: a start that stops partway adds the remaining columns next time.
std::expected<void, std::string> migrate_project_columns(Connection& conn) {
  return add_missing_columns(conn, "projects", kProjectColumns);
}

std::expected<void, std::string> migrate_parameter_change_columns(Connection& conn) {
  return add_missing_columns(conn, "parameter_changes", kParameterChangeColumns);
}
std::expected<void, std::string> migrate_device_columns(Connection& conn) {
  return add_missing_columns(conn, "devices", kDeviceColumns);
}
std::expected<void, std::string> migrate_track_columns(Connection& conn) {
  return add_missing_columns(conn, "tracks", kTrackColumns);
}
std::expected<void, std::string> migrate_parameter_columns(Connection& conn) {
  return add_missing_columns(conn, "parameters", kParameterColumns);
}

// Gives each named take without a project one: first a project with the same path, then one with
// the same name, else a new one. Going from the oldest take on, a project made for one take is
// found by later takes with the same path. One transaction per take keeps the write lock short,
// and takes already filed stay filed if a later one fails.
std::expected<void, std::string> backfill_session_projects(Connection& conn, const Clock& clock) {
  auto select = conn.prepare(
      "SELECT id, project_name, project_path, display_name, started_at_ms, created_at_ms FROM sessions "
      "WHERE project_id IS NULL AND ((project_name IS NOT NULL AND TRIM(project_name) != '') "
      "OR (project_path IS NOT NULL AND TRIM(project_path) != '') "
      "OR (display_name IS NOT NULL AND TRIM(display_name) != '')) ORDER BY started_at_ms ASC");
  if (!select) return std::unexpected(select.error());
  std::vector<LegacySession> rows;
  while (true) {
    auto more = select->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // These three columns are used without a fallback, and SQLite would silently convert a wrong
    // class, for example text to 0. One bad row ends the step before any take is filed.
    if (select->column_type(0) != SQLITE_TEXT || select->column_type(4) != SQLITE_INTEGER ||
        select->column_type(5) != SQLITE_INTEGER)
      return std::unexpected(std::string("Invalid column type in a legacy session row"));
    rows.push_back({select->text(0), select->opt_text(1), select->opt_text(2), select->opt_text(3),
                    select->int64(4), select->int64(5)});
  }

  for (const auto& row : rows) {
    // Each take is filed in a transaction of its own, after checking that no
    // other process filed it since the candidates were read.
    auto tx = Transaction::begin(conn, TxMode::Immediate);
    if (!tx) return std::unexpected(tx.error());
    auto still = conn.prepare("SELECT 1 FROM sessions WHERE id = ?1 AND project_id IS NULL");
    if (!still) return std::unexpected(still.error());
    still->bind(1, row.id);
    auto unfiled = still->step();
    if (!unfiled) return std::unexpected(unfiled.error());
    // Nothing has been written in this transaction yet, so it can be left without a commit.
    if (!*unfiled) continue;

    // The query lets "0" through, but clean_text drops it. A take whose only text is "0" therefore
    // has neither path nor name to search by and gets a new project called "Untitled Ableton Set".
    const auto name = clean_text(row.project_name);
    const auto path = clean_text(row.project_path);
    const auto display = clean_text(row.display_name);

    std::optional<std::string> project;
    // The path is tried first. When no project has it, the take can still join one with the same
    // name, and that project then keeps the path it already had.
    if (path) {
      auto found = find_project_by_path(conn, *path);
      if (!found) return std::unexpected(found.error());
      project = *found;
    }
    if (!project) {
      // The lookup prefers the project name, while a new project's shown name further down prefers
      // the display name. With name "Song" and display "Take A", "Song" is searched for, and a
      // project made for want of a match is shown as "Take A".
      const auto& key = name ? name : display;
      if (key) {
        auto found = find_project_by_name(conn, *key);
        if (!found) return std::unexpected(found.error());
        project = *found;
      }
    }

    if (project) {
      // COALESCE fills in a name or path only where the project has none, so an old take cannot
      // overwrite them. MAX keeps the time from going backwards: a project updated at 500 stays at
      // 500 for a take created at 300.
      auto update = conn.prepare(
          "UPDATE projects SET ableton_name = COALESCE(ableton_name, ?1), ableton_path = COALESCE(ableton_path, "
          "?2), updated_at_ms = MAX(updated_at_ms, ?3) WHERE id = ?4");
      if (!update) return std::unexpected(update.error());
      update->bind(1, name).bind(2, path).bind(3, row.created_at_ms).bind(4, *project);
      if (auto r = update->run(); !r) return r;
    } else {
      // Built from the take alone, so the same take gives the same id each time: take "s1" started
      // at 1000 gives "project-1000-s1". If that row already exists, INSERT OR IGNORE leaves it as
      // it is and the take is filed under it.
      const std::string id = "project-" + std::to_string(row.started_at_ms) + "-" + row.id;
      const std::string display_name = detected_project_name(display ? display : name, path);
      int64_t t = row.created_at_ms;
      // A creation time of 0 or below is no usable time, so the clock stands in for it; a clock
      // that fails ends the step.
      if (t <= 0) {
        auto now = now_ms(clock);
        if (!now) return std::unexpected(now.error());
        t = *now;
      }
      auto insert = conn.prepare(
          "INSERT OR IGNORE INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, "
          "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)");
      if (!insert) return std::unexpected(insert.error());
      insert->bind(1, id).bind(2, display_name).bind(3, name).bind(4, path).bind(5, t).bind(6, t);
      if (auto r = insert->run(); !r) return r;
      project = id;
    }

    // In the same transaction as the project row, so a failure here does not leave behind a new
    // project without the take it was made for.
    auto file = conn.prepare("UPDATE sessions SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL");
    if (!file) return std::unexpected(file.error());
    file->bind(1, *project).bind(2, row.id);
    if (auto r = file->run(); !r) return r;
    if (auto r = tx->commit(); !r) return r;
  }
  return {};
}

// Creates the organizer tables before their column groups, since an ALTER needs its table. The
// parts share no transaction, but each skips what is already there, so a later start completes an
// interrupted one.
std::expected<void, std::string> init_organizer_schema(Connection& conn) {
  if (auto r = conn.exec(kOrganizerBatch); !r) return r;
  for (const auto& group : kOrganizerGroups) {
    if (auto r = add_missing_columns(conn, group.table, group.columns); !r) return r;
  }
  return conn.exec(kShareLinks);
}

// A library that holds no schema object yet gets the statements the build
// kept (fresh_schema.h) in one transaction; the write lock is taken first and
// the library looked at again under it, so of two processes making the same
// new library one makes it and the other finds it made.
std::expected<void, std::string> apply_fresh_schema(Connection& conn) {
  const auto& statements = fresh_schema();
  // With no kept statements the library is left empty, and the ordinary steps in init_schema build
  // it instead.
  if (statements.empty()) return {};
  auto is_empty = [&]() -> std::expected<bool, std::string> {
    // sqlite_master lists tables, indexes, views and triggers, so a single row of any kind means
    // the library is not empty.
    auto st = conn.prepare("SELECT 1 FROM sqlite_master LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return !*row;
  };
  // This first look takes no write lock, so opening an existing library does not have to wait for
  // another writer here.
  auto empty = is_empty();
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) return {};
  // SQLite cannot switch to WAL inside a transaction, so this has to come before the begin.
  if (auto r = conn.exec("PRAGMA journal_mode = WAL;"); !r) return r;
  auto tx = Transaction::begin(conn, TxMode::Immediate);
  if (!tx) return std::unexpected(tx.error());
  empty = is_empty();
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) return {};
  // A failing statement returns before the commit, so the library does not keep half a schema that
  // the next start would take for an existing one.
  for (const auto& statement : statements) {
    if (auto r = conn.exec(statement); !r) return r;
  }
  return tx->commit();
}

std::expected<void, std::string> init_schema(const std::filesystem::path& database_path, const Clock& clock) {
  auto opened = open_schema_connection(database_path);
  if (!opened) return std::unexpected(opened.error());
  // conn refers into opened, and every step captures it by reference, so opened has to live until
  // the last step has run.
  Connection& conn = *opened;
  // The steps below run even after this has filled the file. The main batch also sets foreign_keys
  // and synchronous, which hold for this connection only and are not stored in the file.
  if (auto r = apply_fresh_schema(conn); !r) return r;

  using Step = std::function<std::expected<void, std::string>()>;
  // The main batch comes first because the others alter or index its tables. Session columns
  // precede the project index and the back-fill that read them, and event columns precede the
  // action columns to keep the column order. Path resolution comes last, when the columns are in
  // place and the takes have been filed. Put a new step after those whose tables or columns it
  // uses.
  const Step steps[] = {
      [&] { return conn.exec(kMainBatch); },
      [&] { return migrate_session_columns(conn); },
      [&] { return conn.exec(kOrganizeHistory); },
      [&] { return conn.exec(kNotesAndFacts); },
      [&] { return conn.exec(kSessionsProjectIndex); },
      [&] { return migrate_event_columns(conn); },
      [&] { return migrate_action_columns(conn); },
      [&] { return migrate_parameter_change_columns(conn); },
      [&] { return migrate_device_columns(conn); },
      [&] { return migrate_track_columns(conn); },
      [&] { return migrate_parameter_columns(conn); },
      [&] { return migrate_project_columns(conn); },
      [&] { return backfill_session_projects(conn, clock); },
      [&] { return init_organizer_schema(conn); },
      [&] { return resolve_library_paths(conn); },
  };
  for (const auto& step : steps) {
    // Stops at the first failure, since a later step may name a column that the failed one should
    // have added.
    if (auto r = step(); !r) return r;
  }
  return {};
}

}  // namespace tarrow
