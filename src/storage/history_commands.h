// The page commands over the stored capture history: the session list, one
// session's timeline, renaming a capture, moving it to a project, and the
// saves and script versions seen in a set of sessions.
#pragma once

#include "command/dispatcher.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

// Stores the trimmed name; blank names are refused.
std::expected<void, std::string> set_capture_name(const Storage& storage, std::string_view session_id,
                                                  std::string_view capture_name);

void register_history_commands(Dispatcher& dispatcher);

}  // namespace tarrow
