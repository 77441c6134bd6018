/*
 * Moves one organized project into the library and back again, keeping enough history in the
 * database to reverse the move. A move turns the planned sets into a lookup from old path key to
 * new path, picks the captures whose paths hit it, then weighs which old projects to archive; an
 * undo builds the opposite lookup from the recorded rows. Both run as a whole attempt with its own
 * connection and transaction, so an early return leaves the library unchanged and a busy attempt
 * can simply be repeated. Path comparisons go through key functions rather than raw text, and the
 * same keys must be used for storing and looking up. Errors travel as text, and the retry decision
 * reads that text.
 */
#include "organize/storage_organize.h"

#include "base/text.h"
#include "platform/folder_listing.h"
#include "platform/live_paths.h"
#include "sets/set_paths.h"
#include "storage/project_paths.h"
#include "storage/sql_util.h"

#include <algorithm>
#include <unordered_map>

namespace tarrow {
namespace {

constexpr std::string_view kProjectExists = "SELECT 1 FROM projects WHERE id = ?1";
// A null for ?2 or ?3 keeps the stored path, so a caller can change one path without knowing the
// other. The project id has no such fallback: a null ?1 really clears it.
constexpr std::string_view kMoveCapture =
    "UPDATE sessions SET project_id = ?1, als_path = COALESCE(?2, als_path), project_path = COALESCE(?3, "
    "project_path) WHERE id = ?4";

// The detail must stay word for word in the result, because library_was_busy searches the finished
// message for the database's own wording to decide on another try.
std::string failed(std::string_view what, const std::string& detail) { return std::string(what) + detail; }

using SetMap = std::unordered_map<std::string, std::string>;

// Returns a pointer into the map, or null when there is no path or no match. The pointer holds
// only while the map lives and the entry stays in it. The map's keys must have been made with
// history_path_key, as the lookup converts the path the same way.
const std::string* find_in(const SetMap& map, const std::optional<std::string>& path) {
  if (!path) return nullptr;
  auto it = map.find(history_path_key(*path));
  return it == map.end() ? nullptr : &it->second;
}

// Borrows everything: capture points into the vector of rows and the two targets into the SetMap,
// so both must outlive the moves. Either target may be null, which means that path stays as
// stored, but moving_captures adds no entry with both null.
struct CaptureMove {
  const CapturePathRow* capture = nullptr;
  const std::string* als_to = nullptr;
  const std::string* project_to = nullptr;
};

// Which captures move with the project: the one whose set moved, or,
// without a set path, the one whose project path names a moved set.
std::vector<CaptureMove> moving_captures(const std::vector<CapturePathRow>& captures, const SetMap& sets) {
  std::vector<CaptureMove> moves;
  for (const CapturePathRow& c : captures) {
    const std::string* als_to = find_in(sets, c.als_path);
    const std::string* project_to = find_in(sets, c.project_path);
    // A set path, when present, decides alone. With als_path "/a/B.als" not moved and project_path
    // "/a/A.als" moved, the capture stays; with no als_path, the same project_path makes it move.
    const bool moves_now = c.als_path ? als_to != nullptr : project_to != nullptr;
    if (moves_now) moves.push_back({&c, als_to, project_to});
  }
  return moves;
}

// The old projects that may have been left without a set: those of the
// moving captures first, then those whose location is a folder a set left.
std::vector<std::string> archive_candidates(const std::vector<CaptureMove>& moves,
                                            const std::vector<ProjectPathRow>& others,
                                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> candidates;
  // Keeps the order of first sight and drops repeats, so two captures from one project lead to a
  // single archive check and at most one "archived" row.
  auto add = [&](const std::string& id) {
    if (std::find(candidates.begin(), candidates.end(), id) == candidates.end()) candidates.push_back(id);
  };
  for (const CaptureMove& m : moves) {
    if (m.capture->project_id) add(*m.capture->project_id);
  }
  std::vector<std::string> folder_keys;
  for (const auto& [from, to] : pairs) {
    if (auto folder = parent_dir(from)) {
      // A folder that yields no key is left out rather than stored as an empty one, so it can't
      // match a project whose location has no key either.
      if (auto key = path_key(*folder)) folder_keys.push_back(*key);
    }
  }
  for (const ProjectPathRow& p : others) {
    const auto key = path_key(p.ableton_path);
    if (key && std::find(folder_keys.begin(), folder_keys.end(), *key) != folder_keys.end()) add(p.id);
  }
  return candidates;
}

struct ProjectSource {
  std::optional<std::string> ableton_path;
  std::optional<int64_t> archived_at_ms;
};

// The result has two layers: an error means the query failed, while a value holding an empty
// optional means no project has this id. Callers have to test both before reading the fields.
std::expected<std::optional<ProjectSource>, std::string> read_project_source(Connection& conn, std::string_view id) {
  auto st = conn.prepare("SELECT ableton_path, archived_at_ms FROM projects WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ProjectSource>();
  return std::optional<ProjectSource>(ProjectSource{st->opt_text(0), st->opt_int64(1)});
}

// A capture counts as active while it has no end time. COUNT(*) yields a row even when nothing
// matches, so a project without captures gives 0.
std::expected<int64_t, std::string> count_active_captures(Connection& conn, std::string_view id) {
  auto st = conn.prepare("SELECT COUNT(*) FROM sessions WHERE project_id = ?1 AND ended_at_ms IS NULL");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

// The folders the candidates' locations name, looked at on disk before the
// write lock is taken; a folder first met under the lock is looked at then.
using FolderFacts = std::unordered_map<std::string, bool>;

// The false put in by try_emplace is a placeholder that the disk check replaces at once. Later
// questions about the same folder text get the stored answer, so one move looks at each folder at
// most once. Keys have to come from project_folder_key, or the answers gathered early would not be
// found again.
bool has_live_set(FolderFacts& facts, const std::string& folder) {
  auto [it, fresh] = facts.try_emplace(folder, false);
  if (fresh) it->second = folder_has_live_set(folder);
  return it->second;
}

// Does a trial run of the candidate search only to learn about the disk. Failures are not
// reported: whatever was gathered is returned, since move_once reads the database again under the
// lock and has_live_set fills in missing folders. Only the disk answers are carried over, not the
// choice of captures or projects.
FolderFacts gather_folder_facts(Connection& conn, const SetMap& sets,
                                const std::vector<std::pair<std::string, std::string>>& pairs) {
  FolderFacts facts;
  auto captures = read_session_paths(conn);
  auto others = read_other_project_paths(conn, "");
  if (!captures || !others) return facts;
  const auto moves = moving_captures(*captures, sets);
  for (const std::string& id : archive_candidates(moves, *others, pairs)) {
    auto source = read_project_source(conn, id);
    if (!source || !*source || !(*source)->ableton_path) continue;
    has_live_set(facts, project_folder_key(*(*source)->ableton_path));
  }
  return facts;
}

}  // namespace

std::string history_path_key(std::string_view path) {
  std::string text = machine_path_text(trim_text(path));
  // Separators are unified before the trailing ones are cut, so a closing "\" goes as well:
  // "Sets\A\" ends as "Sets/A". A path of nothing but separators becomes empty text.
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  if constexpr (kHostPathStyle == PathStyle::Windows) return lower_text(text);
  return text;
}

std::optional<std::string> parent_dir(std::string_view path) {
  std::string_view text = trim_text(path);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const size_t cut = text.find_last_of("/\\");
  // A separator at position 0 means the parent would be empty text, so "/a.als" gives nothing,
  // while "/music/a.als" gives "/music".
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  return std::string(text.substr(0, cut));
}

std::string project_folder_key(std::string_view path) {
  const std::string trimmed = machine_path_text(trim_text(path));
  // The extension is tested on a lowered copy, but the folder is cut from the original, so
  // "/Music/Song.ALS" gives "/Music" with its capital. The test looks at the text alone, not the
  // disk. A bare "Song.als" has no parent and is returned as it is.
  if (ends_with(ascii_lower(trimmed), ".als")) {
    if (auto folder = parent_dir(trimmed)) return *folder;
  }
  return trimmed;
}

bool folder_has_live_set(std::string_view folder) {
  auto listing = list_folder(std::filesystem::path(std::string(folder)));
  if (!listing) return false;
  for (const auto& entry : listing->entries) {
    // Entries that came back without a value are passed over instead of ending the search, so one
    // unreadable entry does not hide a set listed after it.
    if (!entry || entry->kind != EntryKind::File) continue;
    const std::string& name = entry->name;
    const size_t dot = name.rfind('.');
    // The last dot decides: "Song.v2.ALS" counts and "Song.als.bak" does not. A dot in first place
    // starts a hidden name rather than an extension, so a file called just ".als" is no set.
    if (dot != std::string::npos && dot > 0 && ascii_iequal(std::string_view(name).substr(dot + 1), "als")) return true;
  }
  return false;
}

// Which fields are filled depends on the kind. "created" and "archived" carry a project id in
// target_id; "set" carries only old_path and new_path; "session" carries the capture id and its
// three old values. undo_once relies on exactly this layout. The insert belongs to whatever
// transaction is open on conn.
std::expected<void, std::string> record_organize_history(Connection& conn, const OrganizeHistoryRow& row) {
  auto st = conn.prepare(
      "INSERT INTO organize_history ( run_id, project_index, kind, target_id, old_project_id, old_path, "
      "old_project_path, new_path ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return std::unexpected(failed("Failed to record the organize history: ", st.error()));
  st->bind(1, row.run_id)
      .bind(2, static_cast<int64_t>(row.project_index))
      .bind(3, row.kind)
      .bind(4, row.target_id)
      .bind(5, row.old_project_id)
      .bind(6, row.old_path)
      .bind(7, row.old_project_path)
      .bind(8, row.new_path);
  if (auto r = st->run(); !r) return std::unexpected(failed("Failed to record the organize history: ", r.error()));
  return {};
}

// A failure partway discards the rows read so far, so an undo never works from half a history. No
// matching rows is not an error but an empty vector.
std::expected<std::vector<RecordedChange>, std::string> read_organize_history(Connection& conn, std::string_view run_id,
                                                                              uint64_t project_index) {
  constexpr std::string_view kFailure = "Failed to read the organize history: ";
  auto st = conn.prepare(
      "SELECT kind, target_id, old_project_id, old_path, old_project_path, new_path FROM organize_history WHERE "
      "run_id = ?1 AND project_index = ?2");
  if (!st) return std::unexpected(failed(kFailure, st.error()));
  st->bind(1, run_id).bind(2, static_cast<int64_t>(project_index));
  std::vector<RecordedChange> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(failed(kFailure, row.error()));
    if (!*row) break;
    rows.push_back({st->text(0), st->opt_text(1), st->opt_text(2), st->opt_text(3), st->opt_text(4), st->opt_text(5)});
  }
  return rows;
}

// Fetches every capture, without a path filter in the SQL, because matching depends on
// history_path_key, which is applied in C++ after the rows are read.
std::expected<std::vector<CapturePathRow>, std::string> read_session_paths(Connection& conn) {
  auto st = conn.prepare("SELECT id, project_id, als_path, project_path FROM sessions");
  if (!st) return std::unexpected(failed("Failed to read captures: ", st.error()));
  std::vector<CapturePathRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(failed("Failed to read captures: ", row.error()));
    if (!*row) break;
    rows.push_back({st->text(0), st->opt_text(1), st->opt_text(2), st->opt_text(3)});
  }
  return rows;
}

// Projects without a location are filtered out by the query, which is why ableton_path can be a
// plain string in the rows. Both transactions pass the organized project as leave_out, so it is
// never taken for one of the old projects.
std::expected<std::vector<ProjectPathRow>, std::string> read_other_project_paths(Connection& conn,
                                                                                 std::string_view leave_out) {
  auto st = conn.prepare("SELECT id, ableton_path FROM projects WHERE ableton_path IS NOT NULL AND id != ?1");
  if (!st) return std::unexpected(failed("Failed to read projects: ", st.error()));
  st->bind(1, leave_out);
  std::vector<ProjectPathRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(failed("Failed to read projects: ", row.error()));
    if (!*row) break;
    rows.push_back({st->text(0), st->text(1)});
  }
  return rows;
}

bool library_was_busy(std::string_view failure) {
  return failure.find("database is locked") != std::string_view::npos ||
         failure.find("database table is locked") != std::string_view::npos ||
         failure.find("database is busy") != std::string_view::npos;
}

// The busy timeout belongs to a connection, not to the database file, so a differing wait has to
// be set again on each new one. If that fails, the connection is given up instead of being used
// with another wait.
std::expected<Connection, std::string> StorageLibraryHistory::connect() {
  auto conn = open_connection(storage_);
  if (!conn) return conn;
  if (wait_.busy_timeout_ms != kBusyTimeoutMs) {
    if (auto set = conn->exec("PRAGMA busy_timeout = " + std::to_string(wait_.busy_timeout_ms)); !set)
      return std::unexpected(set.error());
  }
  return conn;
}

// Repeats only busy failures; any other error, or success, returns at once. With tries = 3, busy
// first and second attempts call on_busy(1) and on_busy(2), and the third result is returned
// whatever it is. One attempt is made even when tries is 0. The attempt must leave nothing behind
// on failure, as it starts again from the beginning.
template <class Attempt>
std::expected<void, std::string> StorageLibraryHistory::retrying(Attempt attempt) {
  for (int n = 1;; ++n) {
    auto done = attempt();
    if (done || n >= wait_.tries || !library_was_busy(done.error())) return done;
    if (wait_.on_busy) wait_.on_busy(n);
  }
}

std::expected<void, std::string> StorageLibraryHistory::history_move(std::string_view run_id, uint64_t index,
                                                                     const PlannedProject& project) {
  return retrying([&] { return move_once(run_id, index, project); });
}

std::expected<void, std::string> StorageLibraryHistory::history_undo(std::string_view run_id, uint64_t index) {
  return retrying([&] { return undo_once(run_id, index); });
}

std::expected<void, std::string> StorageLibraryHistory::move_once(std::string_view run_id, uint64_t index,
                                                                  const PlannedProject& project) {
  SetMap sets;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const PlannedSet& set : project.sets) {
    // If two planned sets share an old path key, the later target wins in the map, while pairs
    // keeps both, in plan order, for the history rows and the folder search.
    sets.insert_or_assign(history_path_key(set.from), set.to);
    pairs.emplace_back(set.from, set.to);
  }

