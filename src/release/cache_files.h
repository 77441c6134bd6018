// The organizer folder beside the library database, and the cache files in
// it: release covers, mix waveforms and the audio of imported releases. File
// names are derived from record ids and checked before they become paths, so
// no id can reach outside its sub-folder. A write lands whole or not at all:
// the bytes go to a synced temporary file that is then renamed over the old.
#pragma once

#include "storage/storage.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kOrganizerFolder = "organizer";
inline constexpr std::string_view kCoversFolder = "covers";
inline constexpr std::string_view kWaveformsFolder = "waveforms";
inline constexpr std::string_view kImportsFolder = "imports";

// The organizer folder: the sub-folder "organizer" of the database's folder.
// Creates nothing.
std::expected<std::filesystem::path, std::string> organizer_dir(const Storage& storage);

// prefix + "-" + the id reduced to ASCII letters, digits, "-" and inner "_" +
// "." + extension; fails when nothing of the id is left.
std::expected<std::string, std::string> cache_file_name(std::string_view id, std::string_view prefix,
                                                        std::string_view extension);

// The folder joined with the name, or the refusal of a name that is not one
// plain file name (empty, a separator, "..", ".", a drive prefix).
std::expected<std::filesystem::path, std::string> cache_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name);

// Stores the bytes under the name, creating the folder; a file that already
// holds exactly these bytes is left untouched.
std::expected<void, std::string> write_cache_file(const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view bytes);

std::expected<std::string, std::string> load_cache_file(const std::filesystem::path& folder, std::string_view name);

// Deletes the file; every failure (a refused name, a missing file) is passed over.
void remove_cache_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarrow
