// The library's projects: creating, renaming, archiving, restoring and
// relinking them, creating projects for folders found on disk, and keeping
// the measured facts of a project's folder. Nothing here deletes a project;
// archiving hides it and restoring brings it back. Each operation opens its
// own connection and answers one failure text (plain, for the commands to
// wrap), passing a failed open's already tagged text through unchanged.
#pragma once

#include "records/change_records.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kProjectNameEmpty = "Project name cannot be empty.";
inline constexpr std::string_view kStopActiveCapture = "Stop the active capture before archiving this project.";
inline constexpr std::string_view kProjectNotArchived = "This project is not archived.";
inline constexpr std::string_view kRestoreConflictTail =
    " now uses this Ableton folder. Archive or relink it first, then restore this project.";

// A project folder found on disk: the project name it gives and its path;
// once resolved, the path the producer named it by when that differs.
struct FoundFolder {
  std::string name;
  std::string path;
  std::optional<std::string> shown_path = std::nullopt;
  bool operator==(const FoundFolder&) const = default;
};

// Creates a project in the library; answers its id ("project-" and the
// creation millisecond, stepped to the next free one when taken).
std::expected<std::string, std::string> insert_project(const Storage& storage, std::string_view display_name,
                                                       std::optional<std::string_view> ableton_name = std::nullopt,
                                                       std::optional<std::string_view> ableton_path = std::nullopt);
std::expected<void, std::string> set_project_name(const Storage& storage, std::string_view project_id,
                                                  std::string_view display_name);
// Refused while one of the project's captures is still open.
std::expected<void, std::string> set_project_archived(const Storage& storage, std::string_view project_id);
// Refused when a project in the library now uses the same source.
std::expected<void, std::string> restore_project(const Storage& storage, std::string_view project_id);
// Creates one project per folder whose path key no project in the library
// has (nor an earlier folder of the list); answers how many it created.
std::expected<int64_t, std::string> import_folder_projects(const Storage& storage,
                                                           const std::vector<FoundFolder>& folders);
// Points the project at another source and drops its folder facts, as one
// change: either both happen or neither. `shown_path` is the path the
// producer named the source by, kept for display when it is not `path`.
std::expected<void, std::string> relink_project_folder(const Storage& storage, std::string_view project_id,
                                                       std::optional<std::string_view> name,
                                                       std::optional<std::string_view> path,
                                                       std::optional<std::string_view> shown_path = std::nullopt);
// Stores (or replaces) the measured facts of the project's folder.
std::expected<void, std::string> save_folder_metadata(const Storage& storage, std::string_view project_id,
                                                      const ProjectFolderMetadata& facts);

}  // namespace tarrow
