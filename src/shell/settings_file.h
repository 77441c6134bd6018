// The small settings files of the data folder: read strictly (one JSON object
// in UTF-8 without a byte-order mark, nothing but JSON white space around it,
// no known member twice) and replaced whole through a temporary file and a
// rename, so a reader sees the old content or the new, never a torn one.
#pragma once

#include "base/small_files.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

struct ReplaceTexts {
  std::string_view write_failure;   // the temporary file could not be written
  std::string_view rename_failure;  // it could not be renamed into place
};

inline constexpr std::string_view kCreateDataFolderFailed = "Could not create the app data folder: ";

// Creates `dir` with its parents ("Could not create the app data folder: {}"),
// writes `content` to `<name>.tmp` beside `name` (texts.write_failure + the
// system error) and renames it over `name` (texts.rename_failure + the system
// error). Until the rename the old file is untouched.
std::expected<void, std::string> replace_settings_file(const std::filesystem::path& dir, std::string_view name,
                                                       std::string_view content, const ReplaceTexts& texts);

}  // namespace tarrow
