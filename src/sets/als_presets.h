// The presets a Live set uses, found by plain substring search over the set's
// text (no XML parse, no tree) in one pass that keeps only small windows of
// it: the presets loaded into the Serum 2, Vital and Massive plug-ins, read
// from the plug-in state Live stores, and
// the user presets of ten of Live's own instruments and racks, read from the
// preset file each device remembers. The scan never fails; whatever it cannot
// read just yields fewer presets. Also the per-set steps of the preset and
// file-time commands.
#pragma once

#include "base/json_write.h"
#include "sets/xml_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One preset found in a set. Optional texts are never present but empty.
struct AlsPreset {
  std::optional<std::string> track_name;  // the track the preset sits on
  std::string plugin_name;                // as the set names the plug-in, or a Live device's label
  std::string preset_name;                // never empty
  std::optional<std::string> preset_author;
  std::optional<std::string> preset_bank;
  std::optional<std::string> state_hash;      // only Serum 2 records one
  std::optional<std::string> plugin_version;  // only Serum 2 records one
  size_t position = 0;  // byte offset of the plug-in or device element; orders results, not written

  bool operator==(const AlsPreset&) const = default;
};

// The seven keys from track_name to plugin_version in declared order, null
// for absent values.
void write_json(JsonWriter& w, const AlsPreset& preset);

// The preset fields a plug-in's stored state yields; the caller adds where it sits.
struct StatePreset {
  std::string preset_name;
  std::optional<std::string> preset_author;
  std::optional<std::string> preset_bank;
  std::optional<std::string> state_hash;
  std::optional<std::string> plugin_version;

  bool operator==(const StatePreset&) const = default;
};

// True for Live's own name of an unsaved device: the display name in any ASCII
// case, alone or followed by "-" and digits.
bool is_default_preset_name(std::string_view display_name, std::string_view preset);

// The presets of a set's text, in document order; the same preset used twice
// is listed twice.
std::vector<AlsPreset> scan_set_presets(std::string_view text);

// The same scan over a text handed over in pieces as it is read, so a set
// is scanned without its text being held (see XmlReader::scan for the
// protocol): only the few windows the scan reads are copied out as they pass
// (a track's first 8 KiB, a plug-in's block, a preset reference's 4 KiB).
// It can also ride on the XML reader's pass (set it as the reader's
// XmlOptions::markup): the reader then tells it where each "<" stands, and
// `follow` takes the place of `scan` for each piece; the presets found are
// the same.
class SetPresetScanner : public XmlMarkupObserver {
 public:
  SetPresetScanner();
  ~SetPresetScanner() override;
  SetPresetScanner(const SetPresetScanner&) = delete;
  SetPresetScanner& operator=(const SetPresetScanner&) = delete;

  // `text` holds the document from `offset` on (at most where the previous
  // call said to resume); answers the offset to resume from. With `final`
  // the text runs to the document's end.
  uint64_t scan(std::string_view text, uint64_t offset, bool final);
  // After the XML reader scanned `text` (from `offset` on) up to the
  // document offset `resume`, telling this scanner of every "<" before it:
  // keeps what the windows the scan reads need of the piece, and answers
  // `resume`. Once the reader stops (a handler asked it to), `scan` goes
  // on from the last "<" it was told of.
  uint64_t follow(std::string_view text, uint64_t offset, uint64_t resume);

  void on_tag_markup(std::string_view text, uint64_t offset, size_t at) override;
  void on_other_markup(std::string_view text, uint64_t offset, size_t from, size_t to) override;
  // The presets, in document order, once the final piece was scanned.
  std::vector<AlsPreset> take_presets();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Serum 2's JSON header behind the marker "XferJson" in decoded state bytes:
// only a header whose product is exactly "Serum2" and which names its preset
// counts. Only the first marker is looked at.
std::optional<StatePreset> serum_preset_from_state(std::string_view bytes);
// Vital stores its preset as JSON: preset_name, author and preset_style.
std::optional<StatePreset> vital_preset_from_state(std::string_view bytes);
// Massive stores three length-prefixed UTF-16 strings: name, author, bank.
std::optional<StatePreset> massive_preset_from_state(std::string_view bytes);

// The decoded Value attribute of the first <`element` Value="..."> with a
// non-empty value inside text[start, start + window); the five predefined
// entity references are decoded once, left to right.
std::optional<std::string> find_value_attribute(std::string_view text, size_t start, std::string_view element,
                                                size_t window);
// The string value of the first occurrence of "key" in JSON-like text, with
// \n, \r and \t decoded and any other escaped character kept as itself.
std::optional<std::string> find_json_string(std::string_view text, std::string_view key);

// Plug-in state stored as hexadecimal text (white space allowed) as bytes,
// at most kMaxStateBytes of them; anything else in the text spoils it.
inline constexpr size_t kMaxStateBytes = 65'536;
std::optional<std::string> decode_state_hex(std::string_view content);

// Little-endian 16-bit units of an even number of bytes.
std::vector<uint16_t> utf16le_units(std::string_view bytes);

// One entry of the preset command: the set's presets, or readable false.
struct SetPresets {
  std::string path;  // as the page sent it
  std::vector<AlsPreset> presets;
  bool readable = false;
};

// One entry of the file-time command, in milliseconds since the Unix epoch.
struct AlsFileTimes {
  std::string path;
  std::optional<uint64_t> created_ms;
  std::optional<uint64_t> modified_ms;
};

void write_json(JsonWriter& w, const SetPresets& entry);
void write_json(JsonWriter& w, const AlsFileTimes& entry);

// Reads and scans one set; an unreadable set is logged as a warning and
// answered with readable false.
SetPresets presets_of_set(const std::string& path);
// The file's times; both null when the file system cannot tell them.
AlsFileTimes file_times_of_set(const std::string& path);

}  // namespace tarrow
