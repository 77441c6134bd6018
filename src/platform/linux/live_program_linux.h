// Ableton Live installed inside the Windows-compatibility layer: where its
// program is, and how a file of this machine is named to a program there.
// Live has no Linux build, so a set is opened through the layer when Live is
// found in its prefix, and through the desktop's opener otherwise.
#pragma once

#include "platform/windows_folders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

// The newest "Ableton Live *.exe" under C:\ProgramData\Ableton\Live */Program
// of the layer's prefix (the names compared as text, so Live 12 comes after
// Live 11), or none.
std::optional<std::filesystem::path> find_live_program(const WindowsFolders& folders);

// An absolute path of this machine as the layer's programs see it: through
// the drive Z:, which the layer maps to the root folder.
std::string layer_path_of(const std::filesystem::path& absolute);

}  // namespace tarrow
