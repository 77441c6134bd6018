#include "capture/capture_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "base/json_write.h"
#include "capture/capture_backlog.h"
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
  // What the page says about the library right now: events waiting for it,
  // what the start found wrong with it, or that waiting events were stored.
  dispatcher.add("get_library_notice", Mode::Sync, [](CommandCall& call) {
    const BridgeMetrics m = get_bridge_metrics(call.state().listener_metrics);
    const auto notice = start_library_notice();
    JsonWriter w;
    if (m.events_waiting > 0 && m.last_error) {
      w.begin_object().field("kind", "waiting").field("text", *m.last_error).field("waiting", m.events_waiting);
    } else if (notice) {
      w.begin_object()
          .field("kind", library_notice_kind_name(notice->kind))
          .field("text", library_notice_text(*notice))
          .field("path", notice->path.string());
    } else if (m.last_error && m.last_error->starts_with(kBacklogCaughtUpStart)) {
      w.begin_object().field("kind", "caught_up").field("text", *m.last_error);
    } else {
      return Answer::null();
    }
    w.end_object();
    return Answer::result(w.take());
  });
}

}  // namespace tarrow
