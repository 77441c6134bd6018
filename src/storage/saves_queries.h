// The saves seen during a set of takes and the control-surface script
// versions reported when the bridge started in them, in time order.
#pragma once

#include "records/change_counts.h"
#include "records/change_records.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <vector>

namespace tarrow {

std::expected<std::vector<ObservedSave>, std::string> read_observed_saves(const Storage& storage,
                                                                         const std::vector<std::string>& session_ids);
std::expected<std::vector<ScriptVersion>, std::string> read_script_versions(
    const Storage& storage, const std::vector<std::string>& session_ids);

}  // namespace tarrow
