/*
 * Turns calls from the page into store operations and their outcomes into answers. A handler reads
 * its arguments from the call, takes the storage lock, runs a store function and wraps what comes
 * back: JSON text for a result, null for plain success, an error otherwise. Failures go out either
 * mapped to a code and message or as the store's own text. The guard from expect_storage_lock
 * frees the lock at the end of its scope or on unlock(), so where a guard is declared decides
 * which work blocks other commands. Some longer passes copy the Storage handle and work on the
 * copy without the lock.
 */
#include "projects/project_commands.h"

#include "app_state/app_state.h"
#include "base/text.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "platform/known_folders.h"
#include "platform/live_paths.h"
#include "projects/achievements.h"
#include "projects/folder_scan.h"
#include "projects/music_folders.h"
#include "projects/planner.h"
#include "projects/project_folders.h"
#include "projects/project_store.h"
#include "projects/reflections.h"
#include "projects/storage_notes.h"
#include "records/json_form.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"
#include "storage/session_queries.h"

#include <limits>
#include <unordered_set>

namespace tarrow {
namespace {

constexpr std::string_view kNoFolderSelected = "No folder selected.";
// Answers a search that succeeded but found nothing; a folder that cannot be read gives the
// search's own error instead.
constexpr std::string_view kNoProjectsFound = "No Ableton projects (.als) found in that folder.";
// Ends in a colon and a space because the text of the caught exception is appended to it.
constexpr std::string_view kSearchStopped = "Looking for your music folder stopped: ";

// Answer::result is handed finished JSON, so a bare string such as a project id has to be written
// as a JSON string first. Numbers and booleans need no such step and are passed as plain text like
// "1" or "true".
std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Combines a code, a message for the user and the store's raw error. Handlers that call
// Answer::error directly skip this and pass the store's text on unchanged.
Answer mapped(std::string_view code, std::string_view message, const std::string& error) {
  return Answer::error(map_command_error(code, message, error));
}

// An answer of nothing, or the failure in the command error form.
Answer done_or(const std::expected<void, std::string>& r, std::string_view code, std::string_view message) {
  // Callers write the store call as the first argument, so it has finished, with their lock guard
  // still alive, before this line looks at its result.
  return r ? Answer::null() : mapped(code, message, r.error());
}

// --- projects ----------------------------------------------------------------

void register_project_list(Dispatcher& d) {
  d.add("list_projects", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    // A missing includeArchived counts as false, the same value the folder commands pass when they
    // want active projects.
    const bool archived = c.opt_boolean("includeArchived").value_or(false);
    // The list is read on a copy of the library handle, outside the lock:
    // on a large library it takes a second, and the page polls it while
    // other commands wait to reach the library.
    const Storage storage = *expect_storage_lock(state.storage_state);
    auto projects = read_projects(storage, archived);
    if (!projects) return mapped("PROJECTS_LIST", "Reading your projects", projects.error());
    return Answer::result(to_json(*projects));
  });

  // Passes only the display name, leaving the Ableton name and path to their defaults; a folder is
  // connected later through connect_project_folder. The answer is the new id, which the page needs
  // for later calls.
  d.add("create_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string name = c.text("displayName");
    auto storage = expect_storage_lock(state.storage_state);
    auto id = insert_project(*storage, name);
    if (!id) return mapped("PROJECT_CREATE", "Creating the project", id.error());
    return Answer::result(json_text(*id));
  });

  d.add("rename_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    const std::string name = c.text("displayName");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(set_project_name(*storage, id, name), "PROJECT_RENAME", "Renaming the project");
  });

  // Refused by set_project_archived while the project still has a session without an end time.
  d.add("archive_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(set_project_archived(*storage, id), "PROJECT_ARCHIVE", "Archiving the project");
  });

  // Fails when the project is not archived, or when another active project already uses the same
  // folder path.
  d.add("unarchive_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(restore_project(*storage, id), "PROJECT_UNARCHIVE", "Restoring the project");
  });
}

