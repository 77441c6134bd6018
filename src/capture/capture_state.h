// What the capture side remembers between lines: the connection state (what
// the control-surface script last said about itself and the open set) and the
// recent-events list. Paths are kept exactly as the telemetry gave them and
// compared byte for byte.
#pragma once

#include "base/clock.h"
#include "records/capture_event.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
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

inline constexpr size_t kRecentEventsLimit = 50'000;

// Copies of the newest stored events, in arrival order.
struct RecentEvents {
  std::deque<TarrowEvent> events;
};

// The wall time every capture step reads afresh, in whole milliseconds since
// the Unix epoch. A clock set before the epoch stops the current unit of work
// with "System time error" (the reader threads catch and count it).
uint64_t capture_now_ms(const Clock& clock);

// Whether a telemetry path names a Live set: it ends in ".als" in any case
// (a bare ".als" counts too).
bool is_set_path(std::string_view path);

}  // namespace tarrow
