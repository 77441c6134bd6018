#include "shell/setup.h"

#include "base/console.h"
#include "base/log.h"
#include "base/text.h"
#include "capture/metrics.h"
#include "capture/session.h"
#include "command/lock_helpers.h"
#include "organize/organize_commands.h"
#include "organize/organize_dates.h"
#include "platform/app_paths.h"
#include "platform/os_error.h"
#include "setup/install_repair.h"
#include "shell/ableton_hook.h"
#include "shell/launch_with_ableton.h"
#include "shell/window_tray.h"
#include "storage/library_health.h"
#include "storage/schema.h"
#include "storage/takes.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarrow {
namespace {

std::unexpected<StartFailure> stop(std::string_view text) { return std::unexpected(StartFailure{true, std::string(text)}); }

}  // namespace

SetupServices default_setup_services() {
  SetupServices s;
  s.init_schema = [](const std::filesystem::path& database) { return init_schema(database); };
  s.repair_control_surface = [](const AppHandle& app) {
    const RepairReport report =
        describe_repair(auto_repair_control_surface(app.windows_folders.get(), app.data_dir, app.resource_dir));
    switch (report.where) {
      case RepairReport::Where::Warning: log_warn(kLibTarget, report.text); break;
      case RepairReport::Where::Information: log_info(kLibTarget, report.text); break;
      case RepairReport::Where::StandardOutput: console_line(report.text); break;
    }
  };
  s.restore_organized_dates = [](const std::filesystem::path& root) {
    std::thread([root] { restore_organized_dates_at_start(*host_organize_files(), root); }).detach();
  };
  s.recover_active_session = [](Storage& storage) { return recover_active_session(storage); };
  s.check_library = [](const Storage& storage) { std::thread([storage] { check_whole_library(storage); }).detach(); };
  s.read_session_time_span = [](Storage& storage, const std::string& id) { return read_session_time_span(storage, id); };
  s.activate_session = [](SessionState& state, const std::string& id, uint64_t started_at_ms, uint64_t last_event_ms) {
    activate_session(state, id, started_at_ms, last_event_ms);
  };
  return s;
}

