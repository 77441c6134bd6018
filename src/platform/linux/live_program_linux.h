// Ableton Live installed inside the Windows-compatibility layer: where its
// program is, and how a file of this machine is named to a program there.
// Live has no Linux build, so a set is opened through the layer when Live is
// found in its prefix, and through the desktop's opener otherwise.
#pragma once

#include "platform/live_paths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

// The newest "Ableton Live *.exe" under C:\ProgramData\Ableton\Live */Program
// of the layer's prefix (the names compared as text, so Live 12 comes after
// Live 11), or none.
std::optional<std::filesystem::path> find_live_program(const LivePaths& drives);

// An absolute path of this machine as the layer's programs see it: through
// the drive that holds it most closely, else through Z:, which the layer maps
// to the root folder unless told otherwise.
std::string layer_path_of(const LivePaths& drives, const std::filesystem::path& absolute);

}  // namespace tarrow
