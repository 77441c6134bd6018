// Decodes a live-set snapshot's payload text straight into its track list,
// without building the parsed document first. A long take's snapshots are the
// heaviest rows of the library: building every object of a document only to
// read a few keys of each and drop it again costs more than the reading.
//
// The result is exactly what `parse_json` followed by `read_snapshot_tracks`
// gives for the same text: the same repair of invalid UTF-8, the same refusal
// of a document nested too deeply or not valid JSON (trailing characters
// included), the same rules for every key (the last of a repeated key wins).
#pragma once

#include "records/live_set_snapshot.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tarrow {

// The tracks of one snapshot payload; none when the text is not one valid
// JSON document within the nesting limit.
std::optional<std::vector<ParsedTrack>> decode_snapshot_tracks(std::string_view text);

}  // namespace tarrow
