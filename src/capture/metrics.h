// The listener's counters (declared with the shared state's parts in
// app_state/state_parts.h) and the two read-outs the page polls: the bridge
// metrics and the connection status.
#pragma once

#include "app_state/state_parts.h"
#include "base/clock.h"
#include "capture/capture_state.h"
#include "command/locks.h"
#include "records/status_records.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace tarrow {

// Replaces the last error; a poisoned metrics lock drops the new text.
void set_last_error(ListenerMetrics& metrics, std::string text);

BridgeMetrics get_bridge_metrics(ListenerMetrics& metrics);

// The connection status of `state`, already locked by the caller.
ConnectionStatus connection_status(const ConnectionState& state, const Clock& clock);

// Locks the connection state (a poisoned lock stops the caller with
// "Connection state lock failed") and answers its status. Changes nothing and
// writes no console line: the page command adds that.
ConnectionStatus get_connection_status(Shared<ConnectionState>& state, const Clock& clock);

}  // namespace tarrow
