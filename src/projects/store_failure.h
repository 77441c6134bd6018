// The failure of a store call: a fixed prefix naming the step, then the
// detail of what went wrong.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

inline std::unexpected<std::string> prefixed_failure(std::string_view prefix, const std::string& detail) {
  return std::unexpected(std::string(prefix) + detail);
}

}  // namespace tarrow
