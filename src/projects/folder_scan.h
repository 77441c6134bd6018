// Reading a project's folder: its sets (every .als lying directly in it
// becomes a scanned take of the project) and its facts (file counts, total
// size, newest file time). The measuring walk never follows a link, never
// enters a folder twice (a bind mount can lead back into the tree) and stops
// descending at kMaxFolderDepth, so a scan always ends.
#pragma once

#include "base/clock.h"
#include "records/change_records.h"
#include "storage/storage.h"
#include "storage/takes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kSourceNotAFolder = "That project source is not a folder.";
// Folders nested deeper than this below the project folder are not measured.
inline constexpr size_t kMaxFolderDepth = 64;

// The set files lying directly in a folder (links followed), sorted by
// lower-cased name; an unreadable folder has none.
std::vector<FolderSet> list_folder_sets(const std::filesystem::path& folder);

// The facts of a folder and everything below it, stamped with the clock's
// time after the walk.
std::expected<ProjectFolderMetadata, std::string> inspect_project_folder(const std::filesystem::path& folder,
                                                                        const Clock& clock);

// Whether a file name's extension is one of the audio exports counted.
bool is_audio_file_name(std::string_view name);

// Scans the project's folder: a scanned take for every set of the folder
// that no session of the project has yet, then fresh facts. A source that
// names a set file stands for the folder holding it; the stored source is
// left as it is. Answers the number of takes added (0 without a source).
std::expected<int64_t, std::string> scan_project_folder(const Storage& storage, std::string_view project_id);

// After the take `session_id` saved `set_path`: when the take's project has a
// folder holding that set, the folder's facts are measured again, so the
// project shows its folder as the save left it. Answers whether they were.
std::expected<bool, std::string> refresh_folder_after_save(const Storage& storage, std::string_view session_id,
                                                           std::string_view set_path);

}  // namespace tarrow
