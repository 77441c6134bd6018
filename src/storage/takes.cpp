/*
 * Creates, finds, resumes, ends, relinks and deletes takes, which are rows of the sessions table.
 * A row with no ended_at_ms is open; rows found by a folder scan carry the origin 'scanned' and
 * become 'recorded' once they are resumed. The functions taking a Storage open their own
 * connection, while the helpers taking a Connection work on their caller's. Starting and resuming
 * both end in open_status, which builds the SessionStatus handed back, and ending goes through
 * end_session, which picks between deleting an empty take and finishing it. Paths are matched both
 * as stored and through the SQL function machine_path, so these queries need a connection from
 * open_connection.
 */
#include "storage/takes.h"

#include "base/json_read.h"
#include "base/text.h"
#include "platform/live_paths.h"
#include "storage/event_batch.h"
#include "storage/project_paths.h"
#include "storage/sql_util.h"

#include <array>
#include <unordered_set>

namespace tarrow {
namespace {

// Both probes are handed to free_id_ms, which looks for a millisecond whose id is not taken. The
// second one is a range test: '.' directly follows '-' in ASCII, so the prefix "take-5000-" covers
// ids from "take-5000-" up to but not including "take-5000.", which takes in "take-5000-0" and
// "take-5000-17" but not "take-50001-0".
constexpr std::string_view kSessionExists = "SELECT 1 FROM sessions WHERE id = ?1";
// Any scanned-take id that starts with the bound prefix "take-<ms>-".
constexpr std::string_view kScanPrefixExists =
    "SELECT 1 FROM sessions WHERE id >= ?1 AND id < substr(?1, 1, length(?1) - 1) || '.'";

// The status of a running take: active, with a start and no end.
SessionStatus open_status(std::string id, int64_t started_at_ms) {
  return SessionStatus{true, std::move(id), static_cast<uint64_t>(started_at_ms), std::nullopt};
}

// The prefix must stay equal to the "session-" passed to free_id_ms, or the probe would check
// other ids than the ones inserted.
std::string session_id_for(int64_t ms) { return "session-" + std::to_string(ms); }

// Inserts an open recorded take at the first free millisecond from `now`.
std::expected<SessionStatus, std::string> insert_new_take(Connection& conn, int64_t now,
                                                          const std::optional<std::string>& project_id,
                                                          const std::optional<std::string>& name,
                                                          const std::optional<std::string>& path,
                                                          std::string_view failure) {
  // The free millisecond becomes both the id and started_at_ms, while created_at_ms keeps the real
  // `now`. If session-1000 exists and now is 1000, the take becomes session-1001 with start 1001
  // and creation time 1000.
  auto ms = free_id_ms(conn, kSessionExists, "session-", now);
  if (!ms) return std::unexpected(std::string(failure) + ms.error());
  auto st = conn.prepare(
      "INSERT INTO sessions (id, project_id, capture_name, capture_status, project_path, als_path, take_origin, "
      "started_at_ms, ended_at_ms, created_at_ms) VALUES (?1, ?2, ?3, 'active', ?4, ?4, 'recorded', ?5, NULL, ?6)");
  if (!st) return std::unexpected(std::string(failure) + st.error());
  // The one path at ?4 fills both project_path and als_path; a missing project, name or path is
  // stored as NULL.
  st->bind(1, session_id_for(*ms)).bind(2, project_id).bind(3, name).bind(4, path).bind(5, *ms).bind(6, now);
  if (auto r = st->run(); !r) return std::unexpected(std::string(failure) + r.error());
  return open_status(session_id_for(*ms), *ms);
}

// The take a reported path and project belong to: id, start and origin.
struct TakeRow {
  std::string id;
  int64_t started_at_ms = 0;
  std::string origin;
};

// The first row of `sql`, which selects id, started_at_ms and take_origin;
// `params` bind to ?1, ?2, … in order.
template <class... Params>
std::expected<std::optional<TakeRow>, std::string> first_take(Connection& conn, std::string_view sql,
                                                              const Params&... params) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  // SQLite numbers parameters from 1, hence the increment before each bind; the comma fold runs
  // left to right, so the argument order is the ?N order.
  int index = 0;
  (st->bind(++index, params), ...);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No match is a success with an empty optional, which lets callers tell it from a failed query.
  if (!*row) return std::optional<TakeRow>{};
  // A row without an origin counts as recorded, so resume_scanned_take keeps its start time.
  TakeRow t{st->text(0), st->int64(1), st->opt_text(2).value_or("recorded")};
  return std::optional<TakeRow>(std::move(t));
}

}  // namespace

