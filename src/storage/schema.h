// The library's schema and its upgrades. init_schema brings a library file of
// any earlier version (or none) to the current form: it creates what is
// missing, appends missing columns, back-fills derived columns, relabels the
// event log when the action rule changed and files legacy sessions under
// projects. The schema is a file format: tables, columns and indexes are only
// ever added.
#pragma once

#include "base/clock.h"
#include "storage/sqlite.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ColumnSpec {
  std::string_view name;
  std::string_view declaration;
};

std::expected<void, std::string> init_schema(const std::filesystem::path& database_path,
                                             const Clock& clock = *system_clock());

// The steps, each on the schema connection, in the order init_schema runs them.
std::expected<void, std::string> migrate_event_columns(Connection& conn);
std::expected<void, std::string> migrate_action_columns(Connection& conn);
std::expected<void, std::string> migrate_parameter_change_columns(Connection& conn);
std::expected<void, std::string> migrate_device_columns(Connection& conn);
std::expected<void, std::string> migrate_track_columns(Connection& conn);
std::expected<void, std::string> migrate_parameter_columns(Connection& conn);
std::expected<void, std::string> migrate_project_columns(Connection& conn);
std::expected<void, std::string> backfill_session_projects(Connection& conn, const Clock& clock);
std::expected<void, std::string> init_organizer_schema(Connection& conn);

// The column names of a table as PRAGMA table_info lists them, in order.
std::expected<std::vector<std::string>, std::string> table_columns(Connection& conn, std::string_view table);

// Appends each listed column the table lacks (names read once, first).
std::expected<void, std::string> add_missing_columns(Connection& conn, std::string_view table,
                                                     const std::vector<ColumnSpec>& columns);

}  // namespace tarrow
