/*
 * Works out the program's folders from the environment, with a TARROW_ override, where there is
 * one, ahead of the XDG variables and HOME. An empty variable counts as unset. No folder is
 * created here, so a caller makes it before writing, as the tray code does with the runtime
 * folder.
 */
#include "platform/app_paths.h"

#include "platform/os_error.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarrow {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (const char* dir = std::getenv("TARROW_DATA_DIR"); dir && *dir) return std::filesystem::path(dir);
  // A relative value is passed over, as the XDG rules ask, and the search goes on to HOME; the
  // override above is taken as given, relative or not.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::unexpected(std::string("neither TARROW_DATA_DIR, XDG_DATA_HOME nor HOME is set"));
}

std::expected<std::filesystem::path, std::string> app_log_dir() {
  if (const char* dir = std::getenv("TARROW_LOG_DIR"); dir && *dir) return std::filesystem::path(dir);
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / kAppIdentifier / "logs";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "state" / kAppIdentifier / "logs";
  return std::unexpected(std::string("neither TARROW_LOG_DIR, XDG_STATE_HOME nor HOME is set"));
}

// The first place with a remote-script folder wins: for /usr/bin/x these are /usr/bin, then
// /usr/share/tarrow-studio. If none has one, the program's own folder is the answer.
std::filesystem::path app_resource_dir(const std::filesystem::path& program) {
  if (const char* dir = std::getenv("TARROW_RESOURCE_DIR"); dir && *dir) return std::filesystem::path(dir);
  const std::filesystem::path folder = program.parent_path();
  std::vector<std::filesystem::path> places = {folder, (folder / ".." / "share" / "tarrow-studio").lexically_normal()};
#ifdef TARROW_SOURCE_ROOT
  places.emplace_back(TARROW_SOURCE_ROOT);
#endif
  for (const auto& place : places) {
    std::error_code ec;
    if (std::filesystem::is_directory(place / "remote-script", ec)) return place;
  }
  return folder;
}

std::expected<std::filesystem::path, std::string> current_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path;
}

std::filesystem::path app_runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && std::filesystem::path(dir).is_absolute())
    return dir;
  // The user id keeps two users apart in the shared temporary directory.
  return std::filesystem::temp_directory_path() / ("tarrow-studio-" + std::to_string(getuid()));
}

}  // namespace tarrow