// --- folders -----------------------------------------------------------------
// The commands that walk folders run on the command pool rather than on the
// thread that dispatches (the window's), so a large music folder never
// freezes the window; they still serialise on the storage lock.

Answer connect_with_project(AppState& state, const std::string& path, const std::string& project_id) {
  // The name comes from the path as it was given, while the path from real_machine_path becomes
  // the stored source. Both are worked out before the lock is taken.
  const std::string name = project_name_from_folder(path);
  const std::string real = real_machine_path(path);
  auto storage = expect_storage_lock(state.storage_state);
  // The relink must come first: the scan receives only the project id, so the folder has to be
  // stored by then. One guard covers both steps, which keeps other commands that take the lock
  // from running in between. The relink commits by itself, so a failed scan still leaves the
  // project linked to the new folder.
  if (auto linked = relink_project_folder(*storage, project_id, name, real, path); !linked)
    return mapped("PROJECT_FOLDER_CONNECT", "Connecting the folder", linked.error());
  auto scanned = scan_project_folder(*storage, project_id);
  if (!scanned) {
    // The folder path goes along as the subject of the error, in the form the user gave.
    return Answer::error(map_result_error_with_subject(std::move(scanned), "PROJECT_FOLDER_SCAN",
                                                       "Scanning the folder for sets", std::filesystem::path(path))
                             .error());
  }
  // Counts connected projects, to match the count from connect_found_folders; it is "1" even when
  // the scan added no sets.
  return Answer::result("1");
}

// Connects a whole music folder in three steps: find the project folders, import those not yet
// known, then scan the matching projects for sets. The search and the path conversion run before
// the lock is taken; the import, the listing and the scans share one guard.
Answer connect_found_folders(AppState& state, const std::string& path) {
  auto found = find_project_folders(path);
  if (!found) return Answer::error(found.error());
  if (found->empty()) return Answer::error(kNoProjectsFound);
  // The found path is saved as shown_path before path is overwritten; in the other order the
  // original would be lost. The import drops shown_path again where the two are equal.
  for (auto& f : *found) {
    f.shown_path = f.path;
    f.path = real_machine_path(f.path);
  }

  auto storage = expect_storage_lock(state.storage_state);
  auto created = import_folder_projects(*storage, *found);
  if (!created) return Answer::error(created.error());
  // The import returns a count and no ids, so the active projects are read again and matched to
  // the found folders by path.
  auto projects = read_projects(*storage, false);
  if (!projects) return Answer::error(projects.error());
  std::unordered_set<std::string> keys;
  // Keys are built from the converted paths, the ones the import stored. A path that yields no key
  // is left out here, just as the import skips it.
  for (const auto& f : *found) {
    if (auto key = path_key(f.path)) keys.insert(std::move(*key));
  }
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    const auto key = path_key(*project.ableton_path);
    if (!key || !keys.contains(*key)) continue;
    // Projects that were already connected match as well and are scanned again. The first failed
    // scan ends the command, but the rows imported before it stay.
    if (auto scanned = scan_project_folder(*storage, project.id); !scanned) return Answer::error(scanned.error());
  }
  // Counts new projects only. If three folders are found and one already belongs to an active
  // project, all three are scanned and the answer is "2".
  return Answer::result(std::to_string(*created));
}