// Takes the last real piece of the path and drops its final extension. Both separators split, so
// "C:\Sets\Beat.v2.als" gives "Beat.v2" and "/sets/beat/" gives "beat". A path with no usable
// piece, or one ending in "..", gives "Take".
std::string take_name_from_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (auto piece : split_any(path, "/\\")) {
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
  }
  if (pieces.empty() || pieces.back() == "..") return "Take";
  std::string_view last = pieces.back();
  const size_t dot = last.rfind('.');
  // A dot in first place belongs to the name: ".als" stays ".als" instead of becoming empty.
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  // File names on Linux can be any bytes, so one that is not valid UTF-8 is replaced rather than
  // stored as text.
  if (last.empty() || !is_valid_utf8(last)) return "Take";
  return std::string(last);
}

// Touches no database: the id is not checked against stored takes, and no row exists until the
// status is passed to insert_active_session.
SessionStatus unfiled_fresh_session(int64_t now_ms) { return open_status(session_id_for(now_ms), now_ms); }

// Picks a free id on its own connection, then lets insert_active_session write the row through a
// second one. The take gets no project, name or path.
std::expected<SessionStatus, std::string> start_fresh_session(const Storage& storage) {
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto ms = free_id_ms(*conn, kSessionExists, "session-", *now);
  if (!ms) return std::unexpected("Failed to save session start: " + ms.error());
  const SessionStatus status = open_status(session_id_for(*ms), *ms);
  if (auto r = insert_active_session(storage, status); !r) return std::unexpected(r.error());
  return status;
}

// A status without an id or a start is nothing to save and counts as success. OR IGNORE makes a
// repeated call for the same id harmless: the existing row stays as it is and no error is
// reported.
std::expected<void, std::string> insert_active_session(const Storage& storage, const SessionStatus& status) {
  if (!status.session_id || !status.started_at_ms) return {};
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto st = conn->prepare(
      "INSERT OR IGNORE INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms) "
      "VALUES (?1, 'active', ?2, NULL, ?3)");
  if (!st) return std::unexpected("Failed to save session start: " + st.error());
  st->bind(1, *status.session_id).bind(2, static_cast<int64_t>(*status.started_at_ms)).bind(3, *now);
  return with_prefix(st->run(), "Failed to save session start: ");
}

// Does nothing, successfully, when the status has no id or no end. An id with no row also
// succeeds, since the update then changes nothing; delete_session, by contrast, reports an unknown
// id.
std::expected<void, std::string> finish_session(const Storage& storage, const SessionStatus& status) {
  if (!status.session_id || !status.ended_at_ms) return {};
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("UPDATE sessions SET ended_at_ms = ?1, capture_status = 'complete' WHERE id = ?2");
  if (!st) return std::unexpected("Failed to save session stop: " + st.error());
  st->bind(1, static_cast<int64_t>(*status.ended_at_ms)).bind(2, *status.session_id);
  return with_prefix(st->run(), "Failed to save session stop: ");
}

std::expected<void, std::string> end_session(const Storage& storage, std::string_view session_id,
                                             std::optional<int64_t> started_at_ms, int64_t ended_at_ms) {
  // Only a successful check that says "empty" deletes the take. If the check itself fails, its
  // error is dropped and the take is finished instead, so a read problem does not cost a
  // recording.
  auto empty = session_is_empty(storage, session_id);
  if (empty && *empty) return delete_session(storage, session_id);
  SessionStatus status{false, std::string(session_id),
                       started_at_ms ? std::optional<uint64_t>(static_cast<uint64_t>(*started_at_ms)) : std::nullopt,
                       static_cast<uint64_t>(ended_at_ms)};
  return finish_session(storage, status);
}

