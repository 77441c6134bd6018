// Writes the chosen track list of a take as rows of `tracks`, `devices` and
// `parameters`, inside the rebuild's transaction, and builds the parameter
// index the change derivation ties changes to. Row ids come from the owner's
// id and the element's Live id or position, so the same set always gets the
// same ids and ids of two takes never meet: creative moments point at them.
#pragma once

#include "changes/parameter_index.h"
#include "records/live_set_snapshot.h"
#include "storage/set_identity_links.h"
#include "storage/sqlite.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// A tri-state flag as its column holds it: NULL, 0 or 1.
inline std::optional<int64_t> flag_column(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return *v ? 1 : 0;
}

// "{parent}::{kind}::{live id}" when the Live id holds more than white space
// (used untrimmed), else "{parent}::{kind}::idx{position}".
std::string projection_row_id(std::string_view parent_id, std::string_view kind,
                              const std::optional<std::string>& live_id, size_t position);
// A parameter nested in a device's parameter: "{parent parameter}::c::{position}".
std::string child_parameter_row_id(std::string_view parent_parameter_id, size_t position);

// Inserts one parameter row with the prepared parameter insert of the
// rebuild (see write_projection_rows), `parent_id` none for a parameter of
// the device itself.
std::expected<void, std::string> insert_parameter_rows(Statement& insert, std::string_view session_id,
                                                       std::string_view device_row_id,
                                                       const std::optional<std::string>& parent_id,
                                                       std::string_view row_id, const ParsedParameter& parameter,
                                                       size_t position);

// Writes every row of the list (tracks, then group links, then per track and
// device the device row with its parameters and their direct children) and
// answers the parameter index, or the first failed write's text. The caller
// holds the transaction; a failure leaves it to be rolled back.
std::expected<ParameterIndex, std::string> write_projection_rows(Connection& conn, std::string_view session_id,
                                                                 const std::vector<ParsedTrack>& tracks,
                                                                 const AlsLinkMaps& links);

}  // namespace tarrow
