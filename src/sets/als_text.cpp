#include "sets/als_text.h"

#include "base/text.h"
#include "sets/gzip_stream.h"

namespace tarrow {

std::string set_read_error_text(const std::string& path, const GzipError& e) {
  switch (e.stage) {
    case GzipError::Stage::Open: return "cannot open " + path + ": " + e.text;
    case GzipError::Stage::TooLarge: return "cannot read " + path + ": " + std::string(kSetTooLarge);
    case GzipError::Stage::NotGzip: return "cannot read " + path + ": " + std::string(kNotCompressedSet);
    case GzipError::Stage::Damaged: return "cannot read " + path + ": " + std::string(kSetCutShortOrDamaged);
    case GzipError::Stage::Stream: break;
  }
  return "cannot read " + path + ": " + e.text;
}

std::expected<std::string, std::string> read_set_text(const std::string& path) {
  auto bytes = read_gzip_file(path, kMaxSetTextBytes);
  if (!bytes) return std::unexpected(set_read_error_text(path, bytes.error()));
  // Valid text (the usual case) is handed on without a second copy.
  if (is_valid_utf8(*bytes)) return std::move(*bytes);
  // Every bad byte may become three: what the readers get stays under the cap.
  if (valid_utf8_size(*bytes) > kMaxSetTextBytes)
    return std::unexpected(set_read_error_text(path, GzipError{GzipError::Stage::TooLarge, {}}));
  return to_valid_utf8(*bytes);
}

}  // namespace tarrow
