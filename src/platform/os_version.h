// The operating system's own name for itself, as a problem report states it.
#pragma once

#include <optional>
#include <string>

namespace tarrow {

// The system's name and version ("Debian GNU/Linux 12 (bookworm)"), or none
// when it cannot be read.
std::optional<std::string> read_os_version();

}  // namespace tarrow
