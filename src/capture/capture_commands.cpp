#include "capture/capture_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/json_write.h"
#include "capture/keeping_notice.h"
#include "capture/metrics.h"
#include "command/dispatcher.h"
#include "records/status_records.h"
#include "base/log.h"
#include "capture/session.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "storage/library_health.h"
#include "storage/schema.h"
#include "storage/takes.h"

namespace tarrow {
namespace {

constexpr std::string_view kNewLibraryCode = "LIBRARY_NEW";
constexpr std::string_view kNewLibraryAction = "Starting a new library";
constexpr std::string_view kLibraryNotRefused = "the library is not damaged, so Tarrow keeps using it";

}  // namespace

void register_capture_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_connection_status", Mode::Sync, [](CommandCall& call) {
    AppState& state = call.state();
    const ConnectionStatus status = get_connection_status(state.connection_state, *state.clock);
    console_line(std::string("COMMAND get_connection_status called -> connected: ") +
                 (status.connected ? "true" : "false") +
                 ", last_heartbeat_ms: " + debug_option(status.last_heartbeat_ms) +
                 ", last_message: " + debug_option(status.last_message));
    return Answer::result(to_json(status));
  });
  dispatcher.add("get_bridge_metrics", Mode::Sync, [](CommandCall& call) {
    return Answer::result(to_json(get_bridge_metrics(call.state().listener_metrics)));
  });
  // What the page says about the library right now: that it is damaged or
  // cannot be opened (before all else: events waiting for it are the damage's
  // doing), what the library refused and where it is kept meanwhile, that
  // what waited is stored, that a new library was started, or that events
  // were lost.
  dispatcher.add("get_library_notice", Mode::Sync, [](CommandCall& call) {
    ListenerMetrics& metrics = call.state().listener_metrics;
    std::optional<CaptureKeeping> keeping;
    if (auto guard = metrics.keeping.lock_if_healthy()) keeping = **guard;
    const uint64_t lost = metrics.events_lost.load();
    const auto notice = library_notice();
    const bool refused = notice && (notice->kind == LibraryNotice::Kind::Damaged ||
                                    notice->kind == LibraryNotice::Kind::Unavailable);
    JsonWriter w;
    if (keeping && !keeping->caught_up && !refused) {
      w.begin_object()
          .field("kind", "waiting")
          .field("text", keeping_waiting_text(*keeping, lost))
          .field("waiting", keeping->on_disk + keeping->in_memory)
          .field("on_disk", keeping->on_disk)
          .field("in_memory", keeping->in_memory)
          .field("lost", lost);
    } else if (notice) {
      w.begin_object()
          .field("kind", library_notice_kind_name(notice->kind))
          .field("text", library_notice_text(*notice))
          .field("path", notice->path.string())
          .field("canStartNew", refused && notice->can_start_new);
    } else if (keeping) {
      w.begin_object()
          .field("kind", "caught_up")
          .field("text", keeping_caught_up_text(keeping->stored_after_waiting, lost))
          .field("lost", lost);
    } else if (lost > 0) {
      w.begin_object().field("kind", "lost").field("text", keeping_lost_text(lost)).field("lost", lost);
    } else {
      return Answer::null();
    }
    w.end_object();
    return Answer::result(w.take());
  });

  // Keeps the damaged library (or whatever stands where it should be) aside
  // under a dated name and starts a new one in its place, into which the
  // take being captured and what waits for the library go from now on.
  dispatcher.add("start_new_library", Mode::Async, [](CommandCall& call) {
    AppState& state = call.state();
    const auto notice = library_notice();
    if (!notice || !notice->can_start_new ||
        (notice->kind != LibraryNotice::Kind::Damaged && notice->kind != LibraryNotice::Kind::Unavailable))
      return Answer::error(map_command_error(kNewLibraryCode, kNewLibraryAction, kLibraryNotRefused));
    SessionStatus take;
    {
      auto session = expect_session_lock(state.session_state);
      take = session_status(*session);
    }
    auto storage = expect_storage_lock(state.storage_state);
    const std::filesystem::path path = storage->database_path.value_or(notice->path);
    const auto now = now_ms(*storage);
    if (!now) return Answer::error(map_command_error(kNewLibraryCode, kNewLibraryAction, now.error()));
    // The old file's idle connection goes first: it was told not to
    // checkpoint into the file, and nothing may hold the old names after.
    storage->anchor.reset();
    auto aside = set_library_aside(path, *now);
    if (!aside) return Answer::error(map_command_error(kNewLibraryCode, kNewLibraryAction, aside.error()));
    if (auto ready = init_schema(path); !ready)
      return Answer::error(map_command_error(kNewLibraryCode, kNewLibraryAction, ready.error()));
    set_database_path(*storage, path, noticing_library_guard(path));
    if (take.active && take.session_id) {
      if (auto filed = insert_active_session(*storage, take); !filed)
        return Answer::error(map_command_error(kNewLibraryCode, kNewLibraryAction, filed.error()));
    }
    LibraryNotice started{LibraryNotice::Kind::Replaced, aside->string(), path};
    log_warn(kLibTarget, library_notice_log_line(started));
    set_library_notice(std::move(started));
    JsonWriter w;
    w.begin_object().field("path", path.string()).field("keptAs", aside->string()).end_object();
    return Answer::result(w.take());
  });
}

}  // namespace tarrow
