// What the program remembers of its setup, in install-target.json in the data
// folder: the User Library root the control-surface script was last
// installed into, and whether the first-run setup is done. Reading never
// fails: anything unusable reads as the defaults.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

inline constexpr std::string_view kInstallPrefsFile = "install-target.json";

struct InstallPrefs {
  std::optional<std::string> library_root;
  bool onboarding_complete = false;
  bool operator==(const InstallPrefs&) const = default;
};

// The file's path, or the "APP_DATA_DIR" command error when the data folder
// is not known.
std::expected<std::filesystem::path, std::string> install_prefs_path(const std::filesystem::path& data_dir);
InstallPrefs read_install_prefs(const std::filesystem::path& data_dir);
std::expected<void, std::string> write_install_prefs(const std::filesystem::path& data_dir, const InstallPrefs& prefs);
std::expected<void, std::string> remember_library_root(const std::filesystem::path& data_dir, std::string root);

// The pretty two-member form the file is written in.
std::string render_install_prefs(const InstallPrefs& prefs);

}  // namespace tarrow
