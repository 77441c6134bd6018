// Where the control-surface script could go: the User Libraries that Live's
// own preference files name (newest first), the root remembered from the
// last install, and Live's default in the Documents folder; with the one to
// propose, where the script is installed already, and both script versions.
// Only reads, and never fails: whatever cannot be read is passed over.
#pragma once

#include "platform/windows_folders.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// The five XML entities replaced, &amp; last, so "&amp;lt;" gives "&lt;".
std::string unescape_xml_entities(std::string_view text);

// Whether two paths name the same folder component by component (separators
// and "." components do not matter; letter case does).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The User Library named by one Library.cfg text; none when it names none.
std::optional<std::filesystem::path> library_root_of_cfg(std::string_view text, const WindowsFolders& folders);

// The libraries that the Library.cfg files of Live's preference folders
// name, the newest file's first, without duplicates. Empty when the folders
// are not known.
std::vector<std::filesystem::path> scan_library_cfg(const WindowsFolders* folders);

struct InstallCandidate {
  std::string path;
  bool exists = false;
};

struct InstallTargets {
  std::vector<InstallCandidate> candidates;
  std::optional<std::string> recommended;
  std::optional<std::string> installed_dir;
  std::optional<std::string> unavailable_remembered_root;
  std::optional<std::string> script_version;
  std::optional<std::string> installed_script_version;
};

InstallTargets detect_bridge_install_targets(const WindowsFolders* folders, const std::filesystem::path& data_dir,
                                             const std::expected<std::filesystem::path, std::string>& resource_folder);

std::string install_targets_json(const InstallTargets& targets);

}  // namespace tarrow