  auto conn = connect();
  if (!conn) return std::unexpected(conn.error());
  FolderFacts facts = gather_folder_facts(*conn, sets, pairs);

  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return std::unexpected(failed("Failed to start the history move: ", tx.error()));

  {
    // The "created" row commits together with the rest of the move, so finding it proves that the
    // whole move was saved. That makes a repeated call for the same run and index succeed without
    // creating a second project.
    auto st = conn->prepare(
        "SELECT target_id FROM organize_history WHERE run_id = ?1 AND project_index = ?2 AND kind = ?3");
    if (!st) return std::unexpected(failed("Failed to read the organize history: ", st.error()));
    st->bind(1, run_id).bind(2, static_cast<int64_t>(index)).bind(3, "created");
    auto row = st->step();
    if (!row) return std::unexpected(failed("Failed to read the organize history: ", row.error()));
    if (*row && !st->is_null(0)) return {};  // moved before: nothing changes (the transaction rolls back)
  }

  auto now = now_ms(storage_);
  if (!now) return std::unexpected(now.error());
  // The index keeps projects of one run apart even when they are created in the same millisecond.
  // With index 2 and a free stamp of 5000, the id is "project-5000-organized-2". The stamp in the
  // id may differ from now, which still supplies the row's dates.
  const std::string suffix = "-organized-" + std::to_string(index);
  auto id_ms = free_id_ms(*conn, kProjectExists, "project-", *now, suffix);
  if (!id_ms) return std::unexpected(failed("Failed to create the organized project: ", id_ms.error()));
  const std::string id = "project-" + std::to_string(*id_ms) + suffix;
  {
    auto st = conn->prepare(
        "INSERT INTO projects ( id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
        "updated_at_ms ) VALUES (?1, ?2, ?2, ?3, NULL, ?4, ?4)");
    if (!st) return std::unexpected(failed("Failed to create the organized project: ", st.error()));
    st->bind(1, id).bind(2, std::string(trim_text(project.name))).bind(3, project.folder).bind(4, *now);
    if (auto r = st->run(); !r) return std::unexpected(failed("Failed to create the organized project: ", r.error()));
  }
  if (auto r = record_organize_history(*conn, {run_id, index, "created", id}); !r) return r;
  for (const auto& [from, to] : pairs) {
    if (auto r = record_organize_history(*conn, {run_id, index, "set", {}, {}, from, {}, to}); !r) return r;
  }

