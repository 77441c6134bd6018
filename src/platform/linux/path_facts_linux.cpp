/*
 * Answers questions about paths straight from the system calls lstat, access and realpath, with
 * failure given as an empty result or an errno value.
 */
#include "platform/path_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <memory>

namespace tarrow {

bool is_link_path(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<OwnPathFacts> read_own_path_facts(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  OwnPathFacts facts;
  facts.is_link = S_ISLNK(st.st_mode);
  facts.is_folder = S_ISDIR(st.st_mode);
  facts.is_regular_file = S_ISREG(st.st_mode);
  if (facts.is_regular_file) facts.size_bytes = static_cast<uint64_t>(st.st_size);
  return facts;
}

std::optional<int> folder_refusal(const std::filesystem::path& folder, FolderRight right) {
  // Making or removing an entry in a folder takes search permission as well as write permission.
  const int mode = right == FolderRight::Search ? X_OK : (W_OK | X_OK);
  // An empty path stands for the current folder; access would refuse "" with ENOENT.
  if (::access(folder.empty() ? "." : folder.c_str(), mode) == 0) return std::nullopt;
  return errno;
}

std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path) {
  // Given no buffer, realpath allocates its answer with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace tarrow
