// The producer's marks on a take's timeline (a span with a title, a kind, a
// note, tags, a confidence and links to what it concerns). They are source
// data, not projection: no rebuild touches them. Read only; ordered on one
// axis, the start of the span or else the creation time.
#pragma once

#include "records/change_records.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<CreativeMoment>, std::string> read_creative_moments(Connection& conn,
                                                                              std::string_view session_id);
std::expected<std::vector<CreativeMoment>, std::string> read_creative_moments(const Storage& storage,
                                                                              std::string_view session_id);

}  // namespace tarrow
