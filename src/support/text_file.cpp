#include "support/text_file.h"

#include "base/small_files.h"
#include "command/command_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarrow {
namespace {

std::unexpected<std::string> failure(const std::filesystem::path& path, int error_number) {
  std::expected<void, std::error_code> failed = std::unexpected(std::error_code(error_number, std::system_category()));
  return std::unexpected(
      map_result_error_with_subject(failed, kTextFileWriteCode, kTextFileWriteAction, path).error());
}

// A link is followed, so the file it names is replaced and the link kept.
std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : real;
}

}  // namespace

std::filesystem::path text_file_temporary(const std::filesystem::path& target) {
  return target.parent_path() / fitted_file_name("." + target.filename().native() + ".tmp");
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view contents) {
  if (path.empty() || !path.has_filename()) return failure(path, path.empty() ? ENOENT : EISDIR);
  const std::filesystem::path target = resolved_target(path);

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return failure(path, EISDIR);
    // A rename would replace a read-only file that an in-place write could
    // not open; the producer's marking wins.
    if ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return failure(path, EACCES);
  }

  // The temporary's name may be one of the producer's files: it is left alone.
  auto replaced = replace_file_synced(target, contents, text_file_temporary(target), TakenTemporary::FreshName);
  if (!replaced) return failure(path, replaced.error().error);
  // The replacement keeps the permissions the producer gave the old file.
  if (exists) ::chmod(target.c_str(), existing.st_mode & 07777);
  return {};
}

}  // namespace tarrow
