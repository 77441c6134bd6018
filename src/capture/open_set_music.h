// The tempo, key and scale of the set open in Live, kept from the telemetry
// for the Key & BPM view. A change of the open set forgets everything at once;
// snapshots fill the facts, tempo changes follow the tempo, and a key the
// producer set stays until the producer changes it or the scale mode flips.
#pragma once

#include "base/clock.h"
#include "base/json_read.h"
#include "capture/capture_state.h"
#include "command/locks.h"
#include "records/status_records.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr double kMinTempo = 20.0;
inline constexpr double kMaxTempo = 999.0;

// Updates `music` (under the caller's connection lock) from one normalised
// event; `open_set_path` is the connection state's open set. Never fails.
void track_open_set_music(OpenSetMusicState& music, const Json& event,
                          const std::optional<std::string>& open_set_path);

// The command's answer: the facts and whether the script is heard from now.
// A poisoned connection state stops the caller with its lock text.
OpenSetMusic get_open_set_music(Shared<ConnectionState>& state, const Clock& clock);

}  // namespace tarrow