  // Read again under the write lock, because captures may have been added or changed since the
  // folder facts were gathered. This vector must stay alive until the archive loop is done: moves
  // points into it.
  auto captures = read_session_paths(*conn);
  if (!captures) return std::unexpected(captures.error());
  const auto moves = moving_captures(*captures, sets);
  for (const CaptureMove& m : moves) {
    const CapturePathRow& c = *m.capture;
    // The old values come from the rows read before any update, so the history holds what each
    // capture had even though the next statement overwrites it. A null project or path is recorded
    // as null and comes back as null.
    if (auto r = record_organize_history(
            *conn, {run_id, index, "session", c.id, c.project_id, c.als_path, c.project_path, {}});
        !r)
      return r;
    auto st = conn->prepare(kMoveCapture);
    if (!st) return std::unexpected(failed("Failed to move a capture: ", st.error()));
    st->bind(1, id).bind(4, c.id);
    // Binding null here means "keep", through the COALESCE in kMoveCapture. A capture whose set
    // moved but whose project_path names no moved set gets a new als_path only.
    if (m.als_to) st->bind(2, *m.als_to); else st->bind(2, std::nullopt);
    if (m.project_to) st->bind(3, *m.project_to); else st->bind(3, std::nullopt);
    if (auto r = st->run(); !r) return std::unexpected(failed("Failed to move a capture: ", r.error()));
  }

