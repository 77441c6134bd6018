// How the rest of the program sees projects: the list with each project's
// captures and folder facts, and a project's stored Ableton location.
#pragma once

#include "records/change_records.h"
#include "storage/storage.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<ProjectSummary>, std::string> read_projects(const Storage& storage, bool include_archived);
std::expected<std::optional<std::string>, std::string> read_project_folder(const Storage& storage,
                                                                          std::string_view project_id);

// A stored display name as shown: trimmed, without trailing slashes.
std::string clean_display_name(std::string_view stored);

}  // namespace tarrow
