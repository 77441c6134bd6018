// The inner structure of a rack device: its chains with their devices, and
// the pads of a drum rack. Stored as JSON text in the devices table and read
// back strictly: a stored text that does not read gives a device without a
// rack, never a failed schema.
#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ParsedRackDevice {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<std::string> class_name;

  bool operator==(const ParsedRackDevice&) const = default;
};

struct ParsedRackChain {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  int64_t index = 0;
  std::vector<ParsedRackDevice> devices;

  bool operator==(const ParsedRackChain&) const = default;
};

struct ParsedDrumPad {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<int64_t> note;

  bool operator==(const ParsedDrumPad&) const = default;
};

struct ParsedRack {
  std::vector<ParsedRackChain> chains;
  std::vector<ParsedDrumPad> drum_pads;

  bool operator==(const ParsedRack&) const = default;
};

// Compact object {"chains":[…],"drum_pads":[…]}, every key always written.
void write_json(JsonWriter& w, const ParsedRack& rack);
std::string write_rack_json(const ParsedRack& rack);

// Reads the stored form back. Keys may come in any order and unknown keys are
// skipped, but a known key given twice, a missing "chains", "drum_pads",
// "index" or "devices", or a value of the wrong type fails with one text
// naming the first offence in document order. Each record is also accepted as
// an array of its field values. Nesting is capped like every parsed document.
std::expected<ParsedRack, std::string> read_rack_json(std::string_view text);

// The rack of a stored `rack_json` column: none for NULL or unreadable text.
std::optional<ParsedRack> read_rack_column(const std::optional<std::string>& column);

}  // namespace tarrow
