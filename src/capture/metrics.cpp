/*
 * Copies the listener's counters and the connection's facts into plain records for the page. Each
 * counter is loaded on its own, not under one common lock, so a read-out taken while capture runs
 * can mix values from slightly different moments. The last error and the connection state sit
 * behind locks.
 */
#include "capture/metrics.h"

#include "command/lock_helpers.h"

namespace tarrow {

void set_last_error(ListenerMetrics& metrics, std::string text) {
  if (auto guard = metrics.last_error.lock_if_healthy()) **guard = std::move(text);
}

BridgeMetrics get_bridge_metrics(ListenerMetrics& m) {
  BridgeMetrics r;
  r.packets_received = m.packets_received.load();
  r.malformed_packets = m.malformed_packets.load();
  r.dropped_packets = m.dropped_packets.load();
  r.events_queued = m.events_queued.load();
  r.events_persisted = m.events_persisted.load();
  r.events_emitted = m.events_emitted.load();
  // The depth is signed: a value of -1 reads as 0 here, where a bare cast would give
  // 18446744073709551615.
  const int64_t depth = m.queue_depth.load();
  r.queue_depth = depth > 0 ? static_cast<uint64_t>(depth) : 0;
  const uint64_t last = m.last_event_ms.load();
  // Zero means no time was recorded, so the field keeps its default.
  if (last != 0) r.last_event_ms = last;
  if (auto guard = m.last_error.lock_if_healthy()) r.last_error = **guard;
  r.protected_dropped = m.protected_dropped.load();
  r.session_discarded = m.session_discarded.load();
  r.panics_recovered = m.panics_recovered.load();
  r.oversized_packets = m.oversized_packets.load();
  r.capture_port_conflict = m.capture_port_conflict.load();
  r.events_waiting = m.events_waiting.load();
  r.events_lost = m.events_lost.load();
  return r;
}

ConnectionStatus connection_status(const ConnectionState& state, const Clock& clock) {
  ConnectionStatus s;
  // Freshness is judged on the monotonic clock, so changing the system's time cannot flip it.
  s.connected = heartbeat_is_fresh(state.last_heartbeat_mono_ms, clock.monotonic_ms());
  s.last_heartbeat_ms = state.last_heartbeat_ms;
  s.last_message = state.last_message;
  s.bridge_version = state.bridge_version;
  s.open_als_path = state.open_als_path;
  return s;
}

ConnectionStatus get_connection_status(Shared<ConnectionState>& state, const Clock& clock) {
  auto guard = expect_connection_lock(state);
  return connection_status(*guard, clock);
}

}  // namespace tarrow
