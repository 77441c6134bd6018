/*
 * Runs the page's take commands against shared state that sits behind three locks: session,
 * storage and connection. Each lock is held in its own short block and no function here holds two
 * at once, so values are copied out and state is looked at again where it may have moved in
 * between. The commands that start or open a take first make their checks, then end the active
 * take, finish its row, write or resolve the next row, and only then activate it and clear the
 * recent events. Failures travel back as text, which the handlers at the end turn into answers.
 */
#include "capture/take_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/text.h"
#include "capture/metrics.h"
#include "capture/open_set_music.h"
#include "capture/session.h"
#include "command/command_error.h"
#include "command/dispatcher.h"
#include "command/lock_helpers.h"
#include "platform/live_paths.h"
#include "storage/project_lookups.h"
#include "storage/session_projects.h"
#include "storage/session_queries.h"
#include "storage/sql_util.h"
#include "storage/takes.h"

namespace tarrow {
namespace {

// The file name of a set path as Live gave it (either separator), or the
// whole path when it names no file.
std::string set_file_name(const std::string& path) {
  // Keeps the last piece that is neither empty nor ".", so "C:\Sets\Song.als" gives "Song.als" and
  // "C:\Sets\" gives "Sets".
  std::string_view last;
  for (auto piece : split_any(path, "/\\")) {
    if (!piece.empty() && piece != ".") last = piece;
  }
  // A path ending in ".." names no file, so it is shown whole.
  if (last.empty() || last == "..") return path;
  return std::string(last);
}

// Writes the row of a fresh take: its id is made from the clock, past every
// id in the library and past the last take this process named, so a take
// deleted a moment ago never lends its id (and its queued events) to it.
std::expected<SessionStatus, std::string> insert_fresh_take(const Storage& storage, std::optional<uint64_t> floor_ms) {
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // The search starts at the later of clock and floor: with the clock at 1000 and a floor of 1501
  // it starts at 1501.
  int64_t from = *now;
  if (floor_ms && static_cast<int64_t>(*floor_ms) > from) from = static_cast<int64_t>(*floor_ms);
  auto ms = free_id_ms(*conn, "SELECT 1 FROM sessions WHERE id = ?1", "session-", from);
  if (!ms) return std::unexpected("Failed to save session start: " + ms.error());
  // One number serves as both id and start time: 1501 gives "session-1501" started at 1501. The
  // start can therefore lie slightly ahead of the clock when the floor or a taken id pushed it on.
  const SessionStatus status{true, "session-" + std::to_string(*ms), static_cast<uint64_t>(*ms), std::nullopt};
  if (auto r = insert_active_session(storage, status); !r) return std::unexpected(r.error());
  return status;
}

// Writes a fresh take's row, then makes it the active take. When a take
// became active in between (a rotation on a reader thread), that one stays
// and the row just written, still empty, goes again.
std::expected<SessionStatus, std::string> activate_fresh_take(AppState& state) {
  // The id is read without asking whether its take is active, so an ended take whose id is still
  // held counts too. For "session-1500" the floor becomes 1501.
  std::optional<uint64_t> floor;
  {
    auto session = expect_session_lock(state.session_state);
    if (session->session_id) {
      if (auto last = take_id_ms(*session->session_id)) floor = *last + 1;
    }
  }
  std::expected<SessionStatus, std::string> fresh;
  {
    auto storage = expect_storage_lock(state.storage_state);
    fresh = insert_fresh_take(*storage, floor);
  }
  if (!fresh) return fresh;
  SessionStatus current;
  bool kept_other = false;
  {
    // The session lock was free while the row was being written, so whether a take is active must
    // be asked again here, under the same lock that the activation needs.
    auto session = expect_session_lock(state.session_state);
    if (session->active) {
      kept_other = true;
      current = session_status(*session);
    } else {
      current = activate_session(*session, *fresh->session_id, *fresh->started_at_ms, *fresh->started_at_ms);
    }
  }
  // The row is removed only after the session lock is released. The result is dropped because the
  // take that stayed is the answer either way.
  if (kept_other) {
    auto storage = expect_storage_lock(state.storage_state);
    (void)delete_session(*storage, *fresh->session_id);
  }
  return current;
}

}  // namespace

// The three commands that start or open a take call this before anything else, so a refusal leaves
// the active take as it was.
std::expected<void, std::string> refuse_if_history_only(ListenerMetrics& metrics) {
  if (metrics.capture_port_conflict.load()) return std::unexpected(std::string(kHistoryOnly));
  return {};
}

// No project id passes, because a take may be unfiled. Otherwise the id must match a listed
// project exactly; a failed read of the list is an error too, not a pass.
std::expected<void, std::string> require_project(AppState& state, const std::optional<std::string>& project_id) {
  if (!project_id) return {};
  auto storage = expect_storage_lock(state.storage_state);
  auto projects = read_projects(*storage, false);
  if (!projects) return std::unexpected(projects.error());
  for (const auto& p : *projects) {
    if (p.id == *project_id) return {};
  }
  return std::unexpected("Project not found or archived: " + *project_id);
}

// Gives a form for comparing, so both sides of a comparison must go through it: " C:/Sets/Song/ "
// becomes "c:\sets\song". The lower-casing makes it unfit for opening a file where case counts,
// and a path of separators alone comes out empty.
std::string normalize_set_path(std::string_view path) {
  std::string text = replace_all(trim_text(path), "/", "\\");
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return lower_text(text);
}

// Refuses only on a known mismatch: with no open set, no project or no folder stored for the
// project there is nothing to compare, and the call passes. A failed read of the folder is an
// error.
std::expected<void, std::string> open_set_in_project(AppState& state, const std::optional<std::string>& project_id) {
  std::optional<std::string> open_path;
  {
    auto conn = expect_connection_lock(state.connection_state);
    open_path = conn->open_als_path;
  }
  if (!open_path || !project_id) return {};
  std::expected<std::optional<std::string>, std::string> folder;
  {
    auto storage = expect_storage_lock(state.storage_state);
    folder = read_project_folder(*storage, *project_id);
  }
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return {};
  // Either may be a drive path Live wrote under the compatibility layer.
  const std::string open_form = normalize_set_path(machine_path_text(trim_text(*open_path)));
  const std::string folder_form = normalize_set_path(machine_path_text(trim_text(**folder)));
  bool belongs = false;
  // The stored folder may itself name a set file, and then only that very file belongs. Testing
  // for lower-case ".als" is enough because the form is already lower-cased.
  if (folder_form.size() >= 4 && folder_form.ends_with(".als")) {
    belongs = open_form == folder_form;
  } else {
    // The separator after the prefix keeps sibling folders apart: for "c:\sets\song",
    // "c:\sets\song\v2.als" belongs, while "c:\sets\song2\v1.als" has a "2" at index 12 and does
    // not. The size test comes first so that the index is within the text.
    belongs = open_form.size() > folder_form.size() && open_form.starts_with(folder_form) &&
              open_form[folder_form.size()] == '\\';
  }
  if (belongs) return {};
  return std::unexpected("Ableton currently has '" + set_file_name(*open_path) +
                         "' open, not a version in this project. Open the matching set before starting this capture.");
}

// Makes no checks of its own; callers do that first, because the active take is ended in the first
// step. A step that fails returns at once and does not undo the earlier ones, so an error from
// filing leaves the fresh take active.
std::expected<SessionStatus, std::string> start_take_for_project(AppState& state,
                                                                 const std::optional<std::string>& project_id) {
  SessionStatus ended;
  {
    auto session = expect_session_lock(state.session_state);
    ended = end_active_session(*session, *state.clock);
  }
  // Only a status that names a take has a row to finish. If finishing fails, no fresh take is
  // made.
  if (ended.session_id) {
    auto storage = expect_storage_lock(state.storage_state);
    if (auto r = finish_session(*storage, ended); !r) return std::unexpected(r.error());
  }
  auto fresh = activate_fresh_take(state);
  if (!fresh) return fresh;
  // Comes after activation, so a failed start leaves the recent events in place.
  clear_recent_events(state);
  // The take filed here is the one that is now active, which may be one that another thread
  // activated first rather than the row written by this call.
  if (project_id && fresh->session_id) {
    auto storage = expect_storage_lock(state.storage_state);
    if (auto r = assign_session_project(*storage, *fresh->session_id, project_id); !r)
      return std::unexpected(r.error());
  }
  return fresh;
}

std::expected<SessionStatus, std::string> start_new_session(AppState& state) {
  if (auto r = refuse_if_history_only(state.listener_metrics); !r) return std::unexpected(r.error());
  auto status = start_take_for_project(state, std::nullopt);
  if (!status) return status;
  console_line(std::string("COMMAND start_new_session called -> active: ") + (status->active ? "true" : "false") +
               ", session_id: " + debug_option(status->session_id));
  return status;
}

// All three checks run before start_take_for_project, so a wrong project or a wrong open set never
// ends the running take.
std::expected<SessionStatus, std::string> new_take_for_project(AppState& state,
                                                               const std::optional<std::string>& project_id) {
  if (auto r = refuse_if_history_only(state.listener_metrics); !r) return std::unexpected(r.error());
  if (auto r = require_project(state, project_id); !r) return std::unexpected(r.error());
  if (auto r = open_set_in_project(state, project_id); !r) return std::unexpected(r.error());
  auto status = start_take_for_project(state, project_id);
  if (!status) return status;
  console_line("COMMAND new_take_for_project -> new take " + debug_option(status->session_id) + " (project " +
               debug_option(project_id) + ")");
  return status;
}

// Has three outcomes: the active take is kept, it is claimed for the project if it was unfiled, or
// it is ended and the storage resolves which take the open set goes on in.
std::expected<SessionStatus, std::string> open_take_for_open_file(AppState& state,
                                                                  const std::optional<std::string>& project_id) {
  if (auto r = refuse_if_history_only(state.listener_metrics); !r) return std::unexpected(r.error());
  if (auto r = require_project(state, project_id); !r) return std::unexpected(r.error());
  if (auto r = open_set_in_project(state, project_id); !r) return std::unexpected(r.error());

  // This one copy of the path is used for the comparison, for resolving the take and for the
  // binding at the end, so these agree even if Live opens another set meanwhile.
  std::optional<std::string> open_path;
  {
    auto conn = expect_connection_lock(state.connection_state);
    open_path = conn->open_als_path;
  }
  SessionStatus current;
  {
    auto session = expect_session_lock(state.session_state);
    current = session_status(*session);
  }
  std::optional<std::string> take_path;
  {
    auto conn = expect_connection_lock(state.connection_state);
    take_path = conn->take_als_path;
  }

  // The active take can go on only if it is bound to the very set that is open. The paths are
  // compared as stored, without normalize_set_path, so a mere difference in spelling leads to the
  // resolving below.
  if (current.session_id && project_id && open_path && take_path && current.active && *take_path == *open_path) {
    const std::string& id = *current.session_id;
    std::expected<std::optional<SavedSession>, std::string> stored;
    {
      auto storage = expect_storage_lock(state.storage_state);
      stored = read_saved_session(*storage, id);
    }
    // A failed read or a missing row is not an error here; it falls through to ending and
    // resolving, as does a take filed under another project.
    if (stored && *stored) {
      const auto& filed = (*stored)->project_id;
      if (!filed) {
        {
          auto storage = expect_storage_lock(state.storage_state);
          if (auto r = assign_session_project(*storage, id, project_id); !r) return std::unexpected(r.error());
        }
        console_line("COMMAND open_take_for_open_file -> claimed active take " + id + " for project " + *project_id);
        // The take simply continues, so it is neither ended nor activated again, and the recent
        // events stay.
        return current;
      }
      if (*filed == *project_id) {
        console_line("COMMAND open_take_for_open_file -> kept active take " + id + " for project " + *project_id);
        return current;
      }
    }
  }

  SessionStatus ended;
  {
    auto session = expect_session_lock(state.session_state);
    ended = end_active_session(*session, *state.clock);
  }
  std::expected<SessionStatus, std::string> resolved;
  {
    // Finishing the old take and resolving the next share one hold of the storage lock, so no
    // other holder of it can act between the two. The old row is finished first, and if that fails
    // nothing is resolved.
    auto storage = expect_storage_lock(state.storage_state);
    if (ended.session_id) {
      if (auto r = finish_session(*storage, ended); !r) return std::unexpected(r.error());
    }
    resolved = resolve_open_file_take(*storage, project_id, open_path);
  }
  if (!resolved) return resolved;
  clear_recent_events(state);
  // A status lacking an id or a start time activates nothing. The stored start is passed for both
  // times.
  if (resolved->session_id && resolved->started_at_ms) {
    auto session = expect_session_lock(state.session_state);
    activate_session(*session, *resolved->session_id, *resolved->started_at_ms, *resolved->started_at_ms);
  }
  {
    auto conn = expect_connection_lock(state.connection_state);
    // Binds the take to the set, which is what the comparison near the top reads on the next call.
    // With no open set this clears the binding.
    conn->take_als_path = open_path;
  }
  console_line("COMMAND open_take_for_open_file -> take " + debug_option(resolved->session_id) + " (project " +
               debug_option(project_id) + ", open_als " + debug_option(open_path) + ")");
  return resolved;
}

// Changes the stored row first and touches the connection state only when that worked. The given
// path is trimmed and turned into a machine path before it is stored.
std::expected<void, std::string> relink_take(AppState& state, std::string_view session_id, std::string_view als_path) {
  std::expected<void, std::string> r;
  {
    auto storage = expect_storage_lock(state.storage_state);
    r = relink_take_to_set(*storage, session_id, real_machine_path(trim_text(als_path)));
  }
  if (!r) return std::unexpected(map_command_error("TAKE_RELINK", "Relinking the take to its set", r.error()));
  // The take may be the one the rules remember as bound to no set.
  auto conn = expect_connection_lock(state.connection_state);
  // Only the mark of this take is cleared; another take remembered as unbound stays so.
  if (conn->unbound_take_id == session_id) conn->unbound_take_id.reset();
  return {};
}

// Deleting any take but the current one leaves the session state alone and answers with the status
// read at the start. Deleting the current one puts a fresh take in its place.
std::expected<SessionStatus, std::string> delete_saved_session(AppState& state, std::string_view session_id) {
  SessionStatus before;
  bool current = false;
  {
    auto session = expect_session_lock(state.session_state);
    before = session_status(*session);
    // Compares the id alone, so a take that has ended but is still held in the session state
    // counts as current too.
    current = session->session_id && *session->session_id == session_id;
  }
  {
    // The row goes before the session is ended, so a failed delete leaves the current take
    // running.
    auto storage = expect_storage_lock(state.storage_state);
    if (auto r = delete_session(*storage, session_id); !r) return std::unexpected(r.error());
  }
  if (!current) {
    console_line("COMMAND delete_saved_session called -> deleted archived session_id: " + std::string(session_id));
    return before;
  }
  {
    auto session = expect_session_lock(state.session_state);
    // The ended status is dropped: its row is already deleted, so there is nothing to finish.
    end_active_session(*session, *state.clock);
  }
  auto fresh = activate_fresh_take(state);
  if (!fresh) return fresh;
  clear_recent_events(state);
  console_line("COMMAND delete_saved_session called -> deleted active session_id: " + std::string(session_id) +
               ", new session_id: " + debug_option(fresh->session_id));
  return fresh;
}

void register_take_commands(Dispatcher& d) {
  // Captured by copy in the handlers, since it is a local and the handlers may be called after
  // this function has returned.
  auto answer = [](const std::expected<SessionStatus, std::string>& r) {
    return r ? Answer::result(to_json(*r)) : Answer::error(r.error());
  };
  d.add("start_new_session", Mode::Sync, [answer](CommandCall& c) { return answer(start_new_session(c.state())); });
  d.add("new_take_for_project", Mode::Sync, [answer](CommandCall& c) {
    auto& state = c.state();
    const auto project = c.opt_text("projectId");
    return answer(new_take_for_project(state, project));
  });
  d.add("open_take_for_open_file", Mode::Sync, [answer](CommandCall& c) {
    auto& state = c.state();
    const auto project = c.opt_text("projectId");
    return answer(open_take_for_open_file(state, project));
  });
  d.add("relink_take", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    const std::string path = c.text("alsPath");
    auto r = relink_take(state, id, path);
    // Success has no status to report, so the answer is null rather than a record.
    return r ? Answer::null() : Answer::error(r.error());
  });
  d.add("delete_saved_session", Mode::Sync, [answer](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    return answer(delete_saved_session(state, id));
  });
  d.add("get_open_set_music", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    // Hands over the connection state itself, unlocked, instead of a copy of its fields.
    return Answer::result(to_json(get_open_set_music(state.connection_state, *state.clock)));
  });
}

}  // namespace tarrow
