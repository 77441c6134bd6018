#include "base/json_write.h"

#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tarrow {

// Eight bytes at a time: a lane below 0x20, from 0x80 up, or holding a
// quote or backslash sets its high bit in `flags` (a lane next to one may be
// flagged too, which only sends the rest to the byte loop).
bool needs_no_escape(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    const uint64_t quote = x ^ (kOnes * '"');
    const uint64_t backslash = x ^ (kOnes * '\\');
    const uint64_t flags = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                           ((backslash - kOnes) & ~backslash) | x;
    if (flags & kHigh) break;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

namespace {

char* put_bytes(char* at, std::string_view bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  return at + bytes.size();
}

// The exact size of the literal of a valid UTF-8 text.
size_t literal_size(std::string_view text) {
  size_t size = 2;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') size += 2;
    else if (c < 0x20) size += 6;
    else size += 1;
  }
  return size;
}

}  // namespace

// Every escape is at most six bytes for one, and a repaired byte becomes the
// three of U+FFFD, so a literal never needs more than json_string_room.
char* write_json_string(char* at, std::string_view text) {
  if (needs_no_escape(text)) {
    *at++ = '"';
    at = put_bytes(at, text);
    *at++ = '"';
    return at;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string repaired = is_valid_utf8(text) ? std::string() : to_valid_utf8(text);
  const std::string_view s = repaired.empty() ? text : std::string_view(repaired);
  *at++ = '"';
  // Runs of characters that need no escape go in whole: most texts are one.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    at = put_bytes(at, s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': at = put_bytes(at, "\\\""); break;
      case '\\': at = put_bytes(at, "\\\\"); break;
      case '\b': at = put_bytes(at, "\\b"); break;
      case '\f': at = put_bytes(at, "\\f"); break;
      case '\n': at = put_bytes(at, "\\n"); break;
      case '\r': at = put_bytes(at, "\\r"); break;
      case '\t': at = put_bytes(at, "\\t"); break;
      default:
        at = put_bytes(at, "\\u00");
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 0xF];
    }
  }
  at = put_bytes(at, s.substr(run));
  *at++ = '"';
  return at;
}

// A short text gets the room of its longest literal; a long one (a stored
// snapshot can be megabytes) is measured first, so that its room is what it
// takes and no more.
void append_json_string(std::string& out, std::string_view text) {
  constexpr size_t kShort = 256;
  const size_t used = out.size();
  if (text.size() <= kShort) {
    out.resize_and_overwrite(used + json_string_room(text),
                             [&](char* buf, size_t) { return write_json_string(buf + used, text) - buf; });
    return;
  }
  const std::string repaired = is_valid_utf8(text) ? std::string() : to_valid_utf8(text);
  const std::string_view s = repaired.empty() ? text : std::string_view(repaired);
  out.resize_and_overwrite(used + literal_size(s),
                           [&](char* buf, size_t) { return write_json_string(buf + used, s) - buf; });
}

char* write_json_number(char* at, int64_t number) { return std::to_chars(at, at + kJsonNumberRoom, number).ptr; }

char* write_json_number(char* at, uint64_t number) { return std::to_chars(at, at + kJsonNumberRoom, number).ptr; }

// The shortest text that reads back as the same double, with ".0" added to a
// whole number so that it still reads as a float (as format_double writes it).
// Finding the shortest text takes far longer than copying one, and a take's
// values repeat (a move's previous value is the last move's value), so each
// thread keeps the texts of the last few doubles it wrote.
char* write_json_number(char* at, double number) {
  if (!std::isfinite(number)) return put_bytes(at, "null");
  struct Written {
    uint64_t bits = 0;
    uint8_t size = 0;  // 0: nothing kept
    char text[kJsonNumberRoom];
  };
  thread_local Written kept[8];
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  Written& slot = kept[(bits ^ (bits >> 29) ^ (bits >> 52)) & 7];
  if (slot.size != 0 && slot.bits == bits) return put_bytes(at, std::string_view(slot.text, slot.size));
  char* end = std::to_chars(at, at + kJsonNumberRoom - 2, number).ptr;
  if (std::string_view(at, static_cast<size_t>(end - at)).find_first_of(".e") == std::string_view::npos)
    end = put_bytes(end, ".0");
  slot.bits = bits;
  slot.size = static_cast<uint8_t>(end - at);
  std::memcpy(slot.text, at, slot.size);
  return end;
}

namespace {

template <class Number>
void append_number(std::string& out, Number number) {
  const size_t used = out.size();
  out.resize_and_overwrite(used + kJsonNumberRoom,
                           [&](char* buf, size_t) { return write_json_number(buf + used, number) - buf; });
}

}  // namespace

void append_json_number(std::string& out, int64_t number) { append_number(out, number); }
void append_json_number(std::string& out, uint64_t number) { append_number(out, number); }
void append_json_number(std::string& out, double number) { append_number(out, number); }

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_ += ',';
  }
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  separate();
  append_json_number(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
  separate();
  append_json_number(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  if (!std::isfinite(number)) return null();
  separate();
  append_json_number(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& parsed) {
  separate();
  out_ += parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

}  // namespace tarrow
