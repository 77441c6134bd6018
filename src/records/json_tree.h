// A parsed JSON document that keeps what a general JSON value loses: the
// document order of an object's keys and every repeat of a key. Records read
// from outside peers go through it where a key given twice must be refused
// rather than silently resolved to its last value. The reading rule of
// `read_node_record` is the one of every strictly read record: object form
// with unknown keys skipped, or an array of the field values in order.
#pragma once

#include "base/json_read.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

// Scalars are held as a Json so the shared readers and error texts apply;
// containers hold an empty array or object there, which names them in
// errors ("sequence", "map"). A vector may hold a type not yet complete, a
// pair may not: an object's members are a struct defined once JsonNode is
// whole.
struct JsonMember;

struct JsonNode {
  Json scalar;
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;

  bool is_array() const { return scalar.is_array(); }
  bool is_object() const { return scalar.is_object(); }
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// Exactly one JSON value, white space around it allowed and nothing else (a
// second value, a byte-order mark, trailing text are errors). Invalid UTF-8
// becomes U+FFFD first; nesting is capped at kMaxJsonDepth.
std::expected<JsonNode, std::string> parse_json_tree(std::string_view text);

using NodeError = std::optional<std::string>;

struct NodeField {
  std::string_view key;
  bool required;
  std::function<NodeError(const JsonNode&)> read;
};

// Reads a record in either form. Object form: keys in document order,
// unknown keys skipped, a repeated known key fails, then the first missing
// required key in field order fails. Array form: one value per field in field
// order, no more and no fewer (optional fields included).
NodeError read_node_record(const JsonNode& node, std::string_view struct_name, const std::vector<NodeField>& fields);

// Stores a reader's value in `into`, or answers its error.
template <class T, class R>
NodeError store_node_value(T& into, R result) {
  if (!result) return std::move(result.error());
  into = std::move(*result);
  return std::nullopt;
}

// A list whose every element is read by `read_one(node, element)`.
template <class T, class ReadOne>
auto node_list_of(std::vector<T>& into, ReadOne read_one) {
  return [&into, read_one](const JsonNode& n) -> NodeError {
    if (!n.is_array()) return invalid_type(n.scalar, "a sequence");
    into.clear();
    into.reserve(n.items.size());
    for (const auto& item : n.items) {
      T element;
      if (auto err = read_one(item, element)) return err;
      into.push_back(std::move(element));
    }
    return std::nullopt;
  };
}

}  // namespace tarrow
