/*
 * Supplies capture steps with the time, throwing where the clock reports an error, and recognises
 * set files by extension.
 */
#include "capture/capture_state.h"

#include "base/text.h"

#include <stdexcept>

namespace tarrow {

uint64_t capture_now_ms(const Clock& clock) {
  auto now = now_ms(clock);
  if (!now) throw std::runtime_error(now.error());
  return static_cast<uint64_t>(*now);
}

bool is_set_path(std::string_view path) {
  // The length test comes first, since size() - 4 would wrap on a shorter path.
  return path.size() >= 4 && ascii_lower(path.substr(path.size() - 4)) == ".als";
}

}  // namespace tarrow
