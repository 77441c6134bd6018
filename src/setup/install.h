// Installing the control-surface script from the program's resource folder
// into Remote Scripts/Tarrow of an Ableton User Library: a folder guard, a
// copy of each file that is read back byte for byte, and the pruning of what
// the previous script left. Nothing written here follows a symbolic link:
// each file reaches its place through a temporary file and a rename.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kInstallLogTarget = "tarrow_studio_lib::install";

// Whether the folder holds one of the sub-folders every User Library has.
bool check_user_library(const std::filesystem::path& root);

// root/Remote Scripts/Tarrow, for a root given as text (white space trimmed).
std::filesystem::path install_folder_of(std::string_view root);

// resource folder/remote-script/Tarrow once its __init__.py is there.
std::expected<std::filesystem::path, std::string> script_resource_dir(
    const std::expected<std::filesystem::path, std::string>& resource_folder);

// The names of the regular .py files directly in the folder, in byte order.
std::expected<std::vector<std::string>, std::string> list_script_files(const std::filesystem::path& dir);

// Creates and guards the install folder, copies and verifies each named file
// and prunes the rest; answers the removed names in byte order. The first
// failure ends it: files handled before it stay as they are.
std::expected<std::vector<std::string>, std::string> install_script_files(const std::filesystem::path& install_dir,
                                                                          const std::filesystem::path& resource_dir,
                                                                          const std::vector<std::string>& names);

// The text between the first two double quotes of the first line (not a
// comment) that names SCRIPT_VERSION; none when unreadable or empty.
std::optional<std::string> read_script_version(const std::filesystem::path& init_py);

// The whole file when it is a regular file that can be read, never through a
// link when `follow` is false.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, bool follow = true);

struct BridgeInstallResult {
  std::string installed_dir;
  std::vector<std::string> files;
  std::vector<std::string> removed;
  std::optional<std::string> script_version;
};

struct ScriptInstallState {
  bool installed = false;
  std::string install_dir;
  std::optional<std::string> script_version;
};

// The whole install for a root the producer gave, remembering the root in
// the data folder's install settings on success.
std::expected<BridgeInstallResult, std::string> install_bridge(
    std::string_view target_root, const std::expected<std::filesystem::path, std::string>& resource_folder,
    const std::filesystem::path& data_dir);

ScriptInstallState remote_script_state(std::string_view target_root);

std::string bridge_install_json(const BridgeInstallResult& result);
std::string script_install_state_json(const ScriptInstallState& state);

}  // namespace tarrow
