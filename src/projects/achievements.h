// The raw measures behind the achievements, condensed from the whole library
// in one read-only pass: work stretches and presence spans per captured
// session, counts of the producer's own actions, the longest device chain,
// the most shared device, and the release organizer's bounces. It decides no
// achievement; the page does. Scanned takes count in no session measure.
#pragma once

#include "base/json_write.h"
#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// Work events further apart than this start a new stretch.
inline constexpr int64_t kWorkStretchGapMs = 900'000;
// Events of a session further apart than this start a new presence span;
// the span before still holds this much of the quiet after its last event,
// as the page counted it while it passed.
inline constexpr int64_t kPresenceGapMs = 1'800'000;

struct WorkStretch {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t changes = 0;
  bool operator==(const WorkStretch&) const = default;
};

struct CaptureWork {
  std::string session_id;
  std::vector<WorkStretch> stretches;
  int64_t main_changes = 0;
  int64_t other_track_changes = 0;
  bool operator==(const CaptureWork&) const = default;
};

struct PresenceSpan {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const PresenceSpan&) const = default;
};

struct CapturePresence {
  std::string session_id;
  std::vector<PresenceSpan> spans;
  bool operator==(const CapturePresence&) const = default;
};

struct SharedDevice {
  std::string name;
  int64_t projects = 0;
  bool operator==(const SharedDevice&) const = default;
};

struct AchievementFacts {
  std::vector<CaptureWork> captures;
  std::vector<CapturePresence> presence;
  int64_t parameter_changes = 0;
  int64_t longest_chain = 0;
  std::optional<SharedDevice> most_shared_device;
  std::vector<int64_t> bounce_added_ms;
  int64_t most_bounces_in_release = 0;
  int64_t project_count = 0;
  bool operator==(const AchievementFacts&) const = default;
};

void write_json(JsonWriter& w, const AchievementFacts& facts);

// The whole pass on one connection; the first failing step's
// "Failed to read {what}: …" text, with no partial facts.
std::expected<AchievementFacts, std::string> compute_achievement_facts(Connection& conn);

// The pieces of a device chain ("Drums : Kit : Glue") that name a device.
int64_t count_chain_devices(std::string_view chain);

std::expected<int64_t, std::string> max_mixes_per_release(Connection& conn);
std::expected<int64_t, std::string> count_open_projects(Connection& conn);

}  // namespace tarrow