namespace {

// One delete bound to the session id at ?1; the label goes into the error text to name the step
// that failed.
struct DeleteStep {
  std::string_view label;
  std::string_view sql;
};

// Order matters: moment targets are found through creative_moments, so deleting the moments first
// would leave that subquery with nothing to match and the targets behind. The sessions row itself
// goes last, in delete_session.
constexpr std::array<DeleteStep, 11> kDeleteSteps = {{
    {"moment targets",
     "DELETE FROM creative_moment_targets WHERE moment_id IN (SELECT id FROM creative_moments WHERE session_id = ?1)"},
    {"creative moments", "DELETE FROM creative_moments WHERE session_id = ?1"},
    {"parameter changes", "DELETE FROM parameter_changes WHERE session_id = ?1"},
    {"parameters", "DELETE FROM parameters WHERE session_id = ?1"},
    {"devices", "DELETE FROM devices WHERE session_id = ?1"},
    {"tracks", "DELETE FROM tracks WHERE session_id = ?1"},
    {"als identity links", "DELETE FROM als_identity_links WHERE session_id = ?1"},
    {"projection state", "DELETE FROM schema_projection_state WHERE session_id = ?1"},
    {"events", "DELETE FROM events WHERE session_id = ?1"},
    {"event curation", "DELETE FROM event_curation WHERE session_id = ?1"},
    {"session notes", "DELETE FROM session_notes WHERE session_id = ?1"},
}};

// A reflection can speak of several captures. Deleting one capture takes its
// id out of the reflection's list; only a reflection left with no capture at
// all goes, so the producer's words about the others stay.
std::expected<void, std::string> detach_reflections(Connection& conn, std::string_view session_id) {
  // Rows whose capture_ids is not valid JSON do not match and are left alone.
  auto select = conn.prepare(
      "SELECT id, capture_ids FROM report_reflections WHERE json_valid(capture_ids) AND EXISTS "
      "(SELECT 1 FROM json_each(report_reflections.capture_ids) WHERE value = ?1)");
  if (!select) return std::unexpected(select.error());
  select->bind(1, session_id);
  // The matches are collected before anything is written, so the query is not still stepping over
  // the table while its rows are updated or deleted.
  std::vector<std::pair<std::string, std::string>> hits;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    hits.emplace_back(select->text(0), select->text(1));
  }
  for (const auto& [id, ids_text] : hits) {
    auto ids = parse_json(ids_text);
    // json_each also walks objects, so a valid object holding this id can get here; only arrays
    // are edited.
    if (!ids || !ids->is_array()) continue;
    Json kept = Json::array();
    for (const auto& value : *ids) {
      // Drops every occurrence of the id and keeps the other entries in order, including any that
      // are not strings. Deleting "a" turns ["a","b","a"] into ["b"], while ["a"] becomes empty
      // and its reflection is deleted below.
      if (!(value.is_string() && value.get_ref<const std::string&>() == session_id)) kept.push_back(value);
    }
    // Both statements use ?1 for the reflection id; only the update has a ?2, so the list is bound
    // only when something was kept.
    auto st = kept.empty() ? conn.prepare("DELETE FROM report_reflections WHERE id = ?1")
                           : conn.prepare("UPDATE report_reflections SET capture_ids = ?2 WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    if (!kept.empty()) st->bind(2, json_compact(kept));
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

}  // namespace

// Removes the take and what hangs on it in one transaction. Every early return comes before the
// commit, so a failed step leaves the library as it was.
std::expected<void, std::string> delete_session(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Immediate: the reflection step reads before it writes (see event_batch).
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return std::unexpected("Failed to start session delete transaction: " + tx.error());
  for (const auto& step : kDeleteSteps) {
    auto st = conn->prepare(step.sql);
    if (!st) return std::unexpected("Failed to delete session " + std::string(step.label) + ": " + st.error());
    st->bind(1, session_id);
    if (auto r = st->run(); !r)
      return std::unexpected("Failed to delete session " + std::string(step.label) + ": " + r.error());
  }
  if (auto r = detach_reflections(*conn, session_id); !r)
    return std::unexpected("Failed to delete session report reflections: " + r.error());
  auto st = conn->prepare("DELETE FROM sessions WHERE id = ?1");
  if (!st) return std::unexpected("Failed to delete session: " + st.error());
  st->bind(1, session_id);
  if (auto r = st->run(); !r) return std::unexpected("Failed to delete session: " + r.error());
  // Must directly follow the sessions delete, because changes() counts the latest statement's
  // rows. An unknown id is thus an error, and returning before the commit also discards whatever
  // the earlier steps removed.
  if (conn->changes() == 0) return std::unexpected("Saved session not found: " + std::string(session_id));
  return with_prefix(tx->commit(), "Failed to commit session delete: ");
}

// Returns a single time, not a pair: the newest event's timestamp, or the start time when the take
// has no events. An empty optional means there is no such take.
std::expected<std::optional<int64_t>, std::string> read_session_time_span(const Storage& storage,
                                                                         std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto start = conn->prepare("SELECT started_at_ms FROM sessions WHERE id = ?1");
  if (!start) return std::unexpected("Failed to read session start time: " + start.error());
  start->bind(1, session_id);
  auto row = start->step();
  if (!row) return std::unexpected("Failed to read session start time: " + row.error());
  if (!*row) return std::optional<int64_t>{};
  const int64_t started = start->int64(0);
  auto last = conn->prepare("SELECT MAX(timestamp_ms) FROM events WHERE session_id = ?1");
  if (!last) return std::unexpected("Failed to read session last event time: " + last.error());
  last->bind(1, session_id);
  row = last->step();
  if (!row) return std::unexpected("Failed to read session last event time: " + row.error());
  // MAX over no rows still yields one row, holding NULL, so a take without events is seen here as
  // a NULL column and not as a missing row.
  return std::optional<int64_t>(last->opt_int64(0).value_or(started));
}

// Continues the newest open take if it was active recently; otherwise closes it and starts a fresh
// one. Older open takes are not looked at.
std::expected<SessionStatus, std::string> recover_active_session(const Storage& storage) {
  std::string id;
  int64_t started = 0;
  {
    auto conn = open_connection(storage);
    if (!conn) return std::unexpected(conn.error());
    auto st = conn->prepare(
        "SELECT id, started_at_ms FROM sessions WHERE ended_at_ms IS NULL ORDER BY started_at_ms DESC LIMIT 1");
    if (!st) return std::unexpected("Failed to query active session: " + st.error());
    auto row = st->step();
    if (!row) return std::unexpected("Failed to query active session: " + row.error());
    if (!*row) return start_fresh_session(storage);
    id = st->text(0);
    started = st->int64(1);
  }
  // The connection above is closed by now; each call from here on opens its own.
  auto span = read_session_time_span(storage, id);
  if (!span) return std::unexpected(span.error());
  // The start time stands in if the row was removed between the two reads.
  const int64_t last_activity = span->value_or(started);
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  // A clock set back behind the last event would give a negative age; clamped to 0, the take
  // counts as recent and is resumed.
  const int64_t age = std::max<int64_t>(0, *now - last_activity);
  if (age < kRecoverStaleMs) return open_status(id, started);
  // The end is the last activity, not the current time, so the idle gap is not counted as
  // recording. With the last event at 1000 and recovery at a much later now, the take ends at
  // 1000. A take that is empty is deleted here instead.
  if (auto r = end_session(storage, id, started, last_activity); !r) return std::unexpected(r.error());
  return start_fresh_session(storage);
}

// Does not look for an existing take of the same file, unlike resolve_open_file_take. A missing or
// blank path falls back to start_fresh_session, which stores neither path nor project.
std::expected<SessionStatus, std::string> create_fresh_take(const Storage& storage,
                                                            const std::optional<std::string>& project_id,
                                                            const std::optional<std::string>& als_path) {
  const auto path = clean_text(als_path);
  if (!path) return start_fresh_session(storage);
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return insert_new_take(*conn, *now, project_id, take_name_from_path(*path), *path,
                         "Failed to create fresh take for open file: ");
}

// Reopens a take of either origin. A scanned take's start came from the file's modification time,
// so it is replaced by `now`; a recorded one keeps its own. With start 500 and now 9000, a scanned
// take restarts at 9000 and a recorded one stays at 500. The origin becomes 'recorded', so a later
// resume no longer moves the start.
std::expected<SessionStatus, std::string> resume_scanned_take(Connection& conn, int64_t now,
                                                              std::string_view session_id, int64_t started_at_ms,
                                                              std::string_view take_origin) {
  const int64_t start = take_origin == "scanned" ? now : started_at_ms;
  auto st = conn.prepare(
      "UPDATE sessions SET take_origin = 'recorded', capture_status = 'active', ended_at_ms = NULL, "
      "started_at_ms = ?1 WHERE id = ?2");
  if (!st) return std::unexpected("Failed to resume take: " + st.error());
  st->bind(1, start).bind(2, session_id);
  if (auto r = st->run(); !r) return std::unexpected("Failed to resume take: " + r.error());
  return open_status(std::string(session_id), start);
}

// With a path, the newest take of that file in the project is resumed, or a new one is made; other
// open takes are not considered. Without a path the order is the project's newest open take, then
// its newest take of any state, then a new take with no name or path.
std::expected<SessionStatus, std::string> resolve_open_file_take(const Storage& storage,
                                                                 const std::optional<std::string>& project_id,
                                                                 const std::optional<std::string>& als_path) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());

