// What a call from the page is answered with: a JSON value, a rejection or
// raw bytes. The dispatcher answers commands with it, and the platform's
// window answers its test controls the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One answer of a command.
struct Answer {
  enum class Kind { Resolve, Reject, Bytes };
  Kind kind = Kind::Resolve;
  std::string json;            // Resolve / Reject: one JSON value
  std::vector<uint8_t> bytes;  // Bytes: a raw answer
  // Bytes: what the answer keeps until it has been sent (the memory budget
  // of the read that made it).
  std::shared_ptr<const void> hold;

  static Answer result(std::string json_text) { return {Kind::Resolve, std::move(json_text), {}, {}}; }
  static Answer null() { return result("null"); }
  // A rejection with an error text, sent as a JSON string.
  static Answer error(std::string_view text);
  // A rejection with a JSON value of its own (the share commands' objects).
  static Answer reject_json(std::string json_text) { return {Kind::Reject, std::move(json_text), {}, {}}; }
  static Answer raw(std::vector<uint8_t> data, std::shared_ptr<const void> hold = {}) {
    return {Kind::Bytes, {}, std::move(data), std::move(hold)};
  }
};

}  // namespace tarrow