void register_folder_commands(Dispatcher& d) {
  // With a projectId the path becomes that project's folder; without one the path is searched and
  // may yield several projects.
  d.add("connect_project_folder", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string raw = c.text("path");
    const auto project_id = c.opt_text("projectId");
    // Trimming comes before the empty check, so a path made of spaces is answered as no selection
    // rather than searched.
    const std::string path(trim_text(raw));
    if (path.empty()) return Answer::error(kNoFolderSelected);
    return project_id ? connect_with_project(state, path, *project_id) : connect_found_folders(state, path);
  });

  d.add("rescan_project_folder", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    auto added = scan_project_folder(*storage, id);
    // The count is already a value of its own, so the lock can go before the answer is built.
    storage.unlock();
    if (!added) return mapped("PROJECT_FOLDER_SCAN", "Scanning the folder for sets", added.error());
    return Answer::result(std::to_string(*added));
  });

  // Measures the folder of one active project, or of all active projects when projectId is
  // missing, and stores the facts. A folder that cannot be measured is counted and passed over, so
  // one missing drive does not end the whole refresh.
  d.add("refresh_project_folder_metadata", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto wanted = c.opt_text("projectId");
    // The guard is a temporary that dies at the end of this statement; what remains is a copy of
    // the handle, used without the lock below.
    const Storage handle = *expect_storage_lock(state.storage_state);
    auto projects = read_projects(handle, false);
    if (!projects) return Answer::error(projects.error());
    // The list was read without archived projects, so the id of an archived one also ends here.
    // Without this check an unknown id would match nothing in the loop and look like a refresh
    // with zero results.
    if (wanted && std::none_of(projects->begin(), projects->end(), [&](const auto& p) { return p.id == *wanted; }))
      return Answer::error("Project not found: " + *wanted);

    int64_t refreshed = 0, unavailable = 0;
    for (const auto& project : *projects) {
      if (wanted && project.id != *wanted) continue;
      const auto folder = project.ableton_path ? project_folder_of(*project.ableton_path) : std::nullopt;
      // Covers both a project with no stored path and a path from which no folder can be derived.
      if (!folder) {
        ++unavailable;
        continue;
      }
      // Measured without the lock: other library commands go on meanwhile.
      auto facts = inspect_project_folder(*folder, *handle.clock);
      if (!facts) {
        ++unavailable;
        continue;
      }
      // The guard lives for one pass of the loop, so the lock is free again before the next folder
      // is measured. Unlike a failed measurement, a failed save ends the command; facts saved for
      // earlier projects stay.
      auto relock = expect_storage_lock(state.storage_state);
      if (auto saved = save_folder_metadata(*relock, project.id, *facts); !saved) return Answer::error(saved.error());
      ++refreshed;
    }
    // With five projects, one without a folder and one whose folder cannot be measured, the answer
    // holds refreshed 3 and unavailable 2.
    JsonWriter w;
    w.begin_object().field("refreshed", refreshed).field("unavailable", unavailable).end_object();
    return Answer::result(w.take());
  });

  d.add("list_project_als_files", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    auto source = read_project_folder(*storage, id);
    if (!source) return Answer::error(source.error());
    // The outer result reports a failed read, the inner optional a project without a folder. The
    // second case is no error: the array below simply stays empty.
    const auto folder = *source ? project_folder_of(**source) : std::nullopt;
    JsonWriter w;
    w.begin_array();
    if (folder) {
      for (const auto& set : list_folder_sets(*folder)) w.begin_object().field("name", set.name).field("path", set.path).end_object();
    }
    w.end_array();
    return Answer::result(w.take());
  });

  // Collects paths from the library under the lock, then releases it before looking at the user's
  // folders and ranking the suggestions.
  d.add("suggest_music_folders", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    std::vector<std::string> library_folders;
    std::vector<std::string> captured;
    {
      auto storage = expect_storage_lock(state.storage_state);
      // Archived projects are included here, unlike in the refresh, since their folders also tell
      // where music is kept.
      auto projects = read_projects(*storage, true);
      if (!projects) return Answer::error(projects.error());
      for (const auto& p : *projects) {
        if (p.ableton_path) library_folders.push_back(*p.ableton_path);
      }
      auto sets = read_captured_set_paths(*storage);
      if (!sets) return Answer::error(sets.error());
      // Moved to the outer vector because the sets result ends with this block, together with the
      // lock.
      captured = std::move(*sets);
    }
    // The search for folders may throw, for instance on a file system error; catching it here
    // turns the exception into an ordinary error answer.
    try {
      const auto usual = music_folder_candidates(known_user_folders());
      return Answer::result(to_json(rank_music_folder_suggestions(captured, usual, library_folders)));
    } catch (const std::exception& e) {
      return Answer::error(std::string(kSearchStopped) + e.what());
    }
  });
}

