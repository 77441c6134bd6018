// The page commands of the release organizer: list, save and delete
// releases, move a mix to another release, read a mix's audio file and
// write a release package.
#pragma once

#include "command/dispatcher.h"
#include "release/read_budget.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotAudioExport = "That file is not a supported audio export.";

inline constexpr uint64_t kMixReadLimitBytes = uint64_t{1} << 30;
inline constexpr std::string_view kMixTooLarge =
    "That audio export is larger than 1 GB, too large for Tarrow to read. Export the mix as a shorter file or as "
    "FLAC or MP3.";

inline constexpr std::string_view kMixGrew =
    "That audio export grew while Tarrow read it, as a bounce still being rendered does. Try again once it's "
    "finished.";

// What the reads of mixes may hold at once: two of the largest.
inline constexpr uint64_t kAudioReadBudgetBytes = 2 * kMixReadLimitBytes;
ReadBudget& audio_read_budget();

// The whole audio file at `path` with its share of `budget`, to be held
// until the bytes have gone to the page; or the error text the page is
// answered with.
struct AudioRead {
  std::vector<uint8_t> bytes;
  std::shared_ptr<ReadBudget::Share> share;
};
std::expected<AudioRead, std::string> read_organizer_audio(const std::string& path, ReadBudget& budget,
                                                           uint64_t limit_bytes = kMixReadLimitBytes);

// When the audio export at `path` was last written, in Unix milliseconds
// (none for a time before 1970); refused as read_organizer_audio refuses.
std::expected<std::optional<int64_t>, std::string> organizer_audio_modified_ms(const std::string& path);

void register_release_commands(Dispatcher& dispatcher);

}  // namespace tarrow
