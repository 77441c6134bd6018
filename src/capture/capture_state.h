// What the capture side remembers between lines: the connection state (what
// the control-surface script last said about itself and the open set) and the
// recent-events list, declared with the shared state's parts in
// app_state/state_parts.h. Paths are kept exactly as the telemetry gave them
// and compared byte for byte.
#pragma once

#include "app_state/state_parts.h"
#include "base/clock.h"
#include "records/capture_event.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// The wall time every capture step reads afresh, in whole milliseconds since
// the Unix epoch. A clock set before the epoch stops the current unit of work
// with "System time error" (the reader threads catch and count it).
uint64_t capture_now_ms(const Clock& clock);

// Whether a telemetry path names a Live set: it ends in ".als" in any case
// (a bare ".als" counts too).
bool is_set_path(std::string_view path);

}  // namespace tarrow
