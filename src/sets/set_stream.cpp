#include "sets/set_stream.h"

#include "base/text.h"
#include "sets/als_text.h"
#include "sets/gzip_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace tarrow {
namespace {

constexpr size_t kWindowBytes = 1 << 20;
// Inflated at least this much at a time, so that calls stay few.
constexpr size_t kLeastRead = 64 * 1024;

// A window's buffer outlives its read and serves the thread's next one: the
// organizer reads thousands of sets on a few threads, and a fresh megabyte
// per set would come back to the system and page in again each time. One
// grown past this (a tag longer than a window) is let go.
constexpr size_t kKeptWindowBytes = 2 * kWindowBytes;

struct KeptWindowBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};
thread_local KeptWindowBuffer kept_window_buffer;

// buffer[0, text) is repaired text whose first byte lies at document offset
// `origin`; buffer[text, raw) holds inflated bytes of a UTF-8 sequence that
// the next bytes will finish. Only `capacity` bytes of the buffer are used,
// whatever its size, so that a reused buffer reads as a fresh one would.
struct Window {
  std::unique_ptr<char[]> buffer;
  size_t ceiling = 0;
  size_t allocated = 0;
  size_t capacity = 0;
  uint64_t origin = 0;
  size_t text = 0;
  size_t raw = 0;

  // A small set gets a window of its size, a large one 1 MiB; it never grows
  // past `ceiling`.
  Window(std::optional<uint64_t> size_hint, size_t ceiling)
      : ceiling(ceiling), capacity(static_cast<size_t>(std::clamp<uint64_t>(size_hint.value_or(kWindowBytes) + 16, kLeastRead, kWindowBytes))) {
    // Taken, not shared: a read started inside another one gets its own.
    KeptWindowBuffer kept = std::exchange(kept_window_buffer, {});
    if (kept.size >= capacity) {
      buffer = std::move(kept.bytes);
      allocated = kept.size;
    } else {
      buffer.reset(new char[capacity]);
      allocated = capacity;
    }
  }
  ~Window() {
    if (allocated <= kKeptWindowBytes && allocated > kept_window_buffer.size)
      kept_window_buffer = KeptWindowBuffer{std::move(buffer), allocated};
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  uint64_t end() const { return origin + text; }
  char* free_space() { return buffer.get() + raw; }
  size_t free_size() const { return capacity - raw; }
  std::string_view from(uint64_t offset) const {
    const auto skip = static_cast<size_t>(offset - origin);
    return std::string_view(buffer.get() + skip, text - skip);
  }

  // Forgets everything before `keep`, which no reader needs again.
  void drop_before(uint64_t keep) {
    const auto cut = static_cast<size_t>(keep - origin);
    if (cut == 0) return;
    std::memmove(buffer.get(), buffer.get() + cut, raw - cut);
    origin += cut;
    text -= cut;
    raw -= cut;
  }

  // False when `size` is past the ceiling; the window is then unchanged.
  [[nodiscard]] bool reserve(size_t size) {
    if (size <= capacity) return true;
    if (size > ceiling) return false;
    if (size > allocated) {
      std::unique_ptr<char[]> larger(new char[size]);
      std::memcpy(larger.get(), buffer.get(), raw);
      buffer = std::move(larger);
      allocated = size;
    }
    capacity = size;
    return true;
  }

  // Grows only while one unfinished tag fills the window, to the ceiling.
  [[nodiscard]] bool make_room() {
    if (free_size() >= kLeastRead) return true;
    const size_t wanted = raw + kLeastRead;
    return reserve(std::max(wanted, std::min(capacity * 2, ceiling)));
  }

  // Turns the bytes inflated last into text, as read_set_text repairs them;
  // `last` says that nothing follows them.
  [[nodiscard]] bool repair(bool last) {
    const std::string_view fresh(buffer.get() + text, raw - text);
    const size_t valid = valid_utf8_prefix(fresh);
    if (valid == fresh.size()) {
      text = raw;
      return true;
    }
    const std::string_view rest = fresh.substr(valid);
    std::string repaired;
    const size_t used = append_valid_utf8(repaired, rest, !last);
    const std::string held(rest.substr(used));
    const size_t at = text + valid;
    if (!reserve(at + repaired.size() + held.size() + kLeastRead)) return false;
    std::memcpy(buffer.get() + at, repaired.data(), repaired.size());
    std::memcpy(buffer.get() + at + repaired.size(), held.data(), held.size());
    text = at + repaired.size();
    raw = text + held.size();
    return true;
  }
};

SetPassFailure read_failure(const std::string& path, const GzipError& error) {
  return SetPassFailure{false, set_read_error_text(path, error), {}};
}

SetPassFailure element_too_large(const std::string& path) {
  return SetPassFailure{false, "cannot read " + path + ": " + std::string(kSetElementTooLarge), {}};
}

}  // namespace

