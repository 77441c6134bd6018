/*
 * Finds the profile, documents and roaming data folders that a Windows program would use on this
 * machine. windows_folders_for chooses between two implementations: one inside a Wine prefix when
 * the user's profile folder exists there, otherwise one over the home folder and its XDG settings.
 * The choice is made once, from the environment passed in; system_windows_folders fills that from
 * the running process.
 */
#include "platform/windows_folders.h"

#include "platform/known_folders.h"
#include "platform/live_paths.h"


#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The error_code form makes a folder that cannot be examined count as missing instead of throwing.
bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The first of the folders that exists, else the first.
fs::path first_existing(std::initializer_list<fs::path> folders) {
  for (const auto& folder : folders)
    if (folder_exists(folder)) return folder;
  // Gives callers a path even when none exists yet. The list must not be empty.
  return *folders.begin();
}

// A variable set to nothing counts as unset, so the fallbacks apply to it as well.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The environment goes before the user database; the name picks the folder under drive_c/users.
std::optional<std::string> login_name() {
  if (auto user = env_text("USER")) return user;
  if (auto user = env_text("LOGNAME")) return user;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name && *entry->pw_name)
    return std::string(entry->pw_name);
  return std::nullopt;
}

class PrefixWindowsFolders final : public WindowsFolders {
 public:
  PrefixWindowsFolders(const fs::path& prefix, fs::path profile)
      : drives_(prefix_live_paths(prefix)), profile_(std::move(profile)) {}

  // The newer folder name is preferred and the older one used only when it alone exists. With
  // neither on disk the newer name is returned.
  std::expected<fs::path, std::string> locate(WindowsFolder folder) const override {
    switch (folder) {
      case WindowsFolder::Profile: return profile_;
      case WindowsFolder::Documents: return first_existing({profile_ / "Documents", profile_ / "My Documents"});
      case WindowsFolder::RoamingAppData:
        return first_existing({profile_ / "AppData" / "Roaming", profile_ / "Application Data"});
    }
    return std::unexpected(std::string("unknown folder"));
  }

  fs::path machine_path(std::string_view written) const override { return drives_->machine_path(written); }

 private:
  std::shared_ptr<const LivePaths> drives_;
  fs::path profile_;
};

// Without a prefix Live's folders are looked for in the home folder itself.
class HomeWindowsFolders final : public WindowsFolders {
 public:
  HomeWindowsFolders(std::optional<fs::path> home, std::optional<fs::path> config, std::optional<fs::path> documents)
      : home_(std::move(home)), config_(std::move(config)), documents_(std::move(documents)) {}

  // The configured folders are tried before home_ is needed, so these two can be found even when
  // HOME is not set. The profile has no such substitute.
  std::expected<fs::path, std::string> locate(WindowsFolder folder) const override {
    if (folder == WindowsFolder::RoamingAppData && config_) return *config_;
    if (folder == WindowsFolder::Documents && documents_) return *documents_;
    if (!home_) return std::unexpected(std::string("HOME is not set"));
    switch (folder) {
      case WindowsFolder::Profile: return *home_;
      case WindowsFolder::Documents: return *home_ / "Documents";
      case WindowsFolder::RoamingAppData: return *home_ / ".config";
    }
    return std::unexpected(std::string("unknown folder"));
  }

  // There are no mapped drives without a prefix, so the text is taken as it stands.
  fs::path machine_path(std::string_view written) const override { return fs::path(written); }

 private:
  std::optional<fs::path> home_;
  std::optional<fs::path> config_;
  std::optional<fs::path> documents_;
};

}  // namespace

std::shared_ptr<const WindowsFolders> windows_folders_for(const WindowsFolderEnvironment& env) {
  std::optional<fs::path> prefix;
  // A relative WINEPREFIX is passed over, and .wine in the home folder is tried instead.
  if (env.wine_prefix && fs::path(*env.wine_prefix).is_absolute()) prefix = fs::path(*env.wine_prefix);
  else if (env.home) prefix = fs::path(*env.home) / ".wine";
  if (prefix && env.user) {
    // For user "me" with home /home/me and no WINEPREFIX this is /home/me/.wine/drive_c/users/me.
    // If it does not exist, the prefix is not used at all.
    const fs::path profile = *prefix / "drive_c" / "users" / *env.user;
    if (folder_exists(profile)) return std::make_shared<PrefixWindowsFolders>(*prefix, profile);
  }
  std::optional<fs::path> home;
  if (env.home) home = fs::path(*env.home);
  std::optional<fs::path> config;
  // A relative value is dropped here, which makes locate() fall back to .config in the home
  // folder.
  if (env.config_home && fs::path(*env.config_home).is_absolute()) config = fs::path(*env.config_home);
  std::optional<fs::path> documents;
  if (env.documents && env.documents->is_absolute()) documents = env.documents;
  return std::make_shared<HomeWindowsFolders>(std::move(home), std::move(config), std::move(documents));
}

std::shared_ptr<const WindowsFolders> system_windows_folders() {
  return windows_folders_for(WindowsFolderEnvironment{env_text("WINEPREFIX"), env_text("HOME"), login_name(),
                                                      env_text("XDG_CONFIG_HOME"), known_user_folders().documents});
}

}  // namespace tarrow
