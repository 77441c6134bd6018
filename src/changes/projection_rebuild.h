// Rebuilds the projection of one take (its tracks, devices, parameters and
// parameter changes) from its events, in one transaction. Everything is read
// and decoded before the transaction begins, so the write lock is held only
// from the first delete to the commit; a failure rolls back and leaves the
// previous rows and marker as they were. A take whose events are unchanged
// since its last rebuild (by count and largest id) is not rebuilt again.
// Rebuilds of one take wait for each other, so callers that do not hold the
// storage lock (the version bundle) never race a rebuild of the same take.
#pragma once

#include "storage/storage.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

std::expected<void, std::string> materialize_session_schema(const Storage& storage, std::string_view session_id);

// The number of a parameter change id "pc::{event id}", or none when the id
// is not of that form or the number does not fit 64 bits.
std::optional<int64_t> parameter_change_source_id(std::string_view change_id);

}  // namespace tarrow
