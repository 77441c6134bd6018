// The listener's counters, shared by every capture thread without a lock, and
// the two read-outs the page polls: the bridge metrics and the connection
// status. Only the last error text sits behind a (small, innermost) lock.
#pragma once

#include "base/clock.h"
#include "capture/capture_state.h"
#include "command/locks.h"
#include "records/status_records.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace tarrow {

struct ListenerMetrics {
  Shared<std::optional<std::string>> last_error;
  std::atomic<uint64_t> packets_received{0};
  std::atomic<uint64_t> malformed_packets{0};
  std::atomic<uint64_t> dropped_packets{0};
  std::atomic<uint64_t> events_queued{0};
  std::atomic<uint64_t> events_persisted{0};
  std::atomic<uint64_t> events_emitted{0};
  std::atomic<int64_t> queue_depth{0};
  std::atomic<uint64_t> last_event_ms{0};
  std::atomic<uint64_t> protected_dropped{0};
  std::atomic<uint64_t> session_discarded{0};
  std::atomic<uint64_t> panics_recovered{0};
  std::atomic<uint64_t> oversized_packets{0};
  std::atomic<bool> capture_port_conflict{false};
  // Events the persistence worker keeps because the library refused them.
  std::atomic<uint64_t> events_waiting{0};
};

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
