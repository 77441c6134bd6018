#include "capture/capture_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/json_write.h"
#include "capture/keeping_notice.h"
#include "capture/metrics.h"
#include "command/dispatcher.h"
#include "records/status_records.h"
#include "storage/library_health.h"

namespace tarrow {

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
  // What the page says about the library right now: what the library
  // refused and where it is kept meanwhile, what the start found wrong with
  // it, that what waited is stored, or that events were lost.
  dispatcher.add("get_library_notice", Mode::Sync, [](CommandCall& call) {
    ListenerMetrics& metrics = call.state().listener_metrics;
    std::optional<CaptureKeeping> keeping;
    if (auto guard = metrics.keeping.lock_if_healthy()) keeping = **guard;
    const uint64_t lost = metrics.events_lost.load();
    const auto notice = start_library_notice();
    JsonWriter w;
    if (keeping && !keeping->caught_up) {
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
          .field("path", notice->path.string());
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
}

}  // namespace tarrow