  // The new project is already in the table, and its folder may be one that a set was moved out
  // of. Leaving it out keeps the move from archiving what it has just created.
  auto others = read_other_project_paths(*conn, id);
  if (!others) return std::unexpected(others.error());
  for (const std::string& candidate : archive_candidates(moves, *others, pairs)) {
    auto source = read_project_source(*conn, candidate);
    if (!source) return std::unexpected(failed("Failed to read a project: ", source.error()));
    // A capture can name a project that has no row any more; there is nothing to archive then.
    if (!*source) continue;
    // Without a location there is no folder to check, so the project is left visible. One that is
    // already archived must not get an "archived" row, or the undo would bring back a project this
    // move never hid.
    if (!(*source)->ableton_path || (*source)->archived_at_ms) continue;
    if (has_live_set(facts, project_folder_key(*(*source)->ableton_path))) continue;
    // Counted after the captures were re-pointed, so those that moved no longer hold their old
    // project back. A capture still running there does, and the project stays visible.
    auto active = count_active_captures(*conn, candidate);
    if (!active) return std::unexpected(failed("Failed to check active captures: ", active.error()));
    if (*active > 0) continue;
    auto st = conn->prepare("UPDATE projects SET archived_at_ms = ?1, updated_at_ms = ?1 WHERE id = ?2");
    if (!st) return std::unexpected(failed("Failed to archive a project: ", st.error()));
    st->bind(1, *now).bind(2, candidate);
    if (auto r = st->run(); !r) return std::unexpected(failed("Failed to archive a project: ", r.error()));
    if (auto r = record_organize_history(*conn, {run_id, index, "archived", candidate}); !r) return r;
  }

