/*
 * Rewrites the source paths a library already holds to the real paths they lead to, then folds
 * together projects that turn out to share one folder. resolve_library_paths drives it inside one
 * transaction: sessions, save events, reflection scopes and project rows are rewritten in turn,
 * and the project rows, now carrying resolved paths, go on to the merge. One Resolver serves all
 * four passes, so a path found in several tables is looked up once. A failing step returns its
 * error before the commit, and the fact that marks the work done is written last.
 */
#include "storage/path_identity.h"

#include "base/text.h"
#include "platform/live_paths.h"
#include "storage/project_paths.h"
#include "storage/session_queries.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

namespace tarrow {
namespace {

using PathFailure = std::unexpected<std::string>;

// Each distinct path is looked up on the disk once.
class Resolver {
 public:
  // The stored text resolved; an absent or blank text is left as it is.
  std::optional<std::string> operator()(const std::optional<std::string>& stored) {
    // Absent or blank text comes back exactly as stored, so callers comparing the result with the
    // stored value see no change and write nothing.
    if (!stored || !clean_text(*stored)) return stored;
    // The key is the text before trimming, so the same path with and without a trailing space
    // takes two entries, both giving the same result.
    auto [it, fresh] = cache_.try_emplace(*stored);
    if (fresh) it->second = real_machine_path(trim_text(*stored));
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> cache_;
};

// Only the presence of the row counts; its value is not read.
std::expected<bool, std::string> already_resolved(Connection& conn) {
  auto st = conn.prepare("SELECT 1 FROM library_facts WHERE key = ?1");
  if (!st) return PathFailure(st.error());
  st->bind(1, kPathsResolvedFact);
  return st->step();
}

// Both path columns are resolved together and written in one update, so a session where only one
// changed gets the other back as it was.
std::expected<void, std::string> resolve_session_paths(Connection& conn, Resolver& resolve) {
  struct Row {
    std::string id;
    std::optional<std::string> als_path, project_path;
  };
  // The rows are gathered before the first update, because SQLite does not define whether a SELECT
  // still being stepped sees rows changed on the same connection.
  std::vector<Row> rows;
  auto read = conn.prepare(
      "SELECT id, als_path, project_path FROM sessions WHERE als_path IS NOT NULL OR project_path IS NOT NULL");
  if (!read) return PathFailure(read.error());
  while (true) {
    auto more = read->step();
    if (!more) return PathFailure(more.error());
    if (!*more) break;
    rows.push_back({read->text(0), read->opt_text(1), read->opt_text(2)});
  }
  auto update = conn.prepare("UPDATE sessions SET als_path = ?1, project_path = ?2 WHERE id = ?3");
  if (!update) return PathFailure(update.error());
  for (const auto& row : rows) {
    const auto als = resolve(row.als_path);
    const auto project = resolve(row.project_path);
    if (als == row.als_path && project == row.project_path) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the binds on each round.
    update->reset();
    update->bind(1, als).bind(2, project).bind(3, row.id);
    if (auto r = update->run(); !r) return r;
  }
  return {};
}

// The saved set of each observed save, read from the event's own path.
std::expected<void, std::string> resolve_saved_paths(Connection& conn, Resolver& resolve) {
  std::vector<std::pair<int64_t, std::string>> changed;
  auto read = conn.prepare("SELECT id, file_path, payload FROM events WHERE event_type = 'project_saved'");
  if (!read) return PathFailure(read.error());
  while (true) {
    auto more = read->step();
    if (!more) return PathFailure(more.error());
    if (!*more) break;
    const auto stored = read->opt_text(1);
    // A blank file_path counts as absent here, so the payload is consulted for it just as for a
    // null one.
    auto path = stored && clean_text(*stored) ? stored : std::nullopt;
    if (!path) {
      if (auto payload = parse_payload(read->opt_text(2).value_or("")))
        path = payload_text(*payload, {"project_path", "file_path", "projectPath"});
    }
    const auto real = resolve(path);
    // The comparison is with the column, not with the path that was resolved. With file_path null
    // and "/m/a.als" in the payload, the event is recorded even if resolving leaves "/m/a.als"
    // unchanged, so the column gets filled. An event with no path in either place is passed over.
    if (real && real != stored) changed.emplace_back(read->int64(0), *real);
  }
  auto update = conn.prepare("UPDATE events SET file_path = ?1 WHERE id = ?2");
  if (!update) return PathFailure(update.error());
  for (const auto& [id, path] : changed) {
    update->reset();
    update->bind(1, path).bind(2, id);
    if (auto r = update->run(); !r) return r;
  }
  return {};
}

// A report reflection on a version names the version by its set's path.
std::expected<void, std::string> resolve_reflection_scopes(Connection& conn, Resolver& resolve) {
  constexpr std::string_view kVersion = "version:";
  std::vector<std::pair<std::string, std::string>> changed;
  auto read = conn.prepare("SELECT id, scope_key FROM report_reflections WHERE scope_key LIKE 'version:%'");
  if (!read) return PathFailure(read.error());
  while (true) {
    auto more = read->step();
    if (!more) return PathFailure(more.error());
    if (!*more) break;
    const std::string key = read->text(1);
    // The eight characters of the prefix are cut off, the rest is resolved and the prefix is put
    // back: "version:/link/a.als" becomes "version:/real/a.als" when /link leads to /real. A key
    // with nothing after the prefix resolves to itself and stays.
    const auto real = resolve(key.substr(kVersion.size()));
    if (real && std::string(kVersion) + *real != key) changed.emplace_back(read->text(0), std::string(kVersion) + *real);
  }
  auto update = conn.prepare("UPDATE report_reflections SET scope_key = ?1 WHERE id = ?2");
  if (!update) return PathFailure(update.error());
  for (const auto& [id, key] : changed) {
    update->reset();
    update->bind(1, key).bind(2, id);
    if (auto r = update->run(); !r) return r;
  }
  return {};
}

// A project row as the merge needs it. The path is replaced by its resolved form before the merge
// sees it.
struct Project {
  std::string id;
  std::optional<std::string> path, shown;
  int64_t created_at_ms = 0;
  // Archived projects have their paths resolved like the others but take no part in merging.
  bool archived = false;
};

// Returns every project, changed or not, with its path as the table now holds it, so the merge can
// group them without reading the table again.
std::expected<std::vector<Project>, std::string> resolve_project_paths(Connection& conn, Resolver& resolve) {
  std::vector<Project> projects;
  auto read = conn.prepare(
      "SELECT id, ableton_path, ableton_shown_path, created_at_ms, archived_at_ms IS NOT NULL FROM projects");
  if (!read) return PathFailure(read.error());
  while (true) {
    auto more = read->step();
    if (!more) return PathFailure(more.error());
    if (!*more) break;
    projects.push_back({read->text(0), read->opt_text(1), read->opt_text(2), read->int64(3), read->int64(4) != 0});
  }
  auto update = conn.prepare("UPDATE projects SET ableton_path = ?1, ableton_shown_path = ?2 WHERE id = ?3");
  if (!update) return PathFailure(update.error());
  for (auto& p : projects) {
    const auto real = resolve(p.path);
    if (real == p.path) continue;
    // A folder the producer chose keeps the name they chose it by; a set's
    // path came from Live, and a drive path names nothing on this machine.
    if (!p.shown && p.path && !has_als_extension(*p.path) && !looks_like_drive_path(trim_text(*p.path)))
      p.shown = std::string(trim_text(*p.path));
    // The shown name above is copied from the old path, so the path may be replaced only after it.
    p.path = real;
    update->reset();
    update->bind(1, p.path).bind(2, p.shown).bind(3, p.id);
    if (auto r = update->run(); !r) return PathFailure(r.error());
  }
  return projects;
}

// Every statement passed in must take the kept project's id as ?1 and the twin's as ?2. The first
// failure ends the run, leaving the caller to give up the transaction.
std::expected<void, std::string> run_all(Connection& conn, std::initializer_list<std::string_view> statements,
                                         std::string_view kept, std::string_view twin) {
  for (auto sql : statements) {
    auto st = conn.prepare(sql);
    if (!st) return PathFailure(st.error());
    st->bind(1, kept).bind(2, twin);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

// Everything that names the twin names the kept project instead; then the
// twin goes, and with it only its folder facts when the kept project has
// facts of its own.
std::expected<void, std::string> merge_into(Connection& conn, const Project& kept, const Project& twin) {
  // The time update reads the twin's row, so it has to run while that row exists: kept at 100 and
  // twin at 250 leaves the kept project at 250. OR IGNORE skips a folder row whose move would
  // break a uniqueness rule instead of failing the whole merge.
  if (auto r = run_all(conn,
                       {"UPDATE sessions SET project_id = ?1 WHERE project_id = ?2",
                        "UPDATE planner_tasks SET project_id = ?1 WHERE project_id = ?2",
                        "UPDATE producer_notes SET project_id = ?1 WHERE project_id = ?2",
                        "UPDATE report_reflections SET scope_key = 'project:' || ?1 WHERE scope_key = 'project:' || ?2",
                        "UPDATE report_reflections SET scope_key = 'next-session:' || ?1 "
                        "WHERE scope_key = 'next-session:' || ?2",
                        // An older page named a project's scope as a list led by its id.
                        "UPDATE report_reflections SET scope_key = json_set(scope_key, '$[0]', ?1) "
                        "WHERE json_valid(scope_key) AND json_type(scope_key) = 'array' "
                        "AND json_extract(scope_key, '$[0]') = ?2",
                        "UPDATE organize_history SET target_id = ?1 WHERE target_id = ?2",
                        "UPDATE organize_history SET old_project_id = ?1 WHERE old_project_id = ?2",
                        "UPDATE OR IGNORE project_folder_metadata SET project_id = ?1 WHERE project_id = ?2",
                        "UPDATE projects SET updated_at_ms = MAX(updated_at_ms, "
                        "(SELECT updated_at_ms FROM projects WHERE id = ?2)) WHERE id = ?1"},
                       kept.id, twin.id);
      !r)
    return r;
  // Runs only after every reference has moved, and is prepared apart from the others because the
  // twin's id is its only parameter.
  auto drop = conn.prepare("DELETE FROM projects WHERE id = ?1");
  if (!drop) return PathFailure(drop.error());
  drop->bind(1, twin.id);
  return drop->run();
}

// Twins: projects in the library whose sources are one folder. The first
// made is kept, under its own name; when it was made from a set and a twin
// is the connected folder, it takes the folder as its source, so its folder
// is scanned as the producer connected it.
std::expected<void, std::string> merge_twins(Connection& conn, std::vector<Project> projects) {
  std::map<std::string, std::vector<Project>> by_folder;
  for (auto& p : projects) {
    if (p.archived || !p.path) continue;
    // A path that yields no key cannot be matched with another, so its project is left alone.
    if (auto key = path_key(*p.path)) by_folder[*key].push_back(std::move(p));
  }
  for (auto& [key, twins] : by_folder) {
    if (twins.size() < 2) continue;
    // Oldest first, with the id settling equal times so the choice does not depend on the order of
    // reading: (200, b), (100, c), (100, a) sorts to a, c, b, and a is kept.
    std::sort(twins.begin(), twins.end(), [](const Project& a, const Project& b) {
      return a.created_at_ms != b.created_at_ms ? a.created_at_ms < b.created_at_ms : a.id < b.id;
    });
    Project& kept = twins.front();
    for (size_t i = 1; i < twins.size(); ++i) {
      const Project& twin = twins[i];
      // Both paths hold a value, since projects without one were never grouped.
      if (has_als_extension(*kept.path) && !has_als_extension(*twin.path)) {
        auto adopt = conn.prepare("UPDATE projects SET ableton_path = ?1, ableton_shown_path = ?2 WHERE id = ?3");
        if (!adopt) return PathFailure(adopt.error());
        adopt->bind(1, twin.path).bind(2, twin.shown).bind(3, kept.id);
        if (auto r = adopt->run(); !r) return r;
        // The copy in memory must follow the row: once it names a folder the test above fails for
        // later twins, so the first folder in age order stays the source.
        kept.path = twin.path;
        kept.shown = twin.shown;
      }
      if (auto r = merge_into(conn, kept, twin); !r) return r;
    }
  }
  return {};
}

}  // namespace

// An immediate transaction takes SQLite's write lock at the start, so no other writer can come
// between the check for the fact and the work that depends on it.
std::expected<void, std::string> resolve_library_paths(Connection& conn) {
  auto tx = Transaction::begin(conn, TxMode::Immediate);
  if (!tx) return PathFailure(tx.error());
  auto done = already_resolved(conn);
  if (!done) return PathFailure(done.error());
  // Nothing has been written at this point, so there is nothing to commit.
  if (*done) return {};
  Resolver resolve;
  if (auto r = resolve_session_paths(conn, resolve); !r) return r;
  if (auto r = resolve_saved_paths(conn, resolve); !r) return r;
  if (auto r = resolve_reflection_scopes(conn, resolve); !r) return r;
  auto projects = resolve_project_paths(conn, resolve);
  if (!projects) return PathFailure(projects.error());
  // Needs the resolved paths from the step before; two spellings of one folder could otherwise
  // land in different groups.
  if (auto r = merge_twins(conn, std::move(*projects)); !r) return r;
  // Written in the same transaction as the changes, so the library holds both or neither, and a
  // run that failed partway is tried again in full.
  auto mark = conn.prepare("INSERT INTO library_facts (key, value) VALUES (?1, '1')");
  if (!mark) return PathFailure(mark.error());
  mark->bind(1, kPathsResolvedFact);
  if (auto r = mark->run(); !r) return r;
  return tx->commit();
}

}  // namespace tarrow
