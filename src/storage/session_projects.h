// Filing takes under projects: automatically from what the telemetry says of
// the open set (never moving a take that already has a project), or by the
// producer's choice.
#pragma once

#include "storage/storage.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

std::expected<void, std::string> remember_session_project(const Storage& storage, std::string_view session_id,
                                                          const std::optional<std::string>& ableton_name,
                                                          const std::optional<std::string>& ableton_path);

// The id of the newest non-archived project named so (Ableton or display
// name, exact text); an empty optional when none matches.
std::expected<std::optional<std::string>, std::string> find_project_by_name(Connection& conn, std::string_view name);

std::expected<void, std::string> assign_session_project(const Storage& storage, std::string_view session_id,
                                                        const std::optional<std::string>& project_id);

}  // namespace tarrow
