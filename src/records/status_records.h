// The small records that carry the capture side's state to the page: the
// connection status, the listener counters, the open set's music facts, the
// current take, and the notice that a batch of producer work was stored.
// Each is written to JSON once and never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct ConnectionStatus {
  bool connected = false;
  std::optional<uint64_t> last_heartbeat_ms;
  std::optional<std::string> last_message;
  std::optional<std::string> bridge_version;
  std::optional<std::string> open_als_path;
};

struct BridgeMetrics {
  uint64_t packets_received = 0;
  uint64_t malformed_packets = 0;
  uint64_t dropped_packets = 0;
  uint64_t events_queued = 0;
  uint64_t events_persisted = 0;
  uint64_t events_emitted = 0;
  uint64_t queue_depth = 0;
  std::optional<uint64_t> last_event_ms;
  std::optional<std::string> last_error;
  uint64_t protected_dropped = 0;
  uint64_t session_discarded = 0;
  uint64_t panics_recovered = 0;
  uint64_t oversized_packets = 0;
  bool capture_port_conflict = false;
  // Events the library could not take yet, kept to be stored later.
  uint64_t events_waiting = 0;
  // Events that arrived and could be neither stored nor kept.
  uint64_t events_lost = 0;
};

struct OpenSetMusic {
  bool connected = false;
  std::optional<std::string> set_path;
  std::optional<std::string> set_name;
  std::optional<double> tempo;
  std::optional<bool> tempo_automated;
  std::optional<int64_t> root_note;
  std::optional<std::string> scale_name;
  std::optional<std::vector<int64_t>> scale_intervals;
  std::optional<bool> scale_mode;
  bool scale_set_by_producer = false;
};

struct SessionStatus {
  bool active = false;
  std::optional<std::string> session_id;
  std::optional<uint64_t> started_at_ms;
  std::optional<uint64_t> ended_at_ms;

  bool operator==(const SessionStatus&) const = default;
};

struct CaptureActivity {
  uint64_t saved_at_ms = 0;
  std::string session_id;
  std::string title;
};

std::string to_json(const ConnectionStatus& r);
std::string to_json(const BridgeMetrics& r);
std::string to_json(const OpenSetMusic& r);
std::string to_json(const SessionStatus& r);
std::string to_json(const CaptureActivity& r);

// Whether a heartbeat seen at `heartbeat_mono_ms` still counts as connected at
// `now_mono_ms`: its age, 0 when negative, is below kConnectedWindowMs. Ages
// are measured on the monotonic clock so a wall-clock jump cannot fake one.
inline constexpr int64_t kConnectedWindowMs = 5'000;
bool heartbeat_is_fresh(std::optional<int64_t> heartbeat_mono_ms, int64_t now_mono_ms);

}  // namespace tarrow
