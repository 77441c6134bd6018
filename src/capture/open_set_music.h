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

// Applies a payload's root note, scale name and intervals; false (and nothing
// changed) when it holds neither a usable root note nor a scale name.
bool apply_scale_facts(OpenSetMusicState& music, const Json& payload);

// A string under `key`, trimmed, unless that leaves nothing or "0".
std::optional<std::string> trimmed_text_field(const Json& payload, std::string_view key);
// A finite number under `key` from 20 to 999 (both included).
std::optional<double> tempo_field(const Json& payload, std::string_view key);

// The command's answer: the facts and whether the script is heard from now.
// A poisoned connection state stops the caller with its lock text.
OpenSetMusic get_open_set_music(Shared<ConnectionState>& state, const Clock& clock);

}  // namespace tarrow
