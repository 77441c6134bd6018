/*
 * Reads projects back out of the library, either as a full list with their takes and folder facts
 * or as the stored path of a single one. For the list, the sessions are read first and grouped by
 * project id, then each project row picks up its group and derives its counts and latest activity
 * from it. The final order comes from that derived time, not from the query.
 */
#include "storage/project_lookups.h"

#include "base/text.h"
#include "storage/session_queries.h"

#include <algorithm>
#include <unordered_map>

namespace tarrow {
namespace {

// Null and negative values both read as absent, while 0 stays 0. A bare cast would turn -1 into
// 18446744073709551615.
std::optional<uint64_t> opt_u64(const Statement& st, int col) {
  const auto v = st.opt_int64(col);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// For fields that must hold a number: a negative value becomes 0.
uint64_t u64(const Statement& st, int col) { return static_cast<uint64_t>(std::max<int64_t>(0, st.int64(col))); }

}  // namespace

// Trimming comes first because a trailing space would hide the slash behind it, and again at the
// end for a space the slashes had covered: "Demo // " becomes "Demo". A name made only of slashes
// comes out empty.
std::string clean_display_name(std::string_view stored) {
  std::string_view name = trim_text(stored);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  return std::string(trim_text(name));
}

std::expected<std::vector<ProjectSummary>, std::string> read_projects(const Storage& storage, bool include_archived) {
  auto sessions = read_saved_sessions(storage);
  if (!sessions) return std::unexpected(sessions.error());
  std::unordered_map<std::string, std::vector<SavedSession>> groups;
  for (auto& s : *sessions) {
    // Takes that belong to no project are left out of the list altogether.
    if (s.project_id) groups[*s.project_id].push_back(std::move(s));
  }

  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // The left join keeps projects that have no folder facts. Columns are read by position below, so
  // a new one belongs at the end, as the shown path is at 15.
  auto st = conn->prepare(
      "SELECT projects.id, projects.display_name, projects.ableton_name, projects.ableton_path, "
      "projects.archived_at_ms, projects.created_at_ms, projects.updated_at_ms, "
      "project_folder_metadata.created_at_ms, project_folder_metadata.modified_at_ms, "
      "project_folder_metadata.latest_file_modified_at_ms, project_folder_metadata.file_count, "
      "project_folder_metadata.total_size_bytes, project_folder_metadata.als_file_count, "
      "project_folder_metadata.audio_file_count, project_folder_metadata.scanned_at_ms, "
      "projects.ableton_shown_path "
      "FROM projects LEFT JOIN project_folder_metadata ON project_folder_metadata.project_id = projects.id "
      "WHERE (?1 = 1 OR projects.archived_at_ms IS NULL) "
      "ORDER BY projects.updated_at_ms DESC, projects.created_at_ms DESC");
  if (!st) return std::unexpected("Failed to prepare projects query: " + st.error());
  st->bind(1, include_archived ? 1 : 0);

  std::vector<ProjectSummary> projects;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to read projects: " + row.error());
    if (!*row) break;
    // SQLite can store a value of another type than the column declares, so a mismatch in these
    // four fails the whole read instead of being converted silently.
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT ||
        st->column_type(5) != SQLITE_INTEGER || st->column_type(6) != SQLITE_INTEGER)
      return std::unexpected(std::string("Failed to collect project row: invalid column type"));
    ProjectSummary p;
    p.id = st->text(0);
    p.display_name = clean_display_name(st->text(1));
    p.ableton_name = st->opt_text(2);
    p.ableton_path = st->opt_text(3);
    p.ableton_shown_path = st->opt_text(15);
    p.archived_at_ms = opt_u64(*st, 4);
    p.created_at_ms = u64(*st, 5);
    p.updated_at_ms = u64(*st, 6);
    // The takes are moved out of the map, which spends the group. A project without takes keeps an
    // empty list.
    if (auto it = groups.find(p.id); it != groups.end()) {
      p.captures = std::move(it->second);
      groups.erase(it);
    }
    std::stable_sort(p.captures.begin(), p.captures.end(),
                     [](const SavedSession& a, const SavedSession& b) { return a.started_at_ms > b.started_at_ms; });
    p.capture_count = p.captures.size();
    // Stands only when the project has no takes.
    p.last_updated_at_ms = p.updated_at_ms;
    bool any = false;
    for (const auto& c : p.captures) {
      p.active_capture_count += !c.ended_at_ms;
      // The first take replaces the project's own time and later ones can only raise it: a project
      // updated at 900 with takes at 300 and 500 reports 500.
      p.last_updated_at_ms = any ? std::max(p.last_updated_at_ms, c.last_updated_at_ms) : c.last_updated_at_ms;
      any = true;
    }
    // The scan time tells whether folder facts exist; when it is null, folder_metadata stays
    // unset.
    if (!st->is_null(14)) {
      ProjectFolderMetadata m;
      m.created_at_ms = opt_u64(*st, 7);
      m.modified_at_ms = opt_u64(*st, 8);
      m.latest_file_modified_at_ms = opt_u64(*st, 9);
      m.file_count = u64(*st, 10);
      m.total_size_bytes = u64(*st, 11);
      m.als_file_count = u64(*st, 12);
      m.audio_file_count = u64(*st, 13);
      m.scanned_at_ms = u64(*st, 14);
      p.folder_metadata = m;
    }
    projects.push_back(std::move(p));
  }
  // The sort is stable, so the query's order decides only between projects with equal latest
  // activity.
  std::stable_sort(projects.begin(), projects.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
    return a.last_updated_at_ms > b.last_updated_at_ms;
  });
  return projects;
}

// An unknown id is an error, while a known project without a path gives an empty optional.
std::expected<std::optional<std::string>, std::string> read_project_folder(const Storage& storage,
                                                                          std::string_view project_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT ableton_path FROM projects WHERE id = ?1");
  if (!st) return std::unexpected("Failed to read project folder: " + st.error());
  st->bind(1, project_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to read project folder: " + row.error());
  if (!*row) return std::unexpected("Project not found: " + std::string(project_id));
  return st->opt_text(0);
}

}  // namespace tarrow
