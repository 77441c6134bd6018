/*
 * Writes projects, their folder links and their measured folder facts to the SQLite library. Each
 * operation opens its own connection from the Storage handle, takes its time from now_ms and
 * reports failure as text with a prefix naming the step. A project is active while archived_at_ms
 * is NULL, and the archive, restore and import rules all rest on that column. Folder paths are
 * compared by path_key during an import, so that one folder is not added twice; relinking a
 * project also drops the facts measured on its previous folder.
 */
#include "projects/project_store.h"
#include "projects/store_failure.h"

#include "base/text.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"
#include "storage/sql_util.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tarrow {
namespace {

// Passed to free_id_ms as the test for whether a candidate id is already in use.
constexpr std::string_view kProjectIdTaken = "SELECT 1 FROM projects WHERE id = ?1";

// Fits an unsigned value into SQLite's signed 64-bit integers. A missing value stays missing and
// is stored as NULL, so "unknown" is not confused with 0.
std::optional<int64_t> stored(const std::optional<uint64_t>& v) {
  if (!v) return std::nullopt;
  // Values that are too large are capped, not wrapped: 9223372036854775808 is stored as
  // 9223372036854775807 instead of a negative number.
  return static_cast<int64_t>(std::min<uint64_t>(*v, std::numeric_limits<int64_t>::max()));
}

int64_t stored(uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max())); }

// Kept only when it tells the producer something the source path does not.
std::optional<std::string> shown_unless_same(const std::optional<std::string>& shown, std::string_view path) {
  // The import and the relink both use this, so a NULL ableton_shown_path means there is no
  // separate form to show.
  if (!shown || *shown == path) return std::nullopt;
  return shown;
}

}  // namespace

