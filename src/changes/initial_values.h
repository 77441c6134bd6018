// How each device and parameter of the chosen snapshot stood when the take
// first saw it. Elements are matched across snapshots by identity keys made
// of Live's ids where the snapshot has them and of names and positions where
// it does not. The first-seen tables are filled one snapshot at a time, so
// the rebuild never has to hold every decoded snapshot at once.
#pragma once

#include "records/live_set_snapshot.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarrow {

// "{kind}:id:{id}" when the id holds more than white space (kept untrimmed),
// else "{kind}:name:{trimmed, lower-cased name}:idx:{position}".
std::string element_key(std::string_view kind, const std::optional<std::string>& id,
                        const std::optional<std::string>& name, size_t position);

class FirstSeenValues {
 public:
  // First pass over one snapshot; call for every snapshot, oldest first.
  void note(const std::vector<ParsedTrack>& tracks);
  // Second pass: sets `initial_enabled` of the devices and `initial_value`
  // and `initial_display_value` of the top-level parameters that were seen.
  void apply(std::vector<ParsedTrack>& tracks) const;

 private:
  struct FirstParameter {
    std::optional<double> value;
    std::optional<std::string> display_value;
  };
  std::unordered_map<std::string, bool> devices_;
  std::unordered_map<std::string, FirstParameter> parameters_;
};

// Both passes at once: `chosen` from all the take's snapshots, oldest first.
void fill_initial_values(std::vector<ParsedTrack>& chosen, const std::vector<std::vector<ParsedTrack>>& snapshots);

}  // namespace tarrow
