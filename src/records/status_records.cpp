/*
 * Writes each status record as one flat JSON object and decides whether a heartbeat is recent
 * enough to count as a connection. Each to_json overload uses a writer of its own and changes no
 * shared state. The field names are spelled out by hand, so a member added to a record stays out
 * of the JSON until it is also added here, and renaming a key changes what the page receives.
 */
#include "records/status_records.h"

#include "base/json_write.h"

namespace tarrow {

std::string to_json(const ConnectionStatus& r) {
  JsonWriter w;
  w.begin_object()
      .field("connected", r.connected)
      .field("last_heartbeat_ms", r.last_heartbeat_ms)
      .field("last_message", r.last_message)
      .field("bridge_version", r.bridge_version)
      .field("open_als_path", r.open_als_path)
      .end_object();
  return w.take();
}

std::string to_json(const BridgeMetrics& r) {
  JsonWriter w;
  w.begin_object()
      .field("packets_received", r.packets_received)
      .field("malformed_packets", r.malformed_packets)
      .field("dropped_packets", r.dropped_packets)
      .field("events_queued", r.events_queued)
      .field("events_persisted", r.events_persisted)
      .field("events_emitted", r.events_emitted)
      .field("queue_depth", r.queue_depth)
      .field("last_event_ms", r.last_event_ms)
      .field("last_error", r.last_error)
      .field("protected_dropped", r.protected_dropped)
      .field("session_discarded", r.session_discarded)
      .field("panics_recovered", r.panics_recovered)
      .field("oversized_packets", r.oversized_packets)
      .field("capture_port_conflict", r.capture_port_conflict)
      .field("events_waiting", r.events_waiting)
      .field("events_lost", r.events_lost)
      .end_object();
  return w.take();
}

std::string to_json(const OpenSetMusic& r) {
  JsonWriter w;
  w.begin_object()
      .field("connected", r.connected)
      .field("set_path", r.set_path)
      .field("set_name", r.set_name)
      .field("tempo", r.tempo)
      .field("tempo_automated", r.tempo_automated)
      .field("root_note", r.root_note)
      .field("scale_name", r.scale_name)
      .field("scale_intervals", r.scale_intervals)
      .field("scale_mode", r.scale_mode)
      .field("scale_set_by_producer", r.scale_set_by_producer)
      .end_object();
  return w.take();
}

std::string to_json(const SessionStatus& r) {
  JsonWriter w;
  w.begin_object()
      .field("active", r.active)
      .field("session_id", r.session_id)
      .field("started_at_ms", r.started_at_ms)
      .field("ended_at_ms", r.ended_at_ms)
      .end_object();
  return w.take();
}

std::string to_json(const CaptureActivity& r) {
  JsonWriter w;
  w.begin_object()
      .field("saved_at_ms", r.saved_at_ms)
      .field("session_id", r.session_id)
      .field("title", r.title)
      .end_object();
  return w.take();
}

bool heartbeat_is_fresh(std::optional<int64_t> heartbeat_mono_ms, int64_t now_mono_ms) {
  // No heartbeat yet means not connected, whatever the time.
  if (!heartbeat_mono_ms) return false;
  // With a beat at 10000, a check at 14999 gives age 4999 and is fresh, while 15000 gives 5000 and
  // is not, since the limit itself is excluded. A beat at 10050 checked at 10000 gives -50, raised
  // to 0, so it is fresh. Both times must come from the same monotonic clock.
  const int64_t age = std::max<int64_t>(0, now_mono_ms - *heartbeat_mono_ms);
  return age < kConnectedWindowMs;
}

}  // namespace tarrow
