// The page's own edit counts per session, each with the stamp of what it was
// counted from, kept so that lists of many sessions need not rebuild every
// report. The stamp is opaque here. A batch is written in one transaction,
// only for sessions that exist, and either all of it is stored or none.
#pragma once

#include "records/change_counts.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <vector>

namespace tarrow {

// Every stored count, in no promised order; a negative stored count reads 0.
std::expected<std::vector<SessionChangeCount>, std::string> read_change_counts(Connection& conn);
std::expected<std::vector<SessionChangeCount>, std::string> read_change_counts(const Storage& storage);

// Stores the batch, a later count of one session replacing an earlier one;
// a count for a session that does not exist is passed over.
std::expected<void, std::string> write_change_counts(const Storage& storage,
                                                     const std::vector<SessionChangeCount>& counts);

}  // namespace tarrow