  if (auto r = tx->commit(); !r) return std::unexpected(failed("Failed to save the history move: ", r.error()));
  return {};
}

std::expected<void, std::string> StorageLibraryHistory::undo_once(std::string_view run_id, uint64_t index) {
  auto conn = connect();
  if (!conn) return std::unexpected(conn.error());
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return std::unexpected(failed("Failed to start the history undo: ", tx.error()));

  auto rows = read_organize_history(*conn, run_id, index);
  if (!rows) return std::unexpected(rows.error());
  const auto created = std::find_if(rows->begin(), rows->end(), [](const RecordedChange& r) { return r.kind == "created"; });
  // No "created" row means this project was never moved or has been undone already, since the
  // undo's last statement deletes the rows. Either way, it counts as success.
  if (created == rows->end() || !created->target_id) return {};
  const std::string organized = *created->target_id;

  // Captures recorded by the move get back exactly what they had.
  std::vector<std::pair<std::string, int>> counts;
  for (const RecordedChange& r : *rows) {
    if (r.kind != "session") continue;
    if (r.old_project_id) {
      // A vector with a linear search keeps the projects in the order first met, which the tie
      // rule further down depends on; an unordered map would lose it.
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *r.old_project_id; });
      if (it == counts.end()) counts.emplace_back(*r.old_project_id, 1); else ++it->second;
    }
    // The last condition spares a capture that has been assigned to another project since the
    // move. Paths are set directly, without COALESCE, so one that was null before becomes null
    // again.
    auto st = conn->prepare(
        "UPDATE sessions SET project_id = ?1, als_path = ?2, project_path = ?3 WHERE id = ?4 AND project_id = ?5");
    if (!st) return std::unexpected(failed("Failed to restore a capture: ", st.error()));
    st->bind(1, r.old_project_id).bind(2, r.old_path).bind(3, r.old_project_path).bind(4, r.target_id).bind(5, organized);
    if (auto done = st->run(); !done) return std::unexpected(failed("Failed to restore a capture: ", done.error()));
  }

  // Maps each set's new path back to its old one, for captures the move did not record: they know
  // only the new paths. Recorded captures don't need it, as their old paths are in their own rows.
  SetMap reverse;
  for (const RecordedChange& r : *rows) {
    if (r.kind == "set" && r.new_path && r.old_path) reverse.insert_or_assign(history_path_key(*r.new_path), *r.old_path);
  }

  // The project that takes what was added to the organized one since: where
  // most restored captures came from (the first of equals), else the project
  // of the first set's old folder.
  std::optional<std::string> previous;
  int best = 0;
  for (const auto& [project, count] : counts) {
    // The strict comparison keeps the first of equals: with counts A 2, B 3, C 3, previous becomes
    // B, because C's 3 does not exceed the 3 already held.
    if (count > best) {
      best = count;
      previous = project;
    }
  }
  if (!previous) {
    const auto first_set = std::find_if(rows->begin(), rows->end(), [](const RecordedChange& r) { return r.kind == "set"; });
    if (first_set != rows->end() && first_set->old_path) {
      const auto folder = parent_dir(*first_set->old_path);
      const auto key = folder ? path_key(*folder) : std::nullopt;
      if (key) {
        auto others = read_other_project_paths(*conn, organized);
        if (!others) return std::unexpected(others.error());
        for (const ProjectPathRow& p : *others) {
          // key is known to hold a value here, so a project whose location has no key compares
          // unequal instead of matching as two empty values.
          if (path_key(p.ableton_path) == key) {
            previous = p.id;
            break;
          }
        }
      }
    }
  }

  // Has to come after the recorded captures were restored. Those have left the organized project
  // by now, so whatever still belongs to it was added later.
  auto captures = read_session_paths(*conn);
  if (!captures) return std::unexpected(captures.error());
  for (const CapturePathRow& c : *captures) {
    if (c.project_id != organized) continue;
    auto st = conn->prepare(kMoveCapture);
    if (!st) return std::unexpected(failed("Failed to restore a later capture: ", st.error()));
    // When no previous project was found, this binds null and the capture ends up without a
    // project. It can't stay where it is, as the organized project is deleted below.
    st->bind(1, previous).bind(4, c.id);
    if (const std::string* als = find_in(reverse, c.als_path)) st->bind(2, *als); else st->bind(2, std::nullopt);
    if (const std::string* p = find_in(reverse, c.project_path)) st->bind(3, *p); else st->bind(3, std::nullopt);
    if (auto r = st->run(); !r) return std::unexpected(failed("Failed to restore a later capture: ", r.error()));
  }

  // The projects this undo gives sets back to: those its captures return
  // to, the one that takes later captures, and the one whose folder a set
  // goes back into. One of them may have been archived by another project
  // of the same run, which stays organized (the producer changed it): with
  // sets of its own again it must not stay out of sight.
  std::vector<std::string> regaining;
  auto regains = [&](const std::optional<std::string>& id) {
    if (id && std::find(regaining.begin(), regaining.end(), *id) == regaining.end()) regaining.push_back(*id);
  };
  for (const RecordedChange& r : *rows) {
    if (r.kind == "session") regains(r.old_project_id);
  }
  regains(previous);
  {
    // Uses the same folder match as archive_candidates, so a project that the move could reach
    // only through its folder, with no captures of its own, is found again here.
    std::vector<std::string> folder_keys;
    for (const RecordedChange& r : *rows) {
      if (r.kind != "set" || !r.old_path) continue;
      if (auto folder = parent_dir(*r.old_path)) {
        if (auto key = path_key(*folder)) folder_keys.push_back(*key);
      }
    }
    auto others = read_other_project_paths(*conn, organized);
    if (!others) return std::unexpected(others.error());
    for (const ProjectPathRow& p : *others) {
      const auto key = path_key(p.ableton_path);
      if (key && std::find(folder_keys.begin(), folder_keys.end(), *key) != folder_keys.end()) regains(p.id);
    }
  }

  std::vector<std::string> unarchive;
  for (const RecordedChange& r : *rows) {
    if (r.kind == "archived" && r.target_id) unarchive.push_back(*r.target_id);
  }
  for (const std::string& id : regaining) {
    // Deliberately asks without project_index, so a project archived by another part of the same
    // run is found too. One archived in any other way has no such row and stays archived. This
    // must run before the history rows are deleted.
    auto st = conn->prepare("SELECT 1 FROM organize_history WHERE run_id = ?1 AND kind = 'archived' AND target_id = ?2");
    if (!st) return std::unexpected(failed("Failed to read the organize history: ", st.error()));
    st->bind(1, run_id).bind(2, id);
    auto row = st->step();
    if (!row) return std::unexpected(failed("Failed to read the organize history: ", row.error()));
    if (*row && std::find(unarchive.begin(), unarchive.end(), id) == unarchive.end()) unarchive.push_back(id);
  }
  for (const std::string& id : unarchive) {
    auto now = now_ms(storage_);
    if (!now) return std::unexpected(now.error());
    // The condition on archived_at_ms leaves a project alone that has been un-archived in the
    // meantime, so its update time doesn't change for nothing.
    auto st = conn->prepare(
        "UPDATE projects SET archived_at_ms = NULL, updated_at_ms = ?1 WHERE id = ?2 AND archived_at_ms IS NOT NULL");
    if (!st) return std::unexpected(failed("Failed to un-archive a project: ", st.error()));
    st->bind(1, *now).bind(2, id);
    if (auto done = st->run(); !done) return std::unexpected(failed("Failed to un-archive a project: ", done.error()));
  }

  // with_previous marks the statement that has a ?2; the other two take only the organized id. The
  // order matters: planner tasks are handed over and folder facts cleared before the project row
  // they refer to is removed. Without a previous project the tasks get a null project id.
  struct Step {
    std::string_view sql;
    std::string_view failure;
    bool with_previous;
  };
  const Step steps[] = {
      {"UPDATE planner_tasks SET project_id = ?2 WHERE project_id = ?1", "Failed to move planner tasks back: ", true},
      {"DELETE FROM project_folder_metadata WHERE project_id = ?1", "Failed to clear folder facts: ", false},
      {"DELETE FROM projects WHERE id = ?1", "Failed to remove the organized project: ", false},
  };
  for (const Step& step : steps) {
    auto st = conn->prepare(step.sql);
    if (!st) return std::unexpected(failed(step.failure, st.error()));
    st->bind(1, organized);
    if (step.with_previous) st->bind(2, previous);
    if (auto r = st->run(); !r) return std::unexpected(failed(step.failure, r.error()));
  }
  {
    // Clearing the rows in the same transaction ties them to the undo: either the library is
    // restored and the rows are gone, or both stay for another try. It also lets the same run and
    // index be moved again, since the "created" marker is gone.
    auto st = conn->prepare("DELETE FROM organize_history WHERE run_id = ?1 AND project_index = ?2");
    if (!st) return std::unexpected(failed("Failed to clear the organize history: ", st.error()));
    st->bind(1, run_id).bind(2, static_cast<int64_t>(index));
    if (auto r = st->run(); !r) return std::unexpected(failed("Failed to clear the organize history: ", r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(failed("Failed to save the history undo: ", r.error()));
  return {};
}

}  // namespace tarrow
