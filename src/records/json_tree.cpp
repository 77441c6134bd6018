/*
 * Parses JSON text into a tree of nodes and reads records out of such nodes. parse_json_tree hands
 * cleaned text to the nlohmann event parser, which drives TreeBuilder; each event adds a node to
 * the innermost open container. read_node_record then matches a node against a list of fields,
 * whose read functions take the values, and stops at the first error.
 */
#include "records/json_tree.h"

#include "base/text.h"
#include "records/strict_read.h"

namespace tarrow {
namespace {

// Builds a JsonNode tree from the parser's events. Only the innermost open
// container ever grows, so the pointers to its ancestors stay valid.
class TreeBuilder {
 public:
  JsonNode root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(d); }
  bool string(std::string& s) { return put(std::move(s)); }
  // JSON text has no binary values; the parser's event interface merely requires the method.
  bool binary(Json::binary_t&) { return put(nullptr); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    // Drops the library's prefix up to and including "] ", so "[json.exception.parse_error.101]
    // parse error at ..." becomes "parse error at ...".
    if (const auto close = error.find("] "); error.starts_with("[json.exception.") && close != std::string::npos) {
      error = error.substr(close + 2);
    }
    return false;
  }

 private:
  // Makes the place for the next value: the root when nothing is open, else a new array item or a
  // new member under the pending key. Members are appended without looking for an equal key, which
  // is how repeats survive.
  JsonNode& add() {
    if (open_.empty()) return root;
    JsonNode* top = open_.back();
    if (top->is_array()) return top->items.emplace_back();
    top->members.push_back(JsonMember{std::move(pending_key_), JsonNode{}});
    return top->members.back().value;
  }
  bool put(Json v) {
    add().scalar = std::move(v);
    return true;
  }
  bool open(Json marker) {
    // Returning false stops the parser. Only containers count: a scalar inside the deepest
    // permitted one is still accepted.
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    JsonNode& n = add();
    // The empty marker is what is_array() and is_object() answer from, and add() relies on it to
    // choose between items and members.
    n.scalar = std::move(marker);
    open_.push_back(&n);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<JsonNode*> open_;
  std::string pending_key_;
};

}  // namespace

std::expected<JsonNode, std::string> parse_json_tree(std::string_view text) {
  // The library would step over a byte-order mark; it is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value, found a byte-order mark"));
  const std::string valid = to_valid_utf8(text);
  TreeBuilder builder;
  if (!Json::sax_parse(valid, &builder)) {
    return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  return std::move(builder.root);
}

NodeError read_node_record(const JsonNode& node, std::string_view struct_name, const std::vector<NodeField>& fields) {
  if (node.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.members) {
      size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) continue;
      // A repeat fails before its value is read. Fields read earlier keep what their readers
      // stored, so after an error the target may be partly filled.
      if (seen[i]) return duplicate_field(key);
      seen[i] = true;
      if (auto err = fields[i].read(value)) return err;
    }
    // Runs after the values are read, so a bad value is reported ahead of a missing key.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
    }
    return std::nullopt;
  }
  if (node.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // Elements present are read before a short array is noticed: with 3 fields and 2 items, both
      // are read and then length 2 is reported. With 4 items, all 3 fields are read first and then
      // length 4 is reported.
      if (i >= node.items.size()) return invalid_length(i, struct_with_elements(struct_name, fields.size()));
      if (auto err = fields[i].read(node.items[i])) return err;
    }
    if (node.items.size() > fields.size()) return invalid_length(node.items.size(), kFewerElements);
    return std::nullopt;
  }
  return invalid_type(node.scalar, struct_name);
}

}  // namespace tarrow
