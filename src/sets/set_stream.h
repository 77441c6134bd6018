// Reading a set in one forward pass without ever holding its text: the file
// is inflated a window at a time into one reused buffer, repaired as UTF-8
// exactly as read_set_text repairs it, and each window is handed to the XML
// reader and to the preset scan before the next is inflated. Working memory
// stays near the window (1 MiB; more only while one tag is longer than that)
// whatever the size of the set, and no page of it is new to the process after
// the first window, which on some systems costs more than inflating does.
// Positions the readers report are offsets in the repaired text, as when the
// whole text is read first; so are the outcomes: a damaged file or a set over
// the cap fails with read_set_text's texts even when the XML broke earlier.
#pragma once

#include "sets/als_presets.h"
#include "sets/als_text.h"
#include "sets/xml_reader.h"

#include <expected>
#include <string>

namespace tarrow {

// A window grows past its megabyte only while one element is longer than
// that (a plug-in's saved state, say); no real set needs this much at once.
inline constexpr size_t kMaxSetWindowBytes = 64u << 20;
inline constexpr std::string_view kSetElementTooLarge = "set holds one element larger than Tarrow will read at once";

// How much a pass may inflate and hold; tests lower them.
struct SetReadLimits {
  uint64_t max_text_bytes = kMaxSetTextBytes;
  size_t max_window_bytes = kMaxSetWindowBytes;
};

// What a pass took: the bytes inflated and the largest the window grew.
struct SetPassStats {
  uint64_t inflated = 0;
  size_t peak_window = 0;
};

struct SetPassFailure {
  bool in_xml = false;      // the file reads, but its text is no well-formed XML
  std::string read_error;   // otherwise: read_set_text's text ("cannot open {}: {}", "cannot read {}: {}")
  XmlError xml_error;       // when in_xml
};

// Reads the set at `path` once, its XML events going to `handler` and its
// text to `presets`; either may be null.
// A set that inflates past the limit's bytes fails as soon as it passes them,
// and one whose single element outgrows the window's limit fails then, so a
// compressed bomb costs no more than the window.
std::expected<void, SetPassFailure> read_set_pass(const std::string& path, XmlHandler* handler,
                                                  SetPresetScanner* presets, XmlOptions options = {},
                                                  const SetReadLimits& limits = {}, SetPassStats* stats = nullptr);

}  // namespace tarrow