std::expected<std::string, std::string> insert_project(const Storage& storage, std::string_view display_name,
                                                       std::optional<std::string_view> ableton_name,
                                                       std::optional<std::string_view> ableton_path) {
  // Emptiness is tested after cleaning, so a name with nothing left in it is refused before the
  // database is opened.
  const std::string name = clean_display_name(display_name);
  if (name.empty()) return std::unexpected(std::string(kProjectNameEmpty));
  // One reading of the clock seeds the id and a second one becomes the creation time. The two can
  // differ, so the time must not be derived from the id.
  auto id_time = now_ms(storage);
  if (!id_time) return std::unexpected(id_time.error());
  auto created = now_ms(storage);
  if (!created) return std::unexpected(created.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Two projects made within one millisecond take consecutive ids.
  auto ms = free_id_ms(*conn, kProjectIdTaken, "project-", *id_time);
  if (!ms) return prefixed_failure("Failed to create project: ", ms.error());
  // If project-1000 is taken and 1001 is free, the id becomes project-1001, while created_at_ms
  // keeps the time that was read.
  const std::string id = "project-" + std::to_string(*ms);
  auto st = conn->prepare(
      "INSERT INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
      "updated_at_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?5)");
  if (!st) return prefixed_failure("Failed to create project: ", st.error());
  // Parameter 5 fills both the creation and the update time, so a new project starts with the two
  // equal.
  st->bind(1, id).bind(2, name).bind(3, clean_text(ableton_name)).bind(4, clean_text(ableton_path)).bind(5, *created);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to create project: ", r.error());
  return id;
}

std::expected<void, std::string> set_project_name(const Storage& storage, std::string_view project_id,
                                                  std::string_view display_name) {
  const std::string name = clean_display_name(display_name);
  if (name.empty()) return std::unexpected(std::string(kProjectNameEmpty));
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto st = conn->prepare("UPDATE projects SET display_name = ?1, updated_at_ms = ?2 WHERE id = ?3");
  if (!st) return prefixed_failure("Failed to rename project: ", st.error());
  st->bind(1, name).bind(2, *now).bind(3, project_id);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to rename project: ", r.error());
  // An UPDATE that matches no row is still a success for SQLite; the change count is what reveals
  // an unknown id. Renaming to the same name counts as a change and passes.
  if (conn->changes() == 0) return prefixed_failure("Project not found: ", std::string(project_id));
  return {};
}

std::expected<void, std::string> set_project_archived(const Storage& storage, std::string_view project_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // A session without an end time is a capture still running. Archiving is refused then, so that
  // an archived project is not still recording.
  auto open = conn->prepare("SELECT COUNT(*) FROM sessions WHERE project_id = ?1 AND ended_at_ms IS NULL");
  if (!open) return prefixed_failure("Failed to check active captures: ", open.error());
  open->bind(1, project_id);
  auto row = open->step();
  if (!row) return prefixed_failure("Failed to check active captures: ", row.error());
  if (*row && open->int64(0) > 0) return std::unexpected(std::string(kStopActiveCapture));

  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  // There is no condition on the current state, so archiving an archived project again succeeds
  // and moves its archive time forward.
  auto st = conn->prepare("UPDATE projects SET archived_at_ms = ?1, updated_at_ms = ?1 WHERE id = ?2");
  if (!st) return prefixed_failure("Failed to archive project: ", st.error());
  st->bind(1, *now).bind(2, project_id);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to archive project: ", r.error());
  if (conn->changes() == 0) return prefixed_failure("Project not found: ", std::string(project_id));
  return {};
}

// Brings back an archived project after checking that it exists and that no other active project
// has its folder. The checks run in that order so that each refusal gets its own message.
std::expected<void, std::string> restore_project(const Storage& storage, std::string_view project_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  const std::string not_found = "Project not found: " + std::string(project_id);
  auto source = conn->prepare("SELECT ableton_path FROM projects WHERE id = ?1");
  if (!source) return std::unexpected(not_found);
  source->bind(1, project_id);
  auto found = source->step();
  if (!found || !*found) return std::unexpected(not_found);
  // Copied out of the row, because it is needed as a parameter for the next query.
  const std::optional<std::string> path = source->opt_text(0);

  // A project without a folder cannot collide with another one, so the check is skipped.
  if (path) {
    auto other = conn->prepare(
        "SELECT display_name FROM projects "
        "WHERE ableton_path = ?1 AND archived_at_ms IS NULL AND id != ?2 "
        "LIMIT 1");
    if (other) {
      // The project's own id is excluded, so its own row is never reported as the conflict.
      other->bind(1, *path).bind(2, project_id);
      auto row = other->step();
      if (row && *row)
        return std::unexpected("\"" + other->opt_text(0).value_or("") + "\"" + std::string(kRestoreConflictTail));
    }
  }

  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto st = conn->prepare(
      "UPDATE projects SET archived_at_ms = NULL, updated_at_ms = ?1 "
      "WHERE id = ?2 AND archived_at_ms IS NOT NULL");
  if (!st) return prefixed_failure("Failed to restore project: ", st.error());
  st->bind(1, *now).bind(2, project_id);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to restore project: ", r.error());
  // The row was found above, so zero changes here means that it was not archived, not that it is
  // missing.
  if (conn->changes() == 0) return std::unexpected(std::string(kProjectNotArchived));
  return {};
}

// Creates a project for each folder that no active project has yet, and returns how many were
// created. Folders already known are skipped without an error, so importing the same parent folder
// again adds only what is new.
std::expected<int64_t, std::string> import_folder_projects(const Storage& storage,
                                                           const std::vector<FoundFolder>& folders) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Archived projects are left out of the known paths, so a folder whose only project is archived
  // is imported as a new project.
  auto known_st = conn->prepare(
      "SELECT ableton_path FROM projects "
      "WHERE ableton_path IS NOT NULL AND archived_at_ms IS NULL");
  if (!known_st) return prefixed_failure("Failed to query existing projects: ", known_st.error());
  std::unordered_set<std::string> known;
  while (true) {
    auto row = known_st->step();
    if (!row) return prefixed_failure("Failed to read existing projects: ", row.error());
    if (!*row) break;
    // SQLite can hold any type in most columns; a value that is not text is reported rather than
    // converted into a path.
    if (known_st->column_type(0) != SQLITE_TEXT)
      return prefixed_failure("Failed to read project path: ", "invalid column type");
    if (auto key = path_key(known_st->text(0))) known.insert(std::move(*key));
  }

  // One time is shared by all rows of the import, while the ids use a fresh reading for each
  // folder.
  auto stamp = now_ms(storage);
  if (!stamp) return std::unexpected(stamp.error());
  auto insert = conn->prepare(
      "INSERT INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
      "updated_at_ms, ableton_shown_path) VALUES (?1, ?2, ?2, ?3, NULL, ?4, ?4, ?5)");
  if (!insert) return prefixed_failure("Failed to import project: ", insert.error());
  int64_t created = 0;
  for (const auto& folder : folders) {
    auto key = path_key(folder.path);
    // Skips paths without a key and folders already known, including duplicates within the list,
    // because the key of each new project joins the set below.
    if (!key || known.contains(*key)) continue;
    auto now = now_ms(storage);
    if (!now) return std::unexpected(now.error());
    // The suffix is the number of projects created so far, so rows made within one millisecond
    // differ: project-1000-0, then project-1000-1. Skipped folders use up no number.
    const std::string suffix = "-" + std::to_string(created);
    auto ms = free_id_ms(*conn, kProjectIdTaken, "project-", *now, suffix);
    if (!ms) return prefixed_failure("Failed to import project: ", ms.error());
    // The statement is reused for each folder, and SQLite refuses new bindings on a statement that
    // has run until it is reset.
    insert->reset();
    insert->bind(1, "project-" + std::to_string(*ms) + suffix)
        .bind(2, trim_text(folder.name))
        .bind(3, folder.path)
        .bind(4, *stamp)
        .bind(5, shown_unless_same(folder.shown_path, folder.path));
    if (auto r = insert->run(); !r) return prefixed_failure("Failed to import project: ", r.error());
    // Recorded only once the row is written, so the set and the count describe projects that
    // really exist.
    known.insert(std::move(*key));
    ++created;
  }
  return created;
}