  // The path is trimmed like every other stored set path, so a reported path
  // with a stray blank finds its take instead of making a duplicate; a take
  // stored with the drive path Live wrote is found by the path it maps to.
  if (const auto path = clean_text(als_path)) {
    // `project_id IS ?2` rather than `=` lets a NULL project match takes that have no project.
    auto found = first_take(*conn,
                            "SELECT id, started_at_ms, take_origin FROM sessions WHERE (als_path = ?1 OR "
                            "machine_path(als_path) = machine_path(?1)) AND project_id IS ?2 "
                            "ORDER BY started_at_ms DESC LIMIT 1",
                            *path, project_id);
    if (!found) return std::unexpected("Failed to find take for open file: " + found.error());
    if (*found) return resume_scanned_take(*conn, *now, (*found)->id, (*found)->started_at_ms, (*found)->origin);
    return insert_new_take(*conn, *now, project_id, take_name_from_path(*path), *path,
                           "Failed to create take for open file: ");
  }

  // Scanned takes do not show up here, because rescan_project_takes stores them with an end time.
  auto open = first_take(*conn,
                         "SELECT id, started_at_ms, take_origin FROM sessions WHERE ended_at_ms IS NULL AND "
                         "project_id IS ?1 ORDER BY started_at_ms DESC LIMIT 1",
                         project_id);
  if (!open) return std::unexpected("Failed to find active take: " + open.error());
  // Already open, so it is returned without a write.
  if (*open) return open_status((*open)->id, (*open)->started_at_ms);

