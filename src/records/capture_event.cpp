#include "records/capture_event.h"

#include "base/json_write.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <variant>

namespace tarrow {
namespace {

using E = TarrowEvent;

// One field of the event: its key and where its value lives, by kind.
using Slot = std::variant<std::optional<int64_t> E::*, std::string E::*, uint64_t E::*,
                          std::optional<std::string> E::*, std::optional<double> E::*,
                          std::optional<bool> E::*>;

struct Field {
  std::string_view key;
  Slot slot;
};

const std::array<Field, 34> kFields = {{
    {"id", &E::id},
    {"protocol", &E::protocol},
    {"source", &E::source},
    {"event_type", &E::event_type},
    {"timestamp_ms", &E::timestamp_ms},
    {"title", &E::title},
    {"description", &E::description},
    {"payload", &E::payload},
    {"session_id", &E::session_id},
    {"track_name", &E::track_name},
    {"track_id", &E::track_id},
    {"device_id", &E::device_id},
    {"track_type", &E::track_type},
    {"device_name", &E::device_name},
    {"parameter_name", &E::parameter_name},
    {"parameter_value", &E::parameter_value},
    {"previous_parameter_value", &E::previous_parameter_value},
    {"parameter_value_percent", &E::parameter_value_percent},
    {"previous_parameter_value_percent", &E::previous_parameter_value_percent},
    {"parameter_display_value", &E::parameter_display_value},
    {"previous_parameter_display_value", &E::previous_parameter_display_value},
    {"parameter_is_quantized", &E::parameter_is_quantized},
    {"clip_name", &E::clip_name},
    {"sample_name", &E::sample_name},
    {"file_path", &E::file_path},
    {"project_name", &E::project_name},
    {"project_path", &E::project_path},
    {"device_chain", &E::device_chain},
    {"bpm", &E::bpm},
    {"playing", &E::playing},
    {"observed_arrangement_position", &E::observed_arrangement_position},
    {"observed_arrangement_beats", &E::observed_arrangement_beats},
    {"arrangement_start_beats", &E::arrangement_start_beats},
    {"arrangement_end_beats", &E::arrangement_end_beats},
}};

constexpr std::array<std::string_view, 6> kRequired = {"protocol", "source", "event_type",
                                                       "timestamp_ms", "title", "description"};

// The fields in the byte order of their keys, the order a parsed object
// holds its keys in: every captured line's thirty-odd keys are matched to
// their fields in one walk along both.
const std::array<size_t, 34> kFieldsByKey = [] {
  std::array<size_t, 34> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [](size_t a, size_t b) { return kFields[a].key < kFields[b].key; });
  return order;
}();

// Where each field stands among the required ones, or none.
const std::array<std::optional<size_t>, 34> kRequiredPlace = [] {
  std::array<std::optional<size_t>, 34> places{};
  for (size_t i = 0; i < kFields.size(); ++i) {
    for (size_t r = 0; r < kRequired.size(); ++r) {
      if (kRequired[r] == kFields[i].key) places[i] = r;
    }
  }
  return places;
}();

// Sets one field from its JSON value; answers the error text on a wrong kind.
std::optional<std::string> assign(E& event, const Slot& slot, const Json& v) {
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using M = std::remove_reference_t<decltype(event.*member)>;
        auto store = [&](auto result) -> std::optional<std::string> {
          if (!result) return std::move(result.error());
          event.*member = std::move(*result);
          return std::nullopt;
        };
        if constexpr (std::is_same_v<M, std::optional<int64_t>>) return store(json_as_opt_i64(v));
        else if constexpr (std::is_same_v<M, std::string>) return store(json_as_string(v));
        else if constexpr (std::is_same_v<M, uint64_t>) return store(json_as_u64(v));
        else if constexpr (std::is_same_v<M, std::optional<std::string>>) return store(json_as_opt_string(v));
        else if constexpr (std::is_same_v<M, std::optional<double>>) return store(json_as_opt_f64(v));
        else return store(json_as_opt_bool(v));
      },
      slot);
}

void write_event(JsonWriter& w, const E& event) {
  w.begin_object();
  for (const auto& f : kFields) {
    w.key(f.key);
    std::visit([&](auto member) { w.value(event.*member); }, f.slot);
  }
  w.end_object();
}