std::expected<void, SetPassFailure> read_set_pass(const std::string& path, XmlHandler* handler,
                                                  SetPresetScanner* presets, XmlOptions options,
                                                  const SetReadLimits& limits, SetPassStats* stats) {
  SetPassStats local;
  SetPassStats& took = stats ? *stats : local;
  took = {};
  auto reader = GzipFileReader::open(path);
  if (!reader) return std::unexpected(read_failure(path, reader.error()));
  std::optional<XmlReader> xml;
  // The preset scan rides on the XML reader's pass while there is one.
  const bool shared = handler && presets && !options.markup;
  if (shared) options.markup = presets;
  if (handler) xml.emplace(*handler, options);

  const uint64_t cap = limits.max_text_bytes;
  Window window(reader->size_hint(), std::max(limits.max_window_bytes, kLeastRead * 2));
  uint64_t xml_at = 0;
  uint64_t presets_at = 0;
  uint64_t inflated = 0;
  // Failures of the text are told only once the file has read to its end
  // without a failure of its own, which comes first, as does a text too
  // large once repaired (the whole text would have failed so, unparsed).
  std::optional<SetPassFailure> too_large;
  std::optional<SetPassFailure> xml_failure;
  for (bool last = false; !last;) {
    const bool reading = !too_large && !xml_failure;
    uint64_t keep = window.end();
    if (reading && xml) keep = std::min(keep, xml_at);
    if (reading && presets) keep = std::min(keep, presets_at);
    window.drop_before(keep);
    if (!window.make_room()) return std::unexpected(element_too_large(path));
    took.peak_window = std::max(took.peak_window, window.capacity);
    // No more than a window at a time: bad bytes grow threefold when repaired.
    // Never past the cap either, so a bomb is refused the moment it passes it.
    const uint64_t room_to_cap = cap + 1 - std::min(inflated, cap);
    auto n = reader->read(window.free_space(),
                          static_cast<size_t>(std::min<uint64_t>(std::min(window.free_size(), kWindowBytes), room_to_cap)));
    if (!n) return std::unexpected(read_failure(path, n.error()));
    inflated += *n;
    took.inflated = inflated;
    if (inflated > cap) return std::unexpected(read_failure(path, GzipError{GzipError::Stage::TooLarge, {}}));
    last = *n == 0;
    window.raw += *n;
    if (too_large) {
      window.text = window.raw;
      continue;
    }
    if (!window.repair(last)) return std::unexpected(element_too_large(path));
    took.peak_window = std::max(took.peak_window, window.capacity);
    if (window.end() > cap) {
      too_large = read_failure(path, GzipError{GzipError::Stage::TooLarge, {}});
      continue;
    }
    if (xml_failure) continue;
    if (xml) {
      auto resume = xml->scan(window.from(xml_at), xml_at, last);
      if (!resume) {
        xml_failure = SetPassFailure{true, {}, resume.error()};
        continue;
      }
      xml_at = *resume;
    }
    if (!presets) continue;
    if (shared && !xml->stopped()) {
      presets_at = presets->follow(window.from(presets_at), presets_at, xml_at);
    } else {
      presets_at = presets->scan(window.from(presets_at), presets_at, last);
    }
  }
  if (too_large) return std::unexpected(std::move(*too_large));
  if (xml_failure) return std::unexpected(std::move(*xml_failure));
  return {};
}

}  // namespace tarrow