  auto recent = first_take(*conn,
                           "SELECT id, started_at_ms, take_origin FROM sessions WHERE project_id IS ?1 "
                           "ORDER BY started_at_ms DESC LIMIT 1",
                           project_id);
  if (!recent) return std::unexpected("Failed to find recent take: " + recent.error());
  if (*recent) return resume_scanned_take(*conn, *now, (*recent)->id, (*recent)->started_at_ms, (*recent)->origin);

  return insert_new_take(*conn, *now, project_id, std::nullopt, std::nullopt, "Failed to create take: ");
}

// Binds a take that has no set yet to the path it was saved under. True means the path was
// written; false means nothing changed because the path is blank, the take already has one, or
// another take holds it. An unknown take is an error.
std::expected<bool, std::string> anchor_take(const Storage& storage, std::string_view session_id,
                                             std::string_view saved_path) {
  const auto path = clean_text(saved_path);
  if (!path) return false;
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto read = conn->prepare("SELECT als_path FROM sessions WHERE id = ?1");
  if (!read) return std::unexpected("Failed to read take for adoption: " + read.error());
  read->bind(1, session_id);
  auto row = read->step();
  if (!row) return std::unexpected("Failed to read take for adoption: " + row.error());
  if (!*row) return std::unexpected("Take not found: " + std::string(session_id));
  // An existing binding is not overwritten here; relink_take_to_set is the call that replaces one.
  if (!read->is_null(0)) return false;

  // Looks across all projects, whereas relink_take_to_set checks only the take's own project.
  auto others = conn->prepare(
      "SELECT COUNT(*) FROM sessions WHERE (als_path = ?1 OR machine_path(als_path) = machine_path(?1)) AND id <> ?2");
  if (!others) return std::unexpected("Failed to check for an existing take: " + others.error());
  others->bind(1, *path).bind(2, session_id);
  row = others->step();
  if (!row) return std::unexpected("Failed to check for an existing take: " + row.error());
  if (others->int64(0) > 0) return false;

  auto update = conn->prepare("UPDATE sessions SET als_path = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to anchor take: " + update.error());
  update->bind(1, *path).bind(2, session_id);
  if (auto r = update->run(); !r) return std::unexpected("Failed to anchor take: " + r.error());
  return true;
}

