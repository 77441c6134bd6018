// Opening a set in Live: the checks that keep anything but an existing Live
// set from being handed to the desktop, the already-open test against what
// Live last reported, and the answer the page words its message from.
#pragma once

#include "platform/opener.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct OpenSetOutcome {
  bool already_open = false;
  // Both carry whether Live was connected when the call began.
  bool live_running = false;
  bool replaces_open_set = false;
};

inline constexpr std::string_view kOpenPathCode = "OPEN_IN_LIVE_PATH";
inline constexpr std::string_view kOpenNotASetCode = "OPEN_IN_LIVE_NOT_A_SET";
inline constexpr std::string_view kOpenFindCode = "OPEN_IN_LIVE_FIND";
inline constexpr std::string_view kOpenLaunchCode = "OPEN_IN_LIVE_LAUNCH";

// Whether the file name has the extension "als" in any letter case.
bool has_set_extension(std::string_view path);

// Every check, then the launch through `opener`. The error is the command
// error text with the trimmed path as its subject.
std::expected<OpenSetOutcome, std::string> launch_set_in_live(std::string_view path,
                                                              const std::optional<std::string>& open_set_path,
                                                              bool connected, Opener& opener);

// {"outcome":"already_open"} or {"outcome":"opened","live_running":…,"replaces_open_set":…}
std::string to_json(const OpenSetOutcome& outcome);
// "AlreadyOpen" or "Opened { live_running: …, replaces_open_set: … }", for the log.
std::string debug_text(const OpenSetOutcome& outcome);

}  // namespace tarrow
