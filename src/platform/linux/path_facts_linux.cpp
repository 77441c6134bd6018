#include "platform/path_facts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace tarrow {

bool is_link_path(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace tarrow
