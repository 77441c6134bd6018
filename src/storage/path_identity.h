// One song, one project, whatever path names it. Paths are resolved to where
// they really lie (real_machine_path) as they enter the program; a library
// filled before that holds them as they came (Live's drive paths, the prefix's
// Music folder that links to the home's, a folder reached through a link),
// and so may hold two projects, twins, for one folder. This step, run once
// by the schema, resolves the stored set and project paths the same way and
// merges each set of twins into one project, moving every take, task, note,
// reflection and folder fact of a twin onto it before the twin is removed.
#pragma once

#include "storage/sqlite.h"

#include <expected>
#include <string>

namespace tarrow {

// Key of the library fact that records the step ran.
inline constexpr std::string_view kPathsResolvedFact = "source_paths_resolved";

std::expected<void, std::string> resolve_library_paths(Connection& conn);

}  // namespace tarrow
