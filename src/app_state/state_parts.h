// The types of the shared state's parts, which AppState holds and the capture
// pipeline keeps up to date: the connection state (what the control-surface
// script last said about itself and the open set), the recent-events list,
// the session state and the listener's counters. The rules over them are the
// capture pipeline's (capture/capture_state.h, session.h, metrics.h).
#pragma once

#include "app_state/recent_event_list.h"
#include "command/locks.h"
#include "records/capture_event.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct OpenSetMusicState {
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

struct ConnectionState {
  // Wall-clock time of the last accepted heartbeat, for display.
  std::optional<uint64_t> last_heartbeat_ms;
  // The same moment on the monotonic clock: the connected flag and silence
  // ages are measured from it so a wall-clock jump cannot fake a live script.
  std::optional<int64_t> last_heartbeat_mono_ms;
  std::optional<uint64_t> bridge_stopped_at_ms;
  // The same moment on the monotonic clock, for the watchdog's stopped limit.
  std::optional<int64_t> bridge_stopped_mono_ms;
  OpenSetMusicState open_set_music;
  std::optional<std::string> last_message;
  std::optional<std::string> bridge_version;
  std::optional<std::string> open_als_path;
  std::optional<std::string> take_als_path;
  std::optional<std::string> saved_als_path;
  bool reconnect_pending = false;
  // Set while a fresh take could not be started: RECONNECT keeps
  // `reconnect_pending` and tries again, at most once a second by the
  // monotonic clock, and the events discarded meanwhile name the cause.
  struct TakeStartFailure {
    std::string error;
    int64_t attempted_mono_ms = 0;
  };
  std::optional<TakeStartFailure> take_start_failure;
  // A take whose library row was last read without a set file. While no set
  // is open every line asks whether the active take is bound; this answers
  // without the library until the take is relinked.
  std::optional<std::string> unbound_take_id;
  // A Live that cannot name the open set (its script says so on every
  // heartbeat): a missing path then is no sign of an unsaved set, and a take
  // the producer bound to a set keeps capturing.
  bool open_set_unknown = false;
  // Such a Live loaded a set (not a reconnect of the same script): a take
  // bound to a set is let go once, since that set may no longer be open.
  bool unknown_set_loaded = false;
};

// Copies of the newest stored events, in arrival order, the newest 50,000.
struct RecentEvents {
  RecentEventList events;
  // Counts the clearings: events stored before one are not added after it.
  uint64_t clearings = 0;
};

// Which take is active now, or which one was last; after a take ends its id
// and start stay, so the ended take can still be named.
struct SessionState {
  std::optional<uint64_t> started_at_ms;
  std::optional<uint64_t> ended_at_ms;
  std::optional<uint64_t> last_event_ms;
  std::optional<std::string> session_id;
  bool active = false;
};

// What the persistence worker keeps while the library refuses its writes, as
// the library notice tells it: the library's own words for the refusal, the
// events kept on disk (and in which folders, oldest first), those no folder
// would take, whether the library takes them again now, and once everything
// is stored how many had waited.
struct CaptureKeeping {
  std::string failure;
  uint64_t on_disk = 0;
  std::vector<std::string> folders;
  uint64_t in_memory = 0;
  bool storing = false;
  bool caught_up = false;
  uint64_t stored_after_waiting = 0;
};

// The listener's counters, shared by every capture thread without a lock;
// only the last error text sits behind a (small, innermost) lock.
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
  // Events that arrived and were neither stored nor kept anywhere.
  std::atomic<uint64_t> events_lost{0};
  // Behind a lock of its own, innermost like the last error's.
  Shared<std::optional<CaptureKeeping>> keeping;
};

}  // namespace tarrow
