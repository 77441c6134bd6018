#include "platform/app_paths.h"

#include <cstdlib>

namespace tarrow {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (const char* dir = std::getenv("TARROW_DATA_DIR"); dir && *dir) return std::filesystem::path(dir);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::unexpected(std::string("neither TARROW_DATA_DIR, XDG_DATA_HOME nor HOME is set"));
}

}  // namespace tarrow
