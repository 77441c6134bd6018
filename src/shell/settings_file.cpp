/*
 * Makes the folder, turns away a read-only target, then leaves the write and the rename to
 * replace_file_synced. A failure comes back as one line of text: a prefix naming the step, then
 * the system's reason.
 */
#include "shell/settings_file.h"

#include "base/text.h"
#include "command/command_error.h"
#include "platform/os_error.h"

#include <unistd.h>

#include <cerrno>

namespace tarrow {

std::expected<void, std::string> replace_settings_file(const std::filesystem::path& dir, std::string_view name,
                                                       std::string_view content, const ReplaceTexts& texts) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(std::string(kCreateDataFolderFailed) + display_text(ec));

  // A rename needs write permission on the folder, not on the file it replaces, so without this
  // check a read-only file would be swapped out. A missing file passes, as F_OK fails first.
  const auto target = dir / std::string(name);
  // A file the producer made read-only stays as it is, as it did when it
  // was written in place.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
    return std::unexpected(std::string(texts.write_failure) + os_error_text(errno));
  auto replaced = replace_file_synced(target, content);
  if (replaced) return {};
  const auto& failure = replaced.error();
  // Any stage other than Rename counts as a write failure.
  const auto prefix = failure.stage == ReplaceFailure::Stage::Rename ? texts.rename_failure : texts.write_failure;
  return std::unexpected(std::string(prefix) + os_error_text(failure.error));
}

}  // namespace tarrow
