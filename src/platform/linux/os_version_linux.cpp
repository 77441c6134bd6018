/*
 * Builds one line naming the system from the os-release files and uname, such as "Debian GNU/Linux
 * 12 (kernel 6.1.0)". A missing name becomes "Linux", a missing kernel release drops the bracket,
 * and only when both are missing is there no answer.
 */
#include "platform/os_version.h"

#include "base/small_files.h"
#include "base/text.h"

#include <sys/utsname.h>

namespace tarrow {
namespace {

// PRETTY_NAME of an os-release file: one line KEY=value, the value maybe quoted.
std::optional<std::string> pretty_name(const std::string& text) {
  for (auto line : split_any(text, "\n")) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view value = trim_text(line.substr(12));
    // A lone quote is both front and back, so the size test keeps it from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty() && is_valid_utf8(value)) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_os_version() {
  std::optional<std::string> name;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_small_file(file)) name = pretty_name(*text);
    if (name) break;
  }
  utsname uts{};
  const bool kernel = ::uname(&uts) == 0;
  if (!name && !kernel) return std::nullopt;
  std::string out = name ? *name : std::string("Linux");
  if (kernel) out += std::string(" (kernel ") + uts.release + ")";
  return out;
}

}  // namespace tarrow