// Rebinds a take to another set file, replacing any path it had. A recorded take already on that
// file in the same project blocks the change; scanned ones are removed to make room. Only als_path
// changes, while the name and project_path stay.
std::expected<void, std::string> relink_take_to_set(const Storage& storage, std::string_view session_id,
                                                    std::string_view als_path) {
  const std::string path(trim_text(als_path));
  if (path.empty()) return std::unexpected(std::string("No file chosen to relink to."));
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // All or nothing: the checks, the absorption of a scanned take and the
  // rebinding run in one immediate transaction.
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return std::unexpected("Failed to relink take: " + tx.error());

  auto read = conn->prepare("SELECT project_id FROM sessions WHERE id = ?1");
  if (!read) return std::unexpected("Failed to read take: " + read.error());
  read->bind(1, session_id);
  auto row = read->step();
  if (!row) return std::unexpected("Failed to read take: " + row.error());
  if (!*row) return std::unexpected("Take not found: " + std::string(session_id));
  // May be NULL; the IS comparison below then matches other takes without a project.
  const auto project_id = read->opt_text(0);

  auto others = conn->prepare(
      "SELECT id, COALESCE(take_origin, 'recorded') FROM sessions WHERE id <> ?1 AND project_id IS ?2 AND "
      "(als_path = ?3 OR machine_path(als_path) = machine_path(?3))");
  if (!others) return std::unexpected("Failed to check relink target: " + others.error());
  others->bind(1, session_id).bind(2, project_id).bind(3, path);
  // All matches are read before the first delete, so one recorded take among them refuses the
  // relink before any scanned one is touched.
  std::vector<std::string> scanned;
  while (true) {
    auto more = others->step();
    if (!more) return std::unexpected("Failed to check relink target: " + more.error());
    if (!*more) break;
    if (others->text(1) != "scanned")
      return std::unexpected(std::string("That version already has a recorded take. Move or merge isn't supported yet."));
    scanned.push_back(others->text(0));
  }

  // This clears far less than kDeleteSteps, since rescan_project_takes writes nothing but the
  // sessions row for a scanned take.
  for (const auto& id : scanned) {
    auto clear = conn->prepare("DELETE FROM schema_projection_state WHERE session_id = ?1");
    if (!clear) return std::unexpected("Failed to clear projection state: " + clear.error());
    clear->bind(1, id);
    if (auto r = clear->run(); !r) return std::unexpected("Failed to clear projection state: " + r.error());
    auto absorb = conn->prepare("DELETE FROM sessions WHERE id = ?1");
    if (!absorb) return std::unexpected("Failed to absorb scanned take: " + absorb.error());
    absorb->bind(1, id);
    if (auto r = absorb->run(); !r) return std::unexpected("Failed to absorb scanned take: " + r.error());
  }

  auto update = conn->prepare("UPDATE sessions SET als_path = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to relink take: " + update.error());
  update->bind(1, path).bind(2, session_id);
  if (auto r = update->run(); !r) return std::unexpected("Failed to relink take: " + r.error());
  if (conn->changes() == 0) return std::unexpected("Take not found: " + std::string(session_id));
  return with_prefix(tx->commit(), "Failed to relink take: ");
}