// --- planner -----------------------------------------------------------------

PlannerFields planner_fields(const CommandCall& c) {
  // The values are positional, so their order must match PlannerFields. Several neighbours are
  // plain text, and swapping two of those would still compile.
  return PlannerFields{c.text("title"), c.text("dueDate"), c.opt_text("dueTime"), c.text("taskType"),
                       c.opt_text("projectId"), c.opt_text("notes")};
}

void register_planner_commands(Dispatcher& d) {
  d.add("list_planner_tasks", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto storage = expect_storage_lock(state.storage_state);
    auto tasks = read_planner_tasks(*storage);
    // The tasks are held in memory by now; turning them into JSON needs no library access, so
    // other commands need not wait for it.
    storage.unlock();
    if (!tasks) return mapped("PLANNER_LIST", "Reading your planner", tasks.error());
    return Answer::result(to_json(*tasks));
  });

  // The page supplies the id. Both the id and the fields are checked before the lock is taken, so
  // bad input never reaches the store. The answer is the task as the store returned it.
  d.add("create_planner_task", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string raw_id = c.text("id");
    const PlannerFields given = planner_fields(c);
    const auto id = planner_task_id(raw_id);
    if (!id) return Answer::error(kTaskCreateRetry);
    auto fields = validate_planner_task(given);
    if (!fields) return Answer::error(fields.error());
    auto storage = expect_storage_lock(state.storage_state);
    auto task = insert_planner_task(*storage, *id, *fields);
    if (!task) return Answer::error(task.error());
    return Answer::result(to_json(*task));
  });

  d.add("update_planner_task", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string raw_id = c.text("id");
    // Read through the same helper as for a new task, so an edit sends the whole task and not just
    // the changed fields.
    const PlannerFields given = planner_fields(c);
    const bool completed = c.boolean("completed");
    const auto id = planner_task_id(raw_id);
    if (!id) return Answer::error(kTaskUpdateRetry);
    auto fields = validate_planner_task(given);
    if (!fields) return Answer::error(fields.error());
    auto storage = expect_storage_lock(state.storage_state);
    auto task = edit_planner_task(*storage, *id, *fields, completed);
    if (!task) return Answer::error(task.error());
    return Answer::result(to_json(*task));
  });

  d.add("delete_planner_task", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string raw_id = c.text("id");
    auto storage = expect_storage_lock(state.storage_state);
    // The id is only trimmed here and does not pass through planner_task_id as in create and
    // update.
    return done_or(remove_planner_task(*storage, trim_text(raw_id)), "PLANNER_DELETE", "Deleting the task");
  });
}

// --- notes ---------------------------------------------------------------------

void register_note_commands(Dispatcher& d) {
  d.add("list_producer_notes", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto storage = expect_storage_lock(state.storage_state);
    auto notes = read_producer_notes(*storage);
    storage.unlock();
    if (!notes) return mapped("NOTES_LIST", "Reading your notes", notes.error());
    return Answer::result(to_json(*notes));
  });

  d.add("save_producer_note", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    // The note is parsed in full before the lock is taken; import_producer_notes uses the same
    // reader for each of its entries.
    const auto note = c.record<ProducerNote>("note", read_producer_note);
    auto storage = expect_storage_lock(state.storage_state);
    auto saved = upsert_producer_note(*storage, note);
    if (!saved) return mapped("NOTE_SAVE", "Saving the note", saved.error());
    // The store's boolean reaches the page as its result, so false is a successful answer and
    // distinct from an error.
    return Answer::result(*saved ? "true" : "false");
  });

  d.add("delete_producer_note", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("id");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(remove_producer_note(*storage, id), "NOTE_DELETE", "Deleting the note");
  });

  d.add("import_producer_notes", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    // The whole list is parsed before anything is written, and is then handed to the store in a
    // single call.
    const auto notes = c.record_list<ProducerNote>("notes", read_producer_note);
    auto storage = expect_storage_lock(state.storage_state);
    // A clock failure does not stop the import; the time passed on is then 0.
    const int64_t now = now_ms(*storage).value_or(0);
    auto imported = import_notes_once(*storage, notes, now);
    if (!imported) return mapped("NOTES_IMPORT", "Moving your notes into the library", imported.error());
    return Answer::result(*imported ? "true" : "false");
  });
}

