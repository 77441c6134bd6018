// The writer behind every JSON form the program produces: compact (no white
// space), keys in the order the caller writes them, floats in the shortest
// round-trip form and null when not finite, standard escapes only, and
// invalid UTF-8 replaced so that writing never fails.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(int64_t number);
  JsonWriter& value(uint64_t number);
  JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(double number);
  JsonWriter& value(const nlohmann::json& parsed);
  // Inserts text that is already one well-formed JSON value.
  JsonWriter& raw(std::string_view json_text);
  // The text being written, for a caller that appends exactly one JSON value
  // to it in place (a long list's items, written without copies).
  std::string& raw_value() {
    separate();
    return out_;
  }

  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    if (!v) return null();
    return value(*v);
  }
  template <class T>
  JsonWriter& value(const std::vector<T>& list) {
    begin_array();
    for (const auto& item : list) value(item);
    return end_array();
  }

  // key() followed by value().
  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  // field() for a value that may be absent, leaving the key out when it is
  // (for forms whose readers take a missing key as null).
  template <class T>
  JsonWriter& field_if_set(std::string_view name, const std::optional<T>& v) {
    if (v) field(name, *v);
    return *this;
  }

  // Room for `extra` more characters, so a long text is not copied each
  // time it outgrows its buffer (room never written costs no memory).
  void reserve(size_t extra) { out_.reserve(out_.size() + extra); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;  // one entry per open container
  bool after_key_ = false;
};

// Appends a JSON string literal for `text` to `out`.
void append_json_string(std::string& out, std::string_view text);

// The same literals and numbers written at `at`, into room the caller has
// made, each answering the end of what it wrote: for a writer of many small
// values that makes room once per record instead of once per value.
// A string literal takes at most json_string_room bytes, a number 32.
constexpr size_t json_string_room(std::string_view text) { return 6 * text.size() + 2; }
constexpr size_t kJsonNumberRoom = 32;
char* write_json_string(char* at, std::string_view text);
// Plain printable ASCII with no quote or backslash: the text as it is is its
// own literal, and valid UTF-8. Nearly every text written is one.
bool needs_no_escape(std::string_view text);
// write_json_string for a text that needs_no_escape says is plain, inline
// for writers of many short texts.
inline char* write_plain_json_string(char* at, std::string_view text) {
  *at++ = '"';
  if (!text.empty()) __builtin_memcpy(at, text.data(), text.size());
  at += text.size();
  *at++ = '"';
  return at;
}
char* write_json_number(char* at, int64_t number);
char* write_json_number(char* at, uint64_t number);
char* write_json_number(char* at, double number);
// Appends a number as the writer writes it (a double that is not finite as null).
void append_json_number(std::string& out, int64_t number);
void append_json_number(std::string& out, uint64_t number);
void append_json_number(std::string& out, double number);

}  // namespace tarrow