std::expected<SetupOutcome, StartFailure> setup_app(SetupInputs in) {
  AppHandle& app = in.app;
  AppState& state = in.state;
  auto mark = [&](std::string_view step) {
    if (in.timeline) in.timeline->mark(step);
  };
  log_info(kLibTarget, "Starting Tarrow Studio backend... (PID " + std::to_string(getpid()) + ")");

  // 2. Is another process capturing already?
  const PortProbe probe = probe_capture_port(app, in.capture_port);
  if (probe == PortProbe::HeldQuit) {
    log_info(kLibTarget, "Second instance declined by the user — exiting.");
    return SetupOutcome::Declined;
  }
  const bool history_only = probe == PortProbe::HeldOpenAnyway;
  mark("capture port probe");

  // 4. Tray.
  if (auto tray = build_tray(app, &in.context.default_window_icon); !tray)
    return std::unexpected(std::move(tray.error()));
  mark("tray");

  // 5. Data folder. One that cannot be made leaves the start without a
  // library, said on the page, rather than without a page.
  auto dir = in.resolve_data_dir ? in.resolve_data_dir() : app_data_dir();
  if (!dir) return stop("Failed to resolve app data directory");
  std::error_code ec;
  // Paths stored in the library (imported audio, waveforms) are made from
  // this folder: a relative one would change meaning with the working folder.
  if (auto whole = std::filesystem::absolute(*dir, ec); !ec) *dir = whole.lexically_normal();
  ec.clear();
  std::filesystem::create_directories(*dir, ec);
  std::optional<LibraryNotice> unusable;
  if (ec) {
    unusable = LibraryNotice{LibraryNotice::Kind::Unavailable,
                             "Tarrow can't make its data folder " + dir->string() + " (" + ec.message() + ")",
                             *dir / std::string(kDatabaseFileName), false};
  }
  app.data_dir = *dir;

  // Sets and folders of earlier organize runs get their own dates back, on
  // a thread of their own so the start does not wait.
  if (in.services.restore_organized_dates && !unusable) {
    if (auto root = organize_journal_dir(app)) in.services.restore_organized_dates(*root);
  }

  // 6-9. Launch file, the Ableton flag, the hook, keep-in-tray.
  auto program = in.program_path ? in.program_path() : current_program_path();
  if (!program) {
    log_warn(kLibTarget, "Tarrow Studio: could not find its own executable: " + program.error());
  } else if (auto recorded = record_launch_path(*dir, *program); !recorded) {
    log_warn(kLibTarget, "Tarrow Studio: could not record the launch path: " + recorded.error());
  }
  if (launched_by_ableton(in.args)) log_info(kLibTarget, "Tarrow Studio: opened by Ableton.");
  register_ableton_started_hook(app, *dir);
  load_close_to_tray(in.close_to_tray, *dir);
  mark("data folder and settings");

  // 10. Library. What is wrong with the file is found before anything is
  // written into it; a file found wanting is then never written into, and
  // the program goes on (capture too) with the page saying why.
  const auto database = *dir / std::string(kDatabaseFileName);
  set_library_notice(std::nullopt);
  if (!unusable && in.services.init_schema) {
    unusable = inspect_library(database);
    if (!unusable) {
      if (auto ready = in.services.init_schema(database); !ready) {
        const bool damage = is_damaged_library_error(ready.error());
        unusable = LibraryNotice{damage ? LibraryNotice::Kind::Damaged : LibraryNotice::Kind::Unavailable,
                                 ready.error(), database, library_folder_writable(database)};
      }
    }
  }
  std::shared_ptr<LibraryGuard> guard;
  if (unusable) {
    log_error(kLibTarget, library_notice_log_line(*unusable));
    guard = std::make_shared<LibraryGuard>();
    guard->mark_damaged(unusable->reason);
    set_library_notice(unusable);
  } else {
    guard = noticing_library_guard(database);
    if (auto refusal = library_write_refusal(database)) {
      LibraryNotice notice{LibraryNotice::Kind::ReadOnly, *refusal, database};
      log_warn(kLibTarget, library_notice_log_line(notice));
      set_library_notice(std::move(notice));
    }
    // Capture stores nothing before the whole file is checked, once the
    // page is up.
    if (in.services.check_library) guard->expect_check();
  }
  try {
    auto storage = expect_storage_lock(state.storage_state);
    set_database_path(*storage, database, guard);
  } catch (const LockPoisoned&) {
    return stop(kStorageLockFailed);
  }
  log_info(kLibTarget, "SQLite database initialized at " + database.string());
  mark("library schema");

  // 11. The control-surface script, before capture can hear from it.
  if (in.services.repair_control_surface) in.services.repair_control_surface(app);
  mark("control-surface script");

  // 12-13. The capture session. A history-only window leaves the sessions
  // to the process that records: it neither ends, opens nor resumes one.
  SessionStatus session;
  std::optional<uint64_t> last_event_ms;
  if (!history_only && in.services.recover_active_session) {
    try {
      auto storage = expect_storage_lock(state.storage_state);
      // A library refused its writes (from the start, or by what the
      // recovery read) gets its take later, when a new library is started.
      std::expected<SessionStatus, std::string> recovered = std::unexpected(std::string(kLibraryWritesRefused));
      if (!guard->refused()) recovered = in.services.recover_active_session(*storage);
      if (!recovered && !guard->refused()) return stop("Failed to resume or create active Tarrow Studio session");
      if (!recovered) recovered = unfiled_fresh_session(now_ms(*state.clock).value_or(0));
      session = std::move(*recovered);
      if (session.session_id && in.services.read_session_time_span && !guard->refused()) {
        auto span = in.services.read_session_time_span(*storage, *session.session_id);
        if (span && *span) last_event_ms = static_cast<uint64_t>(**span);
      }
    } catch (const LockPoisoned&) {
      return stop(kStorageLockFailed);
    }
  }
  if (session.session_id && session.started_at_ms && in.services.activate_session) {
    try {
      auto take = expect_session_lock(state.session_state);
      in.services.activate_session(*take, *session.session_id, *session.started_at_ms,
                                   last_event_ms.value_or(*session.started_at_ms));
    } catch (const LockPoisoned&) {
      return stop(kSessionLockFailed);
    }
  }
  if (session.session_id)
    log_info(kLibTarget, "Active session ready -> session_id: " + *session.session_id);
  else
    log_info(kLibTarget, history_only ? "No active session: this window only shows history"
                                      : "No active session");
  mark("take resumed");

  // 15-17. Capture.
  if (history_only) {
    // What the listener would find: the port is taken, so this process only
    // shows history. Not starting it keeps it from capturing should the port
    // free up later, with no session of its own to file events under.
    state.listener_metrics.capture_port_conflict.store(true);
    set_last_error(state.listener_metrics, std::string(kHistoryOnlyBindError) + os_error_text(EADDRINUSE));
    return SetupOutcome::HistoryOnly;
  }
  log_info(kLibTarget, "Starting TCP listener...");
  if (in.services.start_capture_listener) in.services.start_capture_listener(state, app, in.capture_port);
  mark("capture listener");
  if (in.services.start_serum_preset_observer) in.services.start_serum_preset_observer();
  mark("preset observer");
  return SetupOutcome::Ready;
}

}  // namespace tarrow