// Adds a scanned take for each set in the folder that no take of the project is bound to, and
// returns how many were added. Rows are inserted one by one without a surrounding transaction, so
// after a failure the earlier ones remain, and the next rescan skips them by path.
std::expected<int64_t, std::string> rescan_project_takes(const Storage& storage, std::string_view project_id,
                                                         const std::vector<FolderSet>& sets) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto bound = conn->prepare("SELECT als_path FROM sessions WHERE project_id = ?1 AND als_path IS NOT NULL");
  if (!bound) return std::unexpected("Failed to prepare anchored-takes query: " + bound.error());
  bound->bind(1, project_id);
  // Holds paths in machine form. The sets' own paths are compared exactly as given, so callers
  // must pass them in that form or a known set is added again.
  std::unordered_set<std::string> paths;
  while (true) {
    auto row = bound->step();
    if (!row) return std::unexpected("Failed to read anchored takes: " + row.error());
    if (!*row) break;
    // The query excludes NULL, but SQLite columns can hold other types than declared, so a number
    // or blob is refused here instead of being read as a path.
    if (bound->column_type(0) != SQLITE_TEXT) return std::unexpected(std::string("Failed to collect take path: invalid column type"));
    // A take's set stored as Live wrote it is the same set as its Linux twin.
    paths.insert(machine_path_text(bound->text(0)));
  }
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  // One millisecond for the whole rescan, stepped past any earlier rescan's.
  auto ms = free_id_ms(*conn, kScanPrefixExists, "take-", *now, "-");
  if (!ms) return std::unexpected("Failed to add scanned take: " + ms.error());

  auto insert = conn->prepare(
      "INSERT INTO sessions (id, project_id, capture_name, capture_status, als_path, take_origin, started_at_ms, "
      "ended_at_ms, created_at_ms) VALUES (?1, ?2, ?3, 'scanned', ?4, 'scanned', ?5, ?5, ?6)");
  if (!insert) return std::unexpected("Failed to add scanned take: " + insert.error());
  int64_t added = 0;
  for (size_t n = 0; n < sets.size(); ++n) {
    const auto& set = sets[n];
    if (paths.contains(set.path)) continue;
    // A modification time of 0 is treated as unknown and replaced by the current time. The value
    // is bound as both start and end, so a scanned take is never taken for an open one.
    const int64_t when = set.modified_ms != 0 ? set.modified_ms : *now;
    // A statement that has run must be reset before it can be bound again; all six parameters are
    // then set anew for this row.
    insert->reset();
    // The suffix is the position in `sets`, not the number added, so skipped sets leave gaps: if
    // only the first and third are new, the ids end in -0 and -2. The free millisecond prefix
    // keeps them apart from other rescans.
    insert->bind(1, "take-" + std::to_string(*ms) + "-" + std::to_string(n))
        .bind(2, project_id)
        .bind(3, set.name)
        .bind(4, set.path)
        .bind(5, when)
        .bind(6, *now);
    if (auto r = insert->run(); !r) return std::unexpected("Failed to add scanned take: " + r.error());
    // Remembering the path makes a set listed twice produce only one take.
    paths.insert(set.path);
    ++added;
  }
  return added;
}

}  // namespace tarrow
