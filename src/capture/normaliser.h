// Turns one parsed telemetry message into the canonical event object: the
// protocol tag checked, missing header fields defaulted, the payload held as
// JSON text, and every fact that the protocol lets a sender spell several
// ways (`track` / `selected_track`, `tempo` / `bpm`, camelCase …) folded
// under the one key the capture event record uses. Facts are looked up at the
// top level first, then inside the payload. Values of an unusable kind are
// never an error here: they fold to null or are left for the record reader.
// The set and file paths Live reports under the compatibility layer (drive
// paths such as C:\users\…) fold to the paths of this machine; the payload
// keeps what Live sent.
#pragma once

#include "base/clock.h"
#include "base/json_read.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kDefaultProtocol = "tarrow.protocol.v1";

// The normalised object, or "event JSON was not an object" /
// "Unsupported protocol: <tag>". `clock` stamps a message sent without a time.
// A sender-supplied `id` is removed: event ids come only from the library.
std::expected<Json, std::string> normalize_capture_event(Json event, const Clock& clock);

// Whether a canonical key the sender gave no usable value for is set to null
// in the object, or left out. Left out, the object reads the same to anything
// that looks keys up (a missing key and a null one are both no value) and
// costs a flood a third of the keys; canonical_capture_keys() names what a
// writer of the whole object then adds back.
enum class AbsentFacts { SetNull, LeftOut };
std::expected<Json, std::string> normalize_capture_event(Json event, const Clock& clock, AbsentFacts absent);
// Every canonical key, in byte order.
const std::vector<std::string_view>& canonical_capture_keys();

}  // namespace tarrow
