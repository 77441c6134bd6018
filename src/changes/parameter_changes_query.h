// A take's parameter changes as the projection holds them, in the order they
// were made: by time, then by the number of the event each came from, so two
// moves within one millisecond keep their order. Reads only; callers rebuild
// the projection first.
#pragma once

#include "records/change_records.h"
#include "storage/read_stop.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes(Connection& conn,
                                                                                std::string_view session_id);
// With `stop` asked, the read ends early with kReadGivenUp.
std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes(const Storage& storage,
                                                                                std::string_view session_id,
                                                                                ReadStop stop = {});
// Only the changes made at or after `from_ms`, in the same order.
std::expected<std::vector<ParameterChange>, std::string> read_parameter_changes_since(const Storage& storage,
                                                                                      std::string_view session_id,
                                                                                      uint64_t from_ms);

}  // namespace tarrow
