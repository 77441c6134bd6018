// Checks that run on a command's arguments before its body: every path the
// page hands over must be a whole path without a NUL character (a NUL would
// cut the name short at the system call, and a relative path would land in
// whatever folder the program happens to run in), and every list of ids is
// bounded, so one call cannot make the program work through an endless list.
// A path a command writes at must name a place: never a blank, never a drive
// of Live's compatibility layer that no folder of this machine stands for (a
// drive path it does stand for is handed to the body as that folder's path),
// and never the program's own folders (its library and settings).
// A refusal has the argument error's form and nothing of the body runs.
#pragma once

#include "base/json_read.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr size_t kMaxIdsPerCall = 5'000;

// Where a command carries a path or an id list.
struct GuardedArgument {
  enum class Shape {
    Path,             // a text
    PathList,         // a list of texts
    RecordPath,       // a list of objects, each with the path under `field`
    RecordPathList,   // a list of objects, each with a list of paths under `field`
    IdList,           // a list of ids (or of records) bounded in length
  };
  std::string_view command;
  std::string_view key;
  Shape shape;
  std::string_view field = {};
  // A blank text counts as not given (an optional folder left empty).
  bool blank_means_none = false;
  // The command opens the file at the path and reads it (rather than a
  // folder, or a file it writes): it refuses at once what isn't a regular
  // file, never waiting on a named pipe or reading a device.
  bool opens_file = false;
  // The command writes at (or moves files within) the path.
  bool writes = false;
};

// Every guarded argument of the page's commands.
std::span<const GuardedArgument> guarded_arguments();

// Whether a path from the page may be used: a text with no NUL that starts at
// the root (or is a drive path Live wrote, read through the compatibility
// layer). The reason, in the user's words, when not.
std::optional<std::string> path_refusal(std::string_view path);

// The argument error for the first guarded argument of `command` that is
// refused, or nothing. Values of the wrong JSON type are left to the readers.
// Drive paths of written arguments are turned into this machine's paths in
// `args`. `off_limits`: the folders no written path may lie in.
std::optional<std::string> guard_arguments(std::string_view command, Json& args,
                                           std::span<const std::filesystem::path> off_limits = {});

// The same, on a copy of the arguments, with no folder off limits.
std::optional<std::string> check_guarded_arguments(std::string_view command, const Json& args);

}  // namespace tarrow
