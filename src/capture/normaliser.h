// Turns one parsed telemetry message into the canonical event object: the
// protocol tag checked, missing header fields defaulted, the payload held as
// JSON text, and every fact that the protocol lets a sender spell several
// ways (`track` / `selected_track`, `tempo` / `bpm`, camelCase …) folded
// under the one key the capture event record uses. Facts are looked up at the
// top level first, then inside the payload. Values of an unusable kind are
// never an error here: they fold to null or are left for the record reader.
#pragma once

#include "base/clock.h"
#include "base/json_read.h"

#include <expected>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kDefaultProtocol = "tarrow.protocol.v1";

// The normalised object, or "event JSON was not an object" /
// "Unsupported protocol: <tag>". `clock` stamps a message sent without a time.
// A sender-supplied `id` is removed: event ids come only from the library.
std::expected<Json, std::string> normalize_capture_event(Json event, const Clock& clock);

// The first non-empty string under `keys`, in the event, then in the payload.
std::optional<std::string> first_text_field(const Json& event, const Json* payload,
                                            const std::vector<std::string_view>& keys);
// The first JSON number (of any kind) under `keys`, as a double.
std::optional<double> first_number_field(const Json& event, const Json* payload,
                                         const std::vector<std::string_view>& keys);
// The first usable truth value: a boolean, or an integer (1 is true, any
// other integer false). Floats, strings and integers beyond i64 are passed over.
std::optional<bool> first_flag_field(const Json& event, const Json* payload,
                                     const std::vector<std::string_view>& keys);

}  // namespace tarrow
