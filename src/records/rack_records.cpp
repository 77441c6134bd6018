/*
 * Converts a rack to JSON text and back. Writing streams the nested records straight into the
 * writer. Reading first parses the text into a node tree and then descends through it: each record
 * reader passes a table of keys, required flags and callbacks, where a callback fills one member
 * and a list callback leads to the reader one level down. The column reader at the end turns any
 * failure into no rack.
 */
#include "records/rack_records.h"

#include "base/json_read.h"
#include "base/text.h"
#include "records/json_tree.h"

namespace tarrow {
namespace {

using Node = JsonNode;
using Error = NodeError;

template <class T, class R>
Error store(T& into, R result) {
  return store_node_value(into, std::move(result));
}

// The callback keeps a reference to the member, so it must not outlive the record. Here each one
// is built and used within a single read_node_record call.
auto opt_text(std::optional<std::string>& into) {
  return [&into](const Node& n) { return store(into, json_as_opt_string(n.scalar)); };
}

template <class T, class ReadOne>
auto list_of(std::vector<T>& into, ReadOne read_one) {
  return node_list_of(into, read_one);
}

Error read_device(const Node& node, ParsedRackDevice& d) {
  return read_node_record(node, "struct ParsedRackDevice",
                          {{"ableton_id", false, opt_text(d.ableton_id)},
                           {"name", false, opt_text(d.name)},
                           {"class_name", false, opt_text(d.class_name)}});
}

Error read_chain(const Node& node, ParsedRackChain& c) {
  return read_node_record(node, "struct ParsedRackChain",
                          {{"ableton_id", false, opt_text(c.ableton_id)},
                           {"name", false, opt_text(c.name)},
                           {"index", true, [&c](const Node& n) { return store(c.index, json_as_i64(n.scalar)); }},
                           {"devices", true, list_of(c.devices, read_device)}});
}

// No key is marked required, so an empty object reads as a pad with no values, whereas a chain
// without "index" or "devices" fails.
Error read_pad(const Node& node, ParsedDrumPad& p) {
  return read_node_record(node, "struct ParsedDrumPad",
                          {{"ableton_id", false, opt_text(p.ableton_id)},
                           {"name", false, opt_text(p.name)},
                           {"note", false, [&p](const Node& n) { return store(p.note, json_as_opt_i64(n.scalar)); }}});
}

Error read_rack(const Node& node, ParsedRack& r) {
  return read_node_record(node, "struct ParsedRack",
                          {{"chains", true, list_of(r.chains, read_chain)},
                           {"drum_pads", true, list_of(r.drum_pads, read_pad)}});
}

}  // namespace

// Empty lists are written out as well, because the reader demands both keys: an empty rack gives
// {"chains":[],"drum_pads":[]}.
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
  auto tree = parse_json_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  ParsedRack rack;
  // The rack is filled in place, so a failure can leave it half read. Only the error is returned
  // then, and the partial rack is dropped.
  if (auto err = read_rack(*tree, rack)) return std::unexpected(std::move(*err));
  return rack;
}

// The error text is lost here, so NULL and unreadable text look the same to the caller. Call
// read_rack_json where the reason is needed.
std::optional<ParsedRack> read_rack_column(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto rack = read_rack_json(*column);
  if (!rack) return std::nullopt;
  return std::move(*rack);
}

}  // namespace tarrow
