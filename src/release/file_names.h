// The file-name rules of the release organizer: what counts as an
// extension, which extensions are mixes, and what a plain file name is (one
// that cannot climb out of or past the folder it is joined to, on any system
// the package may be unpacked on).
#pragma once

#include <optional>
#include <string_view>

namespace tarrow {

// The text after the last "." of the name's final component; none without a
// dot, or when the only dot starts the component (".wav").
std::optional<std::string_view> file_extension(std::string_view path);

// wav, wave, aif, aiff, flac, mp3, m4a, aac or ogg, ASCII case ignored.
bool is_mix_extension(std::string_view extension);

// 1 to 120 bytes, no "..", no "/" or "\", not "." and no drive prefix.
bool is_safe_file_name(std::string_view name);

}  // namespace tarrow
