// The session state: which take is active now, or which one was last. After
// a take ends its id and start stay so the ended take can still be named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarrow {

inline constexpr int64_t kStaleTakeMs = 14'400'000;

struct SessionState {
  std::optional<uint64_t> started_at_ms;
  std::optional<uint64_t> ended_at_ms;
  std::optional<uint64_t> last_event_ms;
  std::optional<std::string> session_id;
  bool active = false;
};

}  // namespace tarrow
