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
#include "sets/xml_reader.h"

#include <expected>
#include <string>

namespace tarrow {

struct SetPassFailure {
  bool in_xml = false;      // the file reads, but its text is no well-formed XML
  std::string read_error;   // otherwise: read_set_text's text ("cannot open {}: {}", "cannot read {}: {}")
  XmlError xml_error;       // when in_xml
};

// Reads the set at `path` once, its XML events going to `handler` and its
// text to `presets`; either may be null.
std::expected<void, SetPassFailure> read_set_pass(const std::string& path, XmlHandler* handler,
                                                  SetPresetScanner* presets, XmlOptions options = {});

}  // namespace tarrow
