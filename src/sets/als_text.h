// A Live set file as one text, for readers that need the text itself (the
// whole of it at once): it inflates the gzip file under a size cap and never
// fails on bad UTF-8 (each bad sequence becomes U+FFFD, and the repaired text
// is held to the same cap). Readers that only walk a set read it in one pass
// instead (set_stream), with the same texts and the same failures; rewriting,
// which needs the exact bytes back, reads sets through als_rewrite.
#pragma once

#include "sets/gzip_stream.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

// Sets inflate to at most this many bytes of XML (512 MiB).
inline constexpr uint64_t kMaxSetTextBytes = 536'870'912;

inline constexpr std::string_view kSetTooLarge = "set is larger than Tarrow will decompress";
// Live saves sets compressed; a plain XML file named .als is refused.
inline constexpr std::string_view kNotCompressedSet = "the file is not a compressed Live set";
// A set whose gzip data ends early or does not check out, said in place of
// the decoder's own words.
inline constexpr std::string_view kSetCutShortOrDamaged =
    "This set is cut short or damaged: it may not have finished saving. Live keeps earlier versions in the "
    "project's Backup folder.";

// The whole inflated document of the set at `path`, or "cannot open {}: {}" /
// "cannot read {}: {}" with the path exactly as given. Only the first gzip
// member is read; a plain XML file is not a set and fails to read, with
// kNotCompressedSet as the reason.
std::expected<std::string, std::string> read_set_text(const std::string& path);

// read_set_text's wording of a failure to open or inflate the set at `path`
// (also that of the sets read in one pass, see set_stream).
std::string set_read_error_text(const std::string& path, const GzipError& error);

}  // namespace tarrow