// Points a project at another folder, replacing its Ableton name, path and shown path together.
// The display name is not touched, so a name chosen by the user survives.
std::expected<void, std::string> relink_project_folder(const Storage& storage, std::string_view project_id,
                                                       std::optional<std::string_view> name,
                                                       std::optional<std::string_view> path,
                                                       std::optional<std::string_view> shown_path) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // The new source and the dropped facts are one change: facts measured on
  // the old folder must never stay attached to the new one.
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  // Any return before the commit leaves both statements uncommitted, so the project keeps its old
  // folder along with the facts measured on it.
  if (!tx) return prefixed_failure("Failed to set project source: ", tx.error());
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto st = conn->prepare(
      "UPDATE projects SET ableton_name = ?1, ableton_path = ?2, updated_at_ms = ?3, ableton_shown_path = ?5 "
      "WHERE id = ?4");
  if (!st) return prefixed_failure("Failed to set project source: ", st.error());
  const auto source = clean_text(path);
  const auto shown = clean_text(shown_path);
  st->bind(1, clean_text(name)).bind(2, source).bind(3, *now).bind(4, project_id);
  // Without a source there is nothing for a shown path to describe, so it is cleared as well.
  st->bind(5, source ? shown_unless_same(shown, *source) : std::nullopt);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to set project source: ", r.error());
  // Checked before the delete, so an unknown id ends with its own message and no change.
  if (conn->changes() == 0) return prefixed_failure("Project not found: ", std::string(project_id));
  // Removing no row is fine here: the project's folder may never have been measured.
  auto clear = conn->prepare("DELETE FROM project_folder_metadata WHERE project_id = ?1");
  if (!clear) return prefixed_failure("Failed to clear project folder metadata: ", clear.error());
  clear->bind(1, project_id);
  if (auto r = clear->run(); !r) return prefixed_failure("Failed to clear project folder metadata: ", r.error());
  if (auto r = tx->commit(); !r) return prefixed_failure("Failed to set project source: ", r.error());
  return {};
}

// Keeps one row of facts per project. The first save inserts it; later saves meet the conflict on
// project_id and overwrite the row.
std::expected<void, std::string> save_folder_metadata(const Storage& storage, std::string_view project_id,
                                                      const ProjectFolderMetadata& facts) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Every fact column is replaced, so a value missing from the new measurement becomes NULL
  // instead of leaving the older one behind.
  auto st = conn->prepare(
      "INSERT INTO project_folder_metadata (project_id, created_at_ms, modified_at_ms, latest_file_modified_at_ms, "
      "file_count, total_size_bytes, als_file_count, audio_file_count, scanned_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(project_id) DO UPDATE SET "
      "created_at_ms = excluded.created_at_ms, modified_at_ms = excluded.modified_at_ms, "
      "latest_file_modified_at_ms = excluded.latest_file_modified_at_ms, file_count = excluded.file_count, "
      "total_size_bytes = excluded.total_size_bytes, als_file_count = excluded.als_file_count, "
      "audio_file_count = excluded.audio_file_count, scanned_at_ms = excluded.scanned_at_ms");
  if (!st) return prefixed_failure("Failed to save project folder metadata: ", st.error());
  st->bind(1, project_id)
      .bind(2, stored(facts.created_at_ms))
      .bind(3, stored(facts.modified_at_ms))
      .bind(4, stored(facts.latest_file_modified_at_ms))
      .bind(5, stored(facts.file_count))
      .bind(6, stored(facts.total_size_bytes))
      .bind(7, stored(facts.als_file_count))
      .bind(8, stored(facts.audio_file_count))
      .bind(9, stored(facts.scanned_at_ms));
  if (auto r = st->run(); !r) return prefixed_failure("Failed to save project folder metadata: ", r.error());
  return {};
}

}  // namespace tarrow
