// The path dialog the page shows itself when there is no window to show a
// chooser in: the path its field starts with, and the check of what the
// producer typed, so a chooser the page stands in for never hands on a path
// that isn't there or is of the wrong kind.
#pragma once

#include "platform/dialogs.h"
#include "platform/live_paths.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

enum class PathDialogKind { File, Folder, Save };

std::string_view path_dialog_kind_name(PathDialogKind kind);
std::optional<PathDialogKind> path_dialog_kind_named(std::string_view name);

// Where the native chooser would start: the suggested path when it is whole,
// else that name in the home folder, else the home folder itself.
std::string suggested_dialog_path(const FileDialogOptions& options, const std::filesystem::path& home);

// A typed path a chooser would take. `exists` says something is already at
// it, which for a save is the file it would replace: the page asks before
// replacing it, as the desktop's save chooser does.
struct CheckedPath {
  std::string path;
  bool exists = false;
};

// The whole path the typed text names (a leading ~ is the home folder, and a
// drive path as Live shows it is a path of this machine through `live`), or
// the sentence the page shows when it names nothing a chooser would accept.
std::expected<CheckedPath, std::string> check_typed_path(std::string_view typed, PathDialogKind kind,
                                                         const std::filesystem::path& home, const LivePaths& live);

}  // namespace tarrow
