/*
 * Ties a take to a project row, either from the project name and path reported for it or by an
 * explicit choice. The automatic route stores the reported facts on the session, then looks for a
 * project in a fixed order: the one the take already has, one with the same path key, one with the
 * same name, and last a newly inserted one. Its writes share one transaction and land only at the
 * commit. The explicit route replaces whatever project the take had and leaves the projects table
 * unchanged.
 */
#include "storage/session_projects.h"

#include "storage/project_paths.h"
#include "storage/sql_util.h"

namespace tarrow {
namespace {

// Fills only the gaps in a project: with ableton_name 'A' stored and 'B' passed, 'A' stays, while
// a NULL takes 'B'. updated_at_ms moves even when nothing was filled, which puts the project first
// in later lookups. The write runs on the caller's connection, so inside remember_session_project
// it lands only with that transaction's commit.
std::expected<void, std::string> refresh_project(Connection& conn, const Storage& storage, const std::string& id,
                                                 const std::optional<std::string>& name,
                                                 const std::optional<std::string>& path, std::string_view failure) {
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto st = conn.prepare(
      "UPDATE projects SET ableton_name = COALESCE(ableton_name, ?1), ableton_path = COALESCE(ableton_path, ?2), "
      "updated_at_ms = ?3 WHERE id = ?4");
  if (!st) return std::unexpected(std::string(failure) + st.error());
  st->bind(1, name).bind(2, path).bind(3, *now).bind(4, id);
  return with_prefix(st->run(), failure);
}

}  // namespace

// Newest means the highest updated_at_ms, not the latest created: of two projects named alike with
// 100 and 200, the one with 200 wins. As refresh_project raises that time, a name shared by
// several projects tends to lead back to the one last filed under.
std::expected<std::optional<std::string>, std::string> find_project_by_name(Connection& conn, std::string_view name) {
  auto st = conn.prepare(
      "SELECT id FROM projects WHERE archived_at_ms IS NULL AND (ableton_name = ?1 OR display_name = ?1) "
      "ORDER BY updated_at_ms DESC LIMIT 1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(st->text(0));
}

std::expected<void, std::string> remember_session_project(const Storage& storage, std::string_view session_id,
                                                          const std::optional<std::string>& ableton_name,
                                                          const std::optional<std::string>& ableton_path) {
  const auto name = clean_text(ableton_name);
  const auto path = clean_text(ableton_path);
  // With neither fact there is nothing to store or match, so this succeeds without opening the
  // library.
  if (!name && !path) return {};
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // One immediate transaction: the take's reported facts and its filing land
  // together. Apart, another process's start-up back-fill could see the facts
  // of a take not yet filed and file it under a second project of that name.
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return std::unexpected("Failed to read session project: " + tx.error());

  auto read = conn->prepare("SELECT project_id FROM sessions WHERE id = ?1");
  if (!read) return std::unexpected("Failed to read session project: " + read.error());
  read->bind(1, session_id);
  auto row = read->step();
  if (!row) return std::unexpected("Failed to read session project: " + row.error());
  // A take that no longer exists: nothing to file, so no project is touched
  // or created on its behalf.
  if (!*row) return {};
  const auto own_project = read->opt_text(0);

  // The reverse order of refresh_project's COALESCE: here a newly reported value replaces the
  // stored one, and an absent one (bound as NULL) keeps it. A take holding name 'A' and told only
  // a path still has 'A' afterwards.
  auto remember = conn->prepare(
      "UPDATE sessions SET project_name = COALESCE(?1, project_name), project_path = COALESCE(?2, project_path) "
      "WHERE id = ?3");
  if (!remember) return std::unexpected("Failed to remember Ableton project: " + remember.error());
  remember->bind(1, name).bind(2, path).bind(3, session_id);
  if (auto r = remember->run(); !r) return std::unexpected("Failed to remember Ableton project: " + r.error());

  // A take already filed stays where it is, even if the reported path or name would match another
  // project; only the gaps of its own project are filled. This branch needs its own commit because
  // it returns before the one at the end.
  if (own_project) {
    if (auto r = refresh_project(*conn, storage, *own_project, name, path, "Failed to update project source: "); !r)
      return r;
    return with_prefix(tx->commit(), "Failed to update project source: ");
  }

  std::optional<std::string> match;
  // Paths are compared by key in code, not as text in SQL, so each stored path goes through
  // path_key too. When the reported path yields no key, the search by path is skipped and the name
  // decides.
  const auto key = path ? path_key(*path) : std::nullopt;
  if (key) {
    auto list = conn->prepare(
        "SELECT id, ableton_path FROM projects WHERE ableton_path IS NOT NULL AND archived_at_ms IS NULL "
        "ORDER BY updated_at_ms DESC");
    if (!list) return std::unexpected("Failed to query projects: " + list.error());
    while (true) {
      auto more = list->step();
      if (!more) return std::unexpected("Failed to read projects: " + more.error());
      if (!*more) break;
      if (list->column_type(0) != SQLITE_TEXT)
        return std::unexpected(std::string("Failed to read project row: invalid column type"));
      // The rows come most recently updated first, so the first hit settles which of several
      // projects with an equal key is used. `key` holds a value here, so a stored path without a
      // key cannot match.
      if (path_key(list->text(1)) == key) {
        match = list->text(0);
        break;
      }
    }
  }
  // Also reached when a path was reported but no project has it: a set now at another path but
  // with a known name joins that project, whose stored ableton_path stays as it was.
  if (!match && name) {
    auto found = find_project_by_name(*conn, *name);
    if (!found) return std::unexpected("Failed to match project name: " + found.error());
    match = *found;
  }

  if (match) {
    if (auto r = refresh_project(*conn, storage, *match, name, path, "Failed to refresh matched project: "); !r)
      return r;
  } else {
    auto now = now_ms(storage);
    if (!now) return std::unexpected(now.error());
    // The number in the id comes from free_id_ms, which is given the current time and the query
    // that tells whether an id is taken. Both time columns are bound to `now` itself, so read the
    // creation time from created_at_ms and not from the id.
    auto ms = free_id_ms(*conn, "SELECT 1 FROM projects WHERE id = ?1", "project-", *now);
    if (!ms) return std::unexpected("Failed to create detected project: " + ms.error());
    const std::string id = "project-" + std::to_string(*ms);
    auto insert = conn->prepare(
        "INSERT INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
        "updated_at_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?5)");
    if (!insert) return std::unexpected("Failed to create detected project: " + insert.error());
    insert->bind(1, id).bind(2, detected_project_name(name, path)).bind(3, name).bind(4, path).bind(5, *now);
    if (auto r = insert->run(); !r) return std::unexpected("Failed to create detected project: " + r.error());
    match = id;
  }

  // The NULL test keeps the rule in the statement itself: automatic filing never replaces a
  // project the take already has.
  auto attach = conn->prepare("UPDATE sessions SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL");
  if (!attach) return std::unexpected("Failed to attach capture to project: " + attach.error());
  attach->bind(1, *match).bind(2, session_id);
  if (auto r = attach->run(); !r) return std::unexpected("Failed to attach capture to project: " + r.error());
  return with_prefix(tx->commit(), "Failed to attach capture to project: ");
}

// An empty project_id skips the check and is bound as NULL, which takes the session out of its
// project.
std::expected<void, std::string> assign_session_project(const Storage& storage, std::string_view session_id,
                                                        const std::optional<std::string>& project_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  if (project_id) {
    auto check = conn->prepare("SELECT COUNT(*) FROM projects WHERE id = ?1 AND archived_at_ms IS NULL");
    if (!check) return std::unexpected("Failed to check project: " + check.error());
    check->bind(1, *project_id);
    auto row = check->step();
    if (!row) return std::unexpected("Failed to check project: " + row.error());
    // COUNT(*) gives a row even when nothing matches, so the count is what tells; an archived
    // project counts as 0, like an unknown id.
    if (check->int64(0) == 0) return std::unexpected("Project not found or archived: " + *project_id);
  }
  auto update = conn->prepare("UPDATE sessions SET project_id = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to move capture: " + update.error());
  update->bind(1, project_id).bind(2, session_id);
  if (auto r = update->run(); !r) return std::unexpected("Failed to move capture: " + r.error());
  // SQLite counts the rows an UPDATE matched, even if the value was the same, so choosing the
  // current project again succeeds and 0 means that no session has this id.
  if (conn->changes() == 0) return std::unexpected("Saved session not found: " + std::string(session_id));
  return {};
}

}  // namespace tarrow
