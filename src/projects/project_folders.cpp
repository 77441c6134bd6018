/*
 * Finds project folders one level below a chosen folder and derives project names from paths. The
 * search lists the chosen folder, tests each candidate subfolder for a set, then tests the chosen
 * folder itself, and sorts the result.
 */
#include "projects/project_folders.h"

#include "base/text.h"

#include "platform/folder_listing.h"
#include "storage/project_paths.h"

namespace tarrow {
namespace {

// The leading space matters: "MyProject" and a folder called just "Project" keep their names.
constexpr std::string_view kLiveProjectSuffix = " Project";

}  // namespace

bool is_backup_folder_name(std::string_view name) { return ascii_iequal(name, "backup"); }

bool folder_has_set(const std::filesystem::path& folder) {
  auto listing = list_folder(folder);
  if (!listing) return false;
  // An unreadable entry is passed over here, whereas in find_project_folders it ends the search.
  for (const auto& entry : listing->entries) {
    if (entry && has_als_extension(entry->name)) return true;
  }
  return false;
}

std::string project_name_from_folder(std::string_view path) {
  // "D:/Music/Mix 1.2 Project/" loses its last slash, is cut to "Mix 1.2 Project" and ends as "Mix
  // 1.2".
  std::string_view p = path;
  while (!p.empty() && is_path_separator(p.back())) p.remove_suffix(1);
  const size_t sep = p.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? p : p.substr(sep + 1);
  std::string name;
  // "D:\" has become "D:" by now, which is no folder name, so the fallback name is used.
  const bool drive = last.size() == 2 && last[1] == ':';
  if (!last.empty() && last != "." && last != ".." && !drive && is_valid_utf8(last)) {
    // A folder's name keeps every dot ("Mix 1.2 Project"); only a set file
    // handed in instead of its folder loses its extension.
    if (has_als_extension(last)) last = last.substr(0, last.rfind('.'));
    name = std::string(trim_text(last));
  }
  if (name.size() >= kLiveProjectSuffix.size() && name.ends_with(kLiveProjectSuffix)) {
    name.resize(name.size() - kLiveProjectSuffix.size());
    name = std::string(trim_text(name));
  }
  if (name.empty()) return std::string(kConnectedProjectName);
  return name;
}

std::expected<std::vector<FoundFolder>, std::string> find_project_folders(std::string_view path) {
  const std::filesystem::path chosen(path);
  auto facts = read_path_facts(chosen);
  if (!facts || facts->kind != EntryKind::Directory) return std::unexpected(std::string(kPathNotAFolder));
  auto listing = list_folder(chosen, ListOptions{.follow_links = true});
  if (!listing) return std::unexpected("Failed to read folder: " + listing.error());

  std::vector<FoundFolder> found;
  for (const auto& entry : listing->entries) {
    if (!entry) return std::unexpected("Failed to read folder entry: " + entry.error());
    // The target kind is tested so that a link to a folder counts.
    if (is_backup_folder_name(entry->name) || entry->target != EntryKind::Directory) continue;
    const std::filesystem::path sub = chosen / entry->name;
    if (!folder_has_set(sub)) continue;
    const std::string text = to_valid_utf8(sub.native());
    found.push_back(FoundFolder{project_name_from_folder(text), text});
  }
  // The Backup rule is not applied to the chosen folder itself.
  if (folder_has_set(chosen)) found.push_back(FoundFolder{project_name_from_folder(path), std::string(path)});
  sort_by_lower_name(found);
  return found;
}

}  // namespace tarrow
