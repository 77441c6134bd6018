#include "capture/capture_commands.h"

#include "app_state/app_state.h"
#include "base/console.h"
#include "capture/metrics.h"
#include "command/dispatcher.h"
#include "records/status_records.h"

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
}

}  // namespace tarrow
