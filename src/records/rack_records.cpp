#include "records/rack_records.h"

#include "base/json_read.h"
#include "base/text.h"
#include "records/strict_read.h"

#include <functional>

namespace tarrow {
namespace {

// A parsed document that keeps what a general JSON value loses: the document
// order of an object's keys and every repeat of a key. Scalars are held as a
// Json so the shared readers and error texts apply; containers hold an empty
// array or object there, which names them in errors ("sequence", "map").
// A vector may hold a type not yet complete, a pair may not: an object's
// members are a struct defined once Node is whole.
struct Member;

struct Node {
  Json scalar;
  std::vector<Node> items;
  std::vector<Member> members;

  bool is_array() const { return scalar.is_array(); }
  bool is_object() const { return scalar.is_object(); }
};

struct Member {
  std::string key;
  Node value;
};

// Builds a Node tree from the parser's events. Only the innermost open
// container ever grows, so the pointers to its ancestors stay valid.
class TreeBuilder {
 public:
  Node root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(d); }
  bool string(std::string& s) { return put(std::move(s)); }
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
    if (const auto close = error.find("] "); error.starts_with("[json.exception.") && close != std::string::npos) {
      error = error.substr(close + 2);
    }
    return false;
  }

 private:
  Node& add() {
    if (open_.empty()) return root;
    Node* top = open_.back();
    if (top->is_array()) return top->items.emplace_back();
    top->members.push_back(Member{std::move(pending_key_), Node{}});
    return top->members.back().value;
  }
  bool put(Json v) {
    add().scalar = std::move(v);
    return true;
  }
  bool open(Json marker) {
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    Node& n = add();
    n.scalar = std::move(marker);
    open_.push_back(&n);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Node*> open_;
  std::string pending_key_;
};

using Error = std::optional<std::string>;

// One field of a record: its key, whether the object form must carry it, and
// how its value is read into the record under construction.
struct FieldReader {
  std::string_view key;
  bool required;
  std::function<Error(const Node&)> read;
};

// Reads a record in either declared form. Object form: keys in document order,
// unknown keys skipped, a repeated known key fails, then the first missing
// required key in field order fails. Array form: one value per field in field
// order, no more and no fewer.
Error read_record(const Node& node, std::string_view struct_name, const std::vector<FieldReader>& fields) {
  if (node.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.members) {
      size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) continue;
      if (seen[i]) return duplicate_field(key);
      seen[i] = true;
      if (auto err = fields[i].read(value)) return err;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
    }
    return std::nullopt;
  }
  if (node.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= node.items.size()) return invalid_length(i, struct_with_elements(struct_name, fields.size()));
      if (auto err = fields[i].read(node.items[i])) return err;
    }
    if (node.items.size() > fields.size()) return invalid_length(node.items.size(), kFewerElements);
    return std::nullopt;
  }
  return invalid_type(node.scalar, struct_name);
}

template <class T, class R>
Error store(T& into, R result) {
  if (!result) return std::move(result.error());
  into = std::move(*result);
  return std::nullopt;
}

auto opt_text(std::optional<std::string>& into) {
  return [&into](const Node& n) { return store(into, json_as_opt_string(n.scalar)); };
}

template <class T, class ReadOne>
auto list_of(std::vector<T>& into, ReadOne read_one) {
  return [&into, read_one](const Node& n) -> Error {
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

Error read_device(const Node& node, ParsedRackDevice& d) {
  return read_record(node, "struct ParsedRackDevice",
                     {{"ableton_id", false, opt_text(d.ableton_id)},
                      {"name", false, opt_text(d.name)},
                      {"class_name", false, opt_text(d.class_name)}});
}

Error read_chain(const Node& node, ParsedRackChain& c) {
  return read_record(node, "struct ParsedRackChain",
                     {{"ableton_id", false, opt_text(c.ableton_id)},
                      {"name", false, opt_text(c.name)},
                      {"index", true, [&c](const Node& n) { return store(c.index, json_as_i64(n.scalar)); }},
                      {"devices", true, list_of(c.devices, read_device)}});
}

Error read_pad(const Node& node, ParsedDrumPad& p) {
  return read_record(node, "struct ParsedDrumPad",
                     {{"ableton_id", false, opt_text(p.ableton_id)},
                      {"name", false, opt_text(p.name)},
                      {"note", false, [&p](const Node& n) { return store(p.note, json_as_opt_i64(n.scalar)); }}});
}

Error read_rack(const Node& node, ParsedRack& r) {
  return read_record(node, "struct ParsedRack",
                     {{"chains", true, list_of(r.chains, read_chain)},
                      {"drum_pads", true, list_of(r.drum_pads, read_pad)}});
}

}  // namespace

void write_json(JsonWriter& w, const ParsedRack& rack) {
  w.begin_object().key("chains").begin_array();
  for (const auto& c : rack.chains) {
    w.begin_object()
        .field("ableton_id", c.ableton_id)
        .field("name", c.name)
        .field("index", c.index)
        .key("devices")
        .begin_array();
    for (const auto& d : c.devices) {
      w.begin_object()
          .field("ableton_id", d.ableton_id)
          .field("name", d.name)
          .field("class_name", d.class_name)
          .end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().key("drum_pads").begin_array();
  for (const auto& p : rack.drum_pads) {
    w.begin_object().field("ableton_id", p.ableton_id).field("name", p.name).field("note", p.note).end_object();
  }
  w.end_array().end_object();
}

std::string write_rack_json(const ParsedRack& rack) {
  JsonWriter w;
  write_json(w, rack);
  return w.take();
}

std::expected<ParsedRack, std::string> read_rack_json(std::string_view text) {
  // Read through our own tree rather than a general value: a general value
  // would silently keep the last of two repeated keys.
  const std::string valid = to_valid_utf8(text);
  TreeBuilder builder;
  if (!Json::sax_parse(valid, &builder)) {
    return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  ParsedRack rack;
  if (auto err = read_rack(builder.root, rack)) return std::unexpected(std::move(*err));
  return rack;
}

std::optional<ParsedRack> read_rack_column(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto rack = read_rack_json(*column);
  if (!rack) return std::nullopt;
  return std::move(*rack);
}

}  // namespace tarrow
