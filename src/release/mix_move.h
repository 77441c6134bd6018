// Moving one mix to a track of another release, as one transaction: the mix
// keeps its id, analysis, file and comments, is appended to the destination
// track (an existing one or a new one appended to that release), and both
// tracks' final mixes are repaired. Nothing is renumbered. A refused or
// failed move leaves the library exactly as it was.
#pragma once

#include "base/json_read.h"
#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarrow {

struct MoveBounceRequest {
  std::string source_project_id;
  std::string source_track_id;
  std::string bounce_id;
  std::string target_project_id;
  std::optional<std::string> target_track_id;  // none asks for a new track
  std::string new_track_id;
  std::string new_track_title;
  int64_t updated_at_ms = 0;  // the page's clock: the lower bound of both new stamps
};

inline constexpr std::string_view kMoveRequestStruct = "struct MoveBounceRequest";
inline constexpr std::string_view kMoveSameRelease = "Choose a different destination project.";
inline constexpr std::string_view kMoveSourceGone = "The source version or destination project is no longer available.";
inline constexpr std::string_view kMoveTargetTrackGone = "The destination track is no longer available.";
inline constexpr std::string_view kMoveNoNewTrackId = "The new track identity is unavailable.";

std::expected<MoveBounceRequest, std::string> read_move_bounce_request(const Json& value);

// On an open connection with foreign keys on; the caller closes it.
std::expected<void, std::string> move_bounce(Connection& conn, const MoveBounceRequest& request);

}  // namespace tarrow
