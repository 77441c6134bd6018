/*
 * Takes the stamps out of the facts read for the path and passes an error on.
 */
#include "platform/file_stamps.h"

#include "platform/folder_listing.h"

namespace tarrow {

std::expected<FileStamps, std::string> read_file_stamps(const std::filesystem::path& path) {
  auto facts = read_path_facts(path);
  if (!facts) return std::unexpected(facts.error());
  return facts->stamps;
}

}  // namespace tarrow
