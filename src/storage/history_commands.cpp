#include "storage/history_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/text.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "records/json_form.h"
#include "storage/saves_queries.h"
#include "storage/session_projects.h"
#include "storage/session_queries.h"


namespace tarrow {

std::expected<void, std::string> set_capture_name(const Storage& storage, std::string_view session_id,
                                                  std::string_view capture_name) {
  const std::string_view name = trim_text(capture_name);
  if (name.empty()) return std::unexpected(std::string("Capture name cannot be empty."));
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("UPDATE sessions SET capture_name = ?1 WHERE id = ?2");
  if (!st) return std::unexpected("Failed to rename capture: " + st.error());
  st->bind(1, name).bind(2, session_id);
  if (auto r = st->run(); !r) return std::unexpected("Failed to rename capture: " + r.error());
  if (conn->changes() == 0) return std::unexpected("Saved session not found: " + std::string(session_id));
  return {};
}

namespace {

template <class T>
Answer list_answer(const std::expected<std::vector<T>, std::string>& r, std::string_view code,
                   std::string_view message) {
  if (!r) return Answer::error(map_command_error(code, message, r.error()));
  return Answer::result(to_json(*r));
}

}  // namespace

void register_history_commands(Dispatcher& d) {
  d.add("list_saved_sessions", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    // Read on a copy of the library handle, outside the lock: a poll that
    // takes a second on a large library holds up no other command.
    const Storage storage = *expect_storage_lock(state.storage_state);
    auto sessions = read_saved_sessions(storage);
    if (!sessions) return Answer::error(sessions.error());
    console_line("COMMAND list_saved_sessions called -> " + std::to_string(sessions->size()) + " sessions");
    return Answer::result(to_json(*sessions));
  });

  d.add("load_session_events", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    // Read on a copy of the library handle, outside the lock, as the lists
    // are: a long take's timeline holds up no other command while it is read.
    const Storage storage = *expect_storage_lock(state.storage_state);
    // Written while the rows are read: a long take's answer is tens of
    // megabytes, and a list of records first would double the work.
    auto answer = read_session_events_json(storage, id);
    if (!answer) return Answer::error(answer.error());
    console_line("COMMAND load_session_events called -> session_id: " + id + ", " +
                 std::to_string(answer->event_count) + " events");
    return Answer::result(std::move(answer->json));
  });

  d.add("rename_capture", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    const std::string name = c.text("captureName");
    auto storage = expect_storage_lock(state.storage_state);
    auto r = set_capture_name(*storage, id, name);
    if (!r) return Answer::error(map_command_error("CAPTURE_RENAME", "Renaming the capture", r.error()));
    return Answer::null();
  });

  d.add("assign_session_to_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("sessionId");
    const auto project = c.opt_text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    auto r = assign_session_project(*storage, id, project);
    if (!r) return Answer::error(map_command_error("SESSION_ASSIGN", "Moving the session to a project", r.error()));
    return Answer::null();
  });

  d.add("get_observed_saves", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto ids = c.text_list("sessionIds");
    auto storage = expect_storage_lock(state.storage_state);
    return list_answer(read_observed_saves(*storage, ids), "SAVES_READ", "Reading saves");
  });

  d.add("get_capture_script_versions", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto ids = c.text_list("sessionIds");
    auto storage = expect_storage_lock(state.storage_state);
    return list_answer(read_script_versions(*storage, ids), "SCRIPT_VERSIONS_READ", "Reading script versions");
  });
}

}  // namespace tarrow
