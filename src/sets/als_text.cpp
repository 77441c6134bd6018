#include "sets/als_text.h"

#include "base/text.h"
#include "sets/gzip_stream.h"

namespace tarrow {

std::expected<std::string, std::string> read_set_text(const std::string& path) {
  auto bytes = read_gzip_file(path, kMaxSetTextBytes);
  if (!bytes) {
    const GzipError& e = bytes.error();
    if (e.stage == GzipError::Stage::Open) return std::unexpected("cannot open " + path + ": " + e.text);
    if (e.stage == GzipError::Stage::TooLarge)
      return std::unexpected("cannot read " + path + ": " + std::string(kSetTooLarge));
    if (e.stage == GzipError::Stage::NotGzip)
      return std::unexpected("cannot read " + path + ": " + std::string(kNotCompressedSet));
    return std::unexpected("cannot read " + path + ": " + e.text);
  }
  // Valid text (the usual case) is handed on without a second copy.
  if (is_valid_utf8(*bytes)) return std::move(*bytes);
  // Every bad byte may become three: what the readers get stays under the cap.
  if (valid_utf8_size(*bytes) > kMaxSetTextBytes)
    return std::unexpected("cannot read " + path + ": " + std::string(kSetTooLarge));
  return to_valid_utf8(*bytes);
}

}  // namespace tarrow
