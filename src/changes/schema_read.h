// Reads a take's projected set back as one nested record: its tracks in
// order, each with its device chain, each device with its parameter tree and
// rack, plus the take's name and time signature. It never rebuilds: callers
// rebuild first, and an unbuilt projection reads as a take without tracks.
#pragma once

#include "records/session_schema_records.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarrow {

struct Meter {
  std::optional<int64_t> numerator;
  std::optional<int64_t> denominator;

  bool operator==(const Meter&) const = default;
};

std::expected<SessionSchema, std::string> read_project_schema(const Storage& storage, std::string_view session_id);

// The time signature of the newest snapshot that carries a whole one (both
// parts JSON integers of at least 1); both absent when none does.
std::expected<Meter, std::string> read_latest_meter(const Storage& storage, std::string_view session_id);

// Whether the take holds an event that changed the time signature.
std::expected<bool, std::string> has_meter_changes(const Storage& storage, std::string_view session_id);

}  // namespace tarrow
