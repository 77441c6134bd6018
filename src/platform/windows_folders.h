// The user folders that Ableton Live keeps its own files in, by the names
// Windows gives them (roaming application data, Documents, the profile). On
// Linux, Live runs under the Windows-compatibility layer, so they lie inside
// that layer's prefix; the paths Live writes into its files are drive paths
// of that prefix and must be turned into paths of this machine before use.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

enum class WindowsFolder { RoamingAppData, Documents, Profile };

class WindowsFolders {
 public:
  virtual ~WindowsFolders() = default;
  // The folder, or a text saying why it is not known. It need not exist.
  virtual std::expected<std::filesystem::path, std::string> locate(WindowsFolder folder) const = 0;
  // A path as Live wrote it (a drive path such as C:\Users\me\Music, or a
  // path of this machine) as a path of this machine. A drive the layer does
  // not map is left as written.
  virtual std::filesystem::path machine_path(std::string_view written) const = 0;
};

// The folders as given, for tests; paths are taken as written.
class FixedWindowsFolders final : public WindowsFolders {
 public:
  std::optional<std::filesystem::path> roaming_app_data, documents, profile;

  std::expected<std::filesystem::path, std::string> locate(WindowsFolder folder) const override {
    const auto& path = folder == WindowsFolder::RoamingAppData ? roaming_app_data
                       : folder == WindowsFolder::Documents    ? documents
                                                             : profile;
    if (path) return *path;
    return std::unexpected(std::string("not given"));
  }
  std::filesystem::path machine_path(std::string_view written) const override { return std::filesystem::path(written); }
};

// The machine's own: the prefix named by WINEPREFIX, else the default prefix
// in the home folder, and the Linux home folder (with the desktop's own
// Documents folder) when neither holds a profile of this user. Read once,
// when called.
std::shared_ptr<const WindowsFolders> system_windows_folders();

// The same, from given values instead of the environment (for tests).
struct WindowsFolderEnvironment {
  std::optional<std::string> wine_prefix;  // WINEPREFIX
  std::optional<std::string> home;         // HOME
  std::optional<std::string> user;         // the login name, for the profile folder
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME
  std::optional<std::filesystem::path> documents;  // the desktop's Documents folder
};
std::shared_ptr<const WindowsFolders> windows_folders_for(const WindowsFolderEnvironment& environment);

}  // namespace tarrow
