// The page's commands that steer the take by hand: start a fresh take, start
// one filed under a project, capture into the take of the set open in Live,
// point a take at another set file, delete a saved session; and the open
// set's tempo and key. All synchronous. A fresh take's row is written before
// it becomes the active take, so no event is ever filed under a take the
// library does not have.
#pragma once

#include "records/status_records.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

class Dispatcher;
struct AppState;
struct ListenerMetrics;

inline constexpr std::string_view kHistoryOnly =
    "This Tarrow window is viewing history only because another Tarrow is already receiving from Ableton. Quit "
    "the other Tarrow from the system tray, then reopen this window before resuming or starting a take.";

std::expected<void, std::string> refuse_if_history_only(ListenerMetrics& metrics);
std::expected<void, std::string> require_project(AppState& state, const std::optional<std::string>& project_id);
std::expected<void, std::string> open_set_in_project(AppState& state, const std::optional<std::string>& project_id);
// Trimmed, "\" separators, no trailing "\", lower-cased.
std::string normalize_set_path(std::string_view path);

// Ends the current take and makes a fresh one, filed under the project.
std::expected<SessionStatus, std::string> start_take_for_project(AppState& state,
                                                                 const std::optional<std::string>& project_id);

std::expected<SessionStatus, std::string> start_new_session(AppState& state);
std::expected<SessionStatus, std::string> new_take_for_project(AppState& state,
                                                               const std::optional<std::string>& project_id);
std::expected<SessionStatus, std::string> open_take_for_open_file(AppState& state,
                                                                  const std::optional<std::string>& project_id);
std::expected<void, std::string> relink_take(AppState& state, std::string_view session_id, std::string_view als_path);
std::expected<SessionStatus, std::string> delete_saved_session(AppState& state, std::string_view session_id);

// start_new_session, new_take_for_project, open_take_for_open_file,
// relink_take, delete_saved_session and get_open_set_music.
void register_take_commands(Dispatcher& dispatcher);

}  // namespace tarrow
