#include "base/console.h"

#include "base/text.h"

#include <cstdio>
#include <mutex>

namespace tarrow {

void console_line(std::string_view text) {
  static std::mutex mutex;
  std::string line(text);
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

std::string debug_option(const std::optional<uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string debug_option(const std::optional<int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace tarrow
