// The stand-in track list of a take that holds no live-set snapshot with a
// track: the tracks the control surface described when each was selected
// (the newest description of each, in the order they were first seen), then
// the tracks created during the take that no focus description or deletion
// accounts for. Decoded by the live-set snapshot reader like a real snapshot.
#pragma once

#include "records/live_set_snapshot.h"
#include "storage/sqlite.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<ParsedTrack>, std::string> read_focus_tracks(Connection& conn, std::string_view session_id);

}  // namespace tarrow