// --- reflections -----------------------------------------------------------------

std::expected<int64_t, std::string> read_created_at(const Json& v) {
  // Reads the time as unsigned, so the result is never below zero, and then makes sure it fits the
  // signed 64-bit field it is kept in.
  auto n = json_as_u64(v);
  if (!n) return std::unexpected(n.error());
  // 9223372036854775807 is the largest value accepted; one more is refused, because the cast below
  // would turn it negative.
  if (*n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::unexpected(invalid_value(v, "a time in milliseconds"));
  return static_cast<int64_t>(*n);
}

void register_reflection_commands(Dispatcher& d) {
  d.add("list_report_reflections", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto storage = expect_storage_lock(state.storage_state);
    auto list = read_reflections(*storage);
    storage.unlock();
    if (!list) return mapped("REFLECTIONS_LIST", "Reading your reflections", list.error());
    return Answer::result(to_json(*list));
  });

  // The id and the creation time come from the page, not from the store's clock. All arguments are
  // read before the lock is taken.
  d.add("add_report_reflection", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    ReportReflection r;
    r.id = c.text("id");
    r.scope_key = c.text("scopeKey");
    r.scope_label = c.text("scopeLabel");
    r.context = c.text("context");
    r.text = c.text("text");
    // Both id lists travel as plain text and are stored in the record without being parsed here.
    r.capture_ids = c.text("captureIds");
    r.evidence_ids = c.text("evidenceIds");
    r.created_at_ms = c.record<int64_t>("createdAtMs", read_created_at);
    auto storage = expect_storage_lock(state.storage_state);
    auto added = insert_reflection(*storage, r);
    return added ? Answer::null() : Answer::error(added.error());
  });

  // Takes nothing but the id and the new text, so the scope, context and linked ids sent at
  // creation are not part of an edit.
  d.add("update_report_reflection", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("id");
    const std::string text = c.text("text");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(set_reflection_text(*storage, id, text), "REFLECTION_UPDATE", "Saving the reflection");
  });

  d.add("delete_report_reflection", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("id");
    auto storage = expect_storage_lock(state.storage_state);
    return done_or(remove_reflection(*storage, id), "REFLECTION_DELETE", "Deleting the reflection");
  });
}

// --- achievements ------------------------------------------------------------------

void register_achievement_commands(Dispatcher& d) {
  d.add("get_achievement_facts", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    // Declared outside the block so that the handle outlives the guard, which is released at the
    // closing brace.
    Storage handle;
    {
      auto storage = expect_storage_lock(state.storage_state);
      handle = *storage;
    }
    // Only the path is taken under the lock: the pass reads the whole
    // history and must not hold up the other library commands.
    auto conn = open_connection(handle);
    // Opening the connection and computing the facts share one code and message; the page sees
    // both as a failure to read achievements.
    if (!conn) return mapped("ACHIEVEMENTS_READ", "Reading achievements", conn.error());
    auto facts = compute_achievement_facts(*conn);
    if (!facts) return mapped("ACHIEVEMENTS_READ", "Reading achievements", facts.error());
    return Answer::result(to_json(*facts));
  });
}

}  // namespace

// The entry point that makes the handlers reachable. A new group of commands must be called from
// here, or the dispatcher will not know its names.
void register_project_commands(Dispatcher& d) {
  register_project_list(d);
  register_folder_commands(d);
  register_planner_commands(d);
  register_note_commands(d);
  register_reflection_commands(d);
  register_achievement_commands(d);
}

}  // namespace tarrow
