// The page commands of the release organizer: list, save and delete
// releases, move a mix to another release, read a mix's audio file and
// write a release package.
#pragma once

#include "command/dispatcher.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotAudioExport = "That file is not a supported audio export.";

inline constexpr uint64_t kMixReadLimitBytes = uint64_t{1} << 30;
inline constexpr std::string_view kMixTooLarge =
    "That audio export is larger than 1 GB, too large for Tarrow to read. Export the mix as a shorter file or as "
    "FLAC or MP3.";

// The whole audio file at `path`, or the error text the page is answered with.
std::expected<std::vector<uint8_t>, std::string> read_organizer_audio(const std::string& path,
                                                                      uint64_t limit_bytes = kMixReadLimitBytes);

void register_release_commands(Dispatcher& dispatcher);

}  // namespace tarrow
