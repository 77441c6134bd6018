// The small settings files of the data folder: read strictly (one JSON object
// in UTF-8 without a byte-order mark, nothing but JSON white space around it,
// no known member twice) and replaced whole through a temporary file and a
// rename, so a reader sees the old content or the new, never a torn one.
#pragma once

#include "base/json_read.h"

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The object of a settings file's text, or nothing when the text is not
// usable. `known` are the members whose repetition makes the text unusable.
std::optional<Json> read_settings_object(std::string_view text, std::initializer_list<std::string_view> known);

// The whole file, or nothing when it cannot be read (absent, a folder, too big).
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// Where a synced replacement failed, and the system error number it met.
struct ReplaceFailure {
  enum class Stage {
    Create,  // the temporary file could not be created
    Write,   // it could not be written, synced or closed
    Rename,  // it could not be renamed into place
  };
  Stage stage;
  int error = 0;
};

// Writes `content` to `<target>.tmp`, syncs it to disk and renames it over
// `target`, so a crash leaves the old file or the new, never a torn one. A
// failed write or rename removes the temporary file again.
std::expected<void, ReplaceFailure> replace_file_synced(const std::filesystem::path& target,
                                                        std::string_view content);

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
