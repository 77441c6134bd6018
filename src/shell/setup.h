// The one-time start-up routine, run on the main thread before the event
// loop: decide whether this process may go on, build the tray, prepare the
// data folder and its settings, open the library, resume or open the capture
// session and start capture. Later steps rely on what earlier ones establish,
// so the order is fixed. The library and capture steps are calls into their
// own subsystems, handed in as SetupServices.
#pragma once

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "records/status_records.h"
#include "shell/app_context.h"
#include "shell/close_to_tray.h"
#include "shell/first_instance.h"
#include "shell/startup_timeline.h"
#include "shell/window_tray.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct SetupServices {
  // Creates the library file when missing and brings its schema up to date.
  std::function<std::expected<void, std::string>(const std::filesystem::path& database)> init_schema;
  // Brings the installed control-surface script in step with the program's
  // own copy and reports how that went; never stops the start.
  std::function<void(const AppHandle& app)> repair_control_surface;
  // Ends a stale open session or keeps the newest, else opens a fresh one.
  // Called with the storage part locked.
  std::function<std::expected<SessionStatus, std::string>(Storage& storage)> recover_active_session;
  // The time of the session's newest event (its start when it has none);
  // nothing for an unknown id.
  std::function<std::expected<std::optional<int64_t>, std::string>(Storage& storage, const std::string& session_id)>
      read_session_time_span;
  // Makes the session the active take (its lock held by the caller).
  std::function<void(SessionState& state, const std::string& id, uint64_t started_at_ms, uint64_t last_event_ms)>
      activate_session;
  // Starts the background repair of the dates of earlier organize runs
  // (given the organize journal folder) and returns at once.
  std::function<void(const std::filesystem::path& journal_root)> restore_organized_dates;
  // Starts the capture threads over the shared parts and returns at once.
  std::function<void(AppState& state, const AppHandle& app, uint16_t capture_port)> start_capture_listener;
  // Stores what capture still holds and stops its threads; called once the
  // event loop has ended, while the shared parts still exist. Answers how
  // many captured events could be neither stored nor kept.
  std::function<uint64_t()> stop_capture_listener;
  std::function<void()> start_serum_preset_observer;
  // Checks the whole library file on a connection that only reads (the
  // program starts it once its page is up); capture stores nothing into the
  // library until it has answered.
  std::function<void(const Storage& storage)> check_library;
};

// The library's own schema and session steps, and activation that stores the
// take in the session state. The capture starters are handed in by the
// program once the pipeline has them.
SetupServices default_setup_services();

struct SetupInputs {
  AppHandle& app;
  AppState& state;
  CloseToTray& close_to_tray;
  const AppContext& context;
  std::vector<std::string> args;
  uint16_t capture_port = kCapturePort;
  std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> program_path;
  SetupServices services;
  // Where each step's end is noted, when the caller keeps a timeline.
  StartupTimeline* timeline = nullptr;
};

enum class SetupOutcome {
  Ready,         // capture runs (or its starter was not given)
  HistoryOnly,   // another process holds the capture port: no capture here
  Declined,      // the producer chose "Quit": end with exit code 0
};

std::expected<SetupOutcome, StartFailure> setup_app(SetupInputs inputs);

inline constexpr std::string_view kHistoryOnlyBindError = "TCP listener failed to bind: ";

}  // namespace tarrow
