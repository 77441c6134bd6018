// The page's own count of a session's changes, stored so that lists of many
// sessions need not rebuild each report, and the control-surface script
// versions seen in a session. A change count is also read back from the
// page, strictly: one bad element rejects the whole list and nothing is kept.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct SessionChangeCount {
  std::string session_id;
  std::string stamp;  // the page's key for what the count was computed from
  // Signed, as the page sends it: a negative count is stored as given and
  // reads back as 0.
  int64_t change_count = 0;

  bool operator==(const SessionChangeCount&) const = default;
};

struct ScriptVersion {
  std::string session_id;
  std::optional<std::string> script_version;

  bool operator==(const ScriptVersion&) const = default;
};

// One element: an object with "session_id", "stamp" and "change_count"
// (other keys ignored), or the array [session_id, stamp, change_count].
std::expected<SessionChangeCount, std::string> read_session_change_count(const Json& value);

// The "counts" argument: an array whose every element reads, or the first
// element's error.
std::expected<std::vector<SessionChangeCount>, std::string> read_session_change_counts(const Json& value);

void write_json(JsonWriter& w, const SessionChangeCount& count);
void write_json(JsonWriter& w, const ScriptVersion& version);

}  // namespace tarrow
