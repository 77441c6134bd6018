// Recognising Ableton project folders on disk: a folder that directly holds a
// set (an entry named *.als in any case) is a project folder, except a
// Backup folder inside the chosen one, and its project is named after the
// folder without the " Project" that Live puts at the end.
#pragma once

#include "base/text.h"
#include "projects/project_store.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kConnectedProjectName = "Connected Project";
inline constexpr std::string_view kPathNotAFolder = "That path is not a folder.";

// Whether the folder directly holds an entry with the extension als (the
// entry need not be a file); false when the folder cannot be listed.
bool folder_has_set(const std::filesystem::path& folder);

// The project name of a folder path: its last component (dots and all: a
// folder has no extension; a set path loses its ".als"), trimmed, without one
// trailing " Project"; "Connected Project" when nothing is left.
std::string project_name_from_folder(std::string_view path);

// The project folders in a chosen folder: its subfolders (links followed,
// Backup left out) that directly hold a set, and the folder itself when it
// holds one, sorted by lower-cased name.
std::expected<std::vector<FoundFolder>, std::string> find_project_folders(std::string_view path);

// Whether a name is "Backup" in any ASCII case: Live's folder of older sets.
bool is_backup_folder_name(std::string_view name);

// Sorts by Unicode lower-cased name, then byte order; equal names keep
// their order.
template <class T>
void sort_by_lower_name(std::vector<T>& items) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(lower_text(item.name), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

}  // namespace tarrow
