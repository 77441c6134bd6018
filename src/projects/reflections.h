// The producer's reflections on a sitting, a version or a project: the one
// part of the Report that cannot be worked out again from the telemetry. The
// library stores what the page sends and gives it back unchanged; the id
// lists travel and stay as JSON text, read by nobody here.
#pragma once

#include "base/json_write.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ReportReflection {
  std::string id;
  std::string scope_key;
  std::string scope_label;
  std::string context;
  std::string text;
  std::string capture_ids;   // JSON text of a list of capture ids
  std::string evidence_ids;  // JSON text of a list of evidence row ids
  int64_t created_at_ms = 0;
  bool operator==(const ReportReflection&) const = default;
};

void write_json(JsonWriter& w, const ReportReflection& reflection);

std::expected<void, std::string> insert_reflection(const Storage& storage, const ReportReflection& reflection);
// Oldest first, ties by id.
std::expected<std::vector<ReportReflection>, std::string> read_reflections(const Storage& storage);
std::expected<void, std::string> set_reflection_text(const Storage& storage, std::string_view id,
                                                     std::string_view text);
std::expected<void, std::string> remove_reflection(const Storage& storage, std::string_view id);

}  // namespace tarrow