// Each key as it is written: quote, name, quote, colon, led by the comma that
// parts it from the field before (none before the first).
const std::array<std::string, 34> kKeyTexts = [] {
  std::array<std::string, 34> texts;
  for (size_t i = 0; i < kFields.size(); ++i)
    texts[i] = std::string(i == 0 ? "" : ",") + "\"" + std::string(kFields[i].key) + "\":";
  return texts;
}();

// Texts up to this long are written into room made once per event; a longer
// one (a big payload) makes the event go through the general writer, which
// measures it exactly instead of making room for its worst case.
constexpr size_t kShortText = 256;

// The most one event takes written by write_event_at, or none when a text is
// too long for it.
std::optional<size_t> event_room(const E& event) {
  size_t room = 2;
  for (size_t i = 0; i < kFields.size(); ++i) {
    room += kKeyTexts[i].size();
    const bool fits = std::visit(
        [&](auto member) {
          using M = std::remove_cvref_t<decltype(event.*member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            room += json_string_room(event.*member);
            return (event.*member).size() <= kShortText;
          } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            const auto& text = event.*member;
            room += text ? json_string_room(*text) : 4;
            return !text || text->size() <= kShortText;
          } else {
            room += kJsonNumberRoom;  // a number, true, false or null
            return true;
          }
        },
        kFields[i].slot);
    if (!fits) return std::nullopt;
  }
  return room;
}

char* put_text(char* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The same text write_event writes, into room event_room made.
char* write_event_at(char* at, const E& event) {
  *at++ = '{';
  for (size_t i = 0; i < kFields.size(); ++i) {
    at = put_text(at, kKeyTexts[i]);
    std::visit(
        [&](auto member) {
          using M = std::remove_cvref_t<decltype(event.*member)>;
          const auto& v = event.*member;
          if constexpr (std::is_same_v<M, std::string>) {
            at = write_json_string(at, v);
          } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            at = v ? write_json_string(at, *v) : put_text(at, "null");
          } else if constexpr (std::is_same_v<M, uint64_t>) {
            at = write_json_number(at, v);
          } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
            at = put_text(at, !v ? "null" : *v ? "true" : "false");
          } else {
            if (!v) {
              at = put_text(at, "null");
            } else {
              at = write_json_number(at, *v);
            }
          }
        },
        kFields[i].slot);
  }
  *at++ = '}';
  return at;
}

// Appends one event's object to `out`.
void append_event(std::string& out, const E& event) {
  if (const auto room = event_room(event)) {
    const size_t used = out.size();
    out.resize_and_overwrite(used + *room, [&](char* buf, size_t) { return write_event_at(buf + used, event) - buf; });
    return;
  }
  JsonWriter w;
  write_event(w, event);
  out += w.text();
}

}  // namespace

const std::vector<std::string_view> kTarrowEventKeys = [] {
  std::vector<std::string_view> keys;
  for (const auto& f : kFields) keys.push_back(f.key);
  return keys;
}();

std::expected<TarrowEvent, std::string> read_capture_event(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct TarrowEvent"));
  TarrowEvent event;
  std::array<bool, kRequired.size()> seen{};
  // The parsed object holds its keys in byte order, which is the visiting order.
  size_t next = 0;
  for (auto it = value.begin(); it != value.end() && next < kFieldsByKey.size(); ++it) {
    const std::string_view key = it.key();
    while (next < kFieldsByKey.size() && kFields[kFieldsByKey[next]].key < key) ++next;
    if (next == kFieldsByKey.size() || kFields[kFieldsByKey[next]].key != key) continue;
    const size_t field = kFieldsByKey[next++];
    if (auto err = assign(event, kFields[field].slot, *it)) return std::unexpected(std::move(*err));
    if (const auto r = kRequiredPlace[field]) seen[*r] = true;
  }
  for (size_t i = 0; i < kRequired.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(kRequired[i]));
  }
  return event;
}

std::string write_capture_event(const TarrowEvent& event) {
  std::string out;
  append_event(out, event);
  return out;
}

// Every batch the worker stores is written for the page: each event's 34
// fields go into room made once for the event, not value by value.
std::string write_capture_events(const std::vector<TarrowEvent>& events) {
  // Room for the whole list at once, so the text is not copied as it grows.
  size_t room = 2 + events.size();
  for (const auto& e : events) room += event_room(e).value_or(0);
  std::string out;
  out.reserve(room);
  out += '[';
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    append_event(out, events[i]);
  }
  out += ']';
  return out;
}

TarrowEvent clone_capture_event(const TarrowEvent& event) { return event; }

}  // namespace tarrow
