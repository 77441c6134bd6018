/*
 * Turns record ids into file names, checks names before joining them to a folder, and stores,
 * loads and deletes the files they name. Writing, loading and removing all go through
 * cache_file_path, so a refused name never reaches the file system as a file. Errors come back as
 * text with the system's reason added, except in removal, which reports nothing.
 */
#include "release/cache_files.h"

#include "base/small_files.h"
#include "platform/os_error.h"

#include <unistd.h>


namespace tarrow {
namespace {

namespace fs = std::filesystem;

bool keeps_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; the bytes of a character after its first
// are such bytes.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

std::expected<fs::path, std::string> organizer_dir(const Storage& storage) {
  auto dir = database_dir(storage);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kOrganizerFolder;
}

std::expected<std::string, std::string> cache_file_name(std::string_view id, std::string_view prefix,
                                                        std::string_view extension) {
  // The id "_aé/b_" becomes "_a__b_" here, and the trim below leaves "a__b"; with prefix "mix" and
  // extension "png" the result is "mix-a__b.png".
  std::string core;
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) core += keeps_char(c) ? ch : '_';
    else if (!is_continuation(c)) core += '_';  // one "_" per character, whatever its length
  }
  const size_t first = core.find_first_not_of('_');
  // An empty id, or one made up solely of replaced characters and underscores, ends here.
  if (first == std::string::npos) return std::unexpected("Cannot derive a safe cache name from id: " + std::string(id));
  core = core.substr(first, core.find_last_not_of('_') - first + 1);
  return std::string(prefix) + "-" + core + "." + std::string(extension);
}

std::expected<fs::path, std::string> cache_file_path(const fs::path& folder, std::string_view name) {
  // A drive-relative name is one component on this system but not on every
  // system the organizer folder may be read from; it is refused everywhere.
  const bool unsafe = name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
                      name.find("..") != std::string_view::npos || name == "." || has_drive_prefix(name) ||
                      fs::path(name).filename().native() != name;
  if (unsafe) return std::unexpected("Unsafe cache filename: " + std::string(name));
  return folder / name;
}

std::expected<void, std::string> write_cache_file(const fs::path& folder, std::string_view name,
                                                  std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Failed to create cache directory: " + os_error_text(ec.value()));
  auto path = cache_file_path(folder, name);
  if (!path) return std::unexpected(path.error());
  // Unchanged bytes rewrite nothing, so saving an untouched release leaves
  // its files (and their times) alone.
  if (const auto stored = read_whole_file(*path); stored && *stored == bytes) return {};

  // The temporary file sits in the same folder because a rename cannot cross file systems. The
  // process id keeps two processes saving the same name from sharing one temporary file. The name
  // has passed the check above, so it adds no separator.
  const fs::path temporary = folder / (".tmp-" + std::to_string(::getpid()) + "-" + std::string(name));
  auto replaced = replace_file_synced(*path, bytes, temporary, TakenTemporary::RemoveLeftover);
  if (replaced) return {};
  const std::string system = os_error_text(replaced.error().error);
  // A failed rename is reported apart from the earlier stages, when the new bytes were not yet
  // fully stored.
  if (replaced.error().stage == ReplaceFailure::Stage::Rename)
    return std::unexpected("Failed to commit cache file: " + system);
  return std::unexpected("Failed to write cache file: " + system);
}

std::expected<std::string, std::string> load_cache_file(const fs::path& folder, std::string_view name) {
  auto path = cache_file_path(folder, name);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_whole_file(*path);
  if (!bytes) return std::unexpected("Failed to read cache file: " + os_error_text(bytes.error()));
  return std::move(*bytes);
}

void remove_cache_file(const fs::path& folder, std::string_view name) {
  auto path = cache_file_path(folder, name);
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

}  // namespace tarrow
