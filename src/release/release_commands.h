// The page commands of the release organizer: list, save and delete
// releases, move a mix to another release, read a mix's audio file and
// write a release package.
#pragma once

#include "command/dispatcher.h"

#include <expected>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotAudioExport = "That file is not a supported audio export.";

// The whole audio file at `path`, or the error text the page is answered with.
std::expected<std::vector<uint8_t>, std::string> read_organizer_audio(const std::string& path);

void register_release_commands(Dispatcher& dispatcher);

}  // namespace tarrow
