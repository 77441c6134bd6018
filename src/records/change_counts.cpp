/*
 * Reads change counts from parsed JSON and writes counts and script versions back out as objects.
 * An element's object form and its array form both go through `assign`, which takes a field's
 * place in kCountKeys, so that table's order is also the order of the array. The first error ends
 * the read, and the records read before it are dropped.
 */
#include "records/change_counts.h"

#include "records/strict_read.h"

#include <array>

namespace tarrow {
namespace {

constexpr std::string_view kCountStruct = "struct SessionChangeCount";
constexpr std::array<std::string_view, 3> kCountKeys = {"session_id", "stamp", "change_count"};

// Sets field `i` from its value; answers the error text on a wrong kind.
std::optional<std::string> assign(SessionChangeCount& c, size_t i, const Json& v) {
  // Place 2 is the integer and the other two are strings, so reordering kCountKeys means changing
  // this too.
  if (i == 2) {
    auto n = json_as_i64(v);
    if (!n) return std::move(n.error());
    c.change_count = *n;
    return std::nullopt;
  }
  auto s = json_as_string(v);
  if (!s) return std::move(s.error());
  (i == 0 ? c.session_id : c.stamp) = std::move(*s);
  return std::nullopt;
}

}  // namespace

std::expected<SessionChangeCount, std::string> read_session_change_count(const Json& value) {
  SessionChangeCount c;
  if (value.is_array()) {
    for (size_t i = 0; i < kCountKeys.size(); ++i) {
      // Checked slot by slot, so a wrong kind in an early slot is reported before a short length.
      if (i >= value.size())
        return std::unexpected(invalid_length(i, struct_with_elements(kCountStruct, kCountKeys.size())));
      if (auto err = assign(c, i, value[i])) return std::unexpected(std::move(*err));
    }
    if (value.size() > kCountKeys.size()) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return c;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, kCountStruct));
  // Tells an absent key from one that was sent with the default value, such as a change_count of
  // 0.
  std::array<bool, kCountKeys.size()> seen{};
  // A parsed object holds its keys in byte order, which is the visiting order.
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < kCountKeys.size(); ++i) {
      if (kCountKeys[i] != key) continue;
      if (auto err = assign(c, i, v)) return std::unexpected(std::move(*err));
      seen[i] = true;
    }
  }
  // Absent keys are reported in table order, and only once every present value has read.
  for (size_t i = 0; i < kCountKeys.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(kCountKeys[i]));
  }
  return c;
}

std::expected<std::vector<SessionChangeCount>, std::string> read_session_change_counts(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<SessionChangeCount> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto c = read_session_change_count(element);
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

void write_json(JsonWriter& w, const SessionChangeCount& c) {
  w.begin_object()
      .field("session_id", c.session_id)
      .field("stamp", c.stamp)
      .field("change_count", c.change_count)
      .end_object();
}

void write_json(JsonWriter& w, const ScriptVersion& v) {
  w.begin_object().field("session_id", v.session_id).field("script_version", v.script_version).end_object();
}

}  // namespace tarrow
