/*
 * Turns the stored change events of a session into ChangeEvent records and can keep such records
 * packed in one byte string. Reading goes row by row in time order: the columns fill most fields,
 * and the payload's JSON is parsed for the automation and arrangement ones only when its text may
 * hold them. Packing writes a mask of the fields present and then just those fields, with no names
 * or offsets, so add and for_each must walk the same tables in the same order.
 */
#include "changes/change_events.h"

#include "storage/row_columns.h"

#include <array>
#include <cstring>
#include <limits>

namespace tarrow {
namespace {

// A value of another type counts as absent, here and in the two readers below, so a malformed
// payload costs a field and not the event.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> number_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A JSON integer written without sign, fraction or exponent, as the parser
// keeps it: unsigned for every non-negative integer literal.
std::optional<int64_t> non_negative_integer_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  const uint64_t n = v->get<uint64_t>();
  // A larger number would not fit the signed result: 9223372036854775808 reads as absent.
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::optional<Json> parse_optional(const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  auto parsed = parse_json(*payload);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Whether a payload text can hold any of the keys: each must appear
// literally unless the text spells something with a \u escape. Most change
// events carry none of them, and this spares parsing their payloads.
bool may_hold_keys(std::string_view text, std::initializer_list<std::string_view> fragments) {
  if (text.find("\\u") != std::string_view::npos) return true;
  // A hit inside a value also counts, which costs only a needless parse.
  for (auto f : fragments) {
    if (text.find(f) != std::string_view::npos) return true;
  }
  return false;
}

// The column order is fixed by the indexes 0 to 15 in visit_change_events. Events at the same time
// are ordered by id, the same order PackedChangeEvents::add checks for.
constexpr std::string_view kSql =
    "SELECT id, event_type, timestamp_ms, track_name, track_id, device_id, device_name, parameter_name, "
    "parameter_value, previous_parameter_value, parameter_value_percent, "
    "previous_parameter_value_percent, parameter_display_value, "
    "previous_parameter_display_value, parameter_is_quantized, payload "
    "FROM events "
    "WHERE session_id = ?1 "
    "AND event_type IN ('parameter_changed', 'device_parameter_changed', 'automation_created', "
    "'automation_edited', 'volume_changed', 'pan_changed', 'send_changed') "
    "ORDER BY timestamp_ms ASC, id ASC";

// The optional texts and numbers of a packed event, in packing order; a bit
// of the mask says which are present.
constexpr std::array<std::optional<std::string> ChangeEvent::*, 10> kPackedTexts = {
    &ChangeEvent::track_name,
    &ChangeEvent::track_id,
    &ChangeEvent::device_id,
    &ChangeEvent::device_name,
    &ChangeEvent::parameter_name,
    &ChangeEvent::parameter_display_value,
    &ChangeEvent::previous_parameter_display_value,
    &ChangeEvent::automation_start_position,
    &ChangeEvent::automation_end_position,
    &ChangeEvent::observed_arrangement_position,
};
// These take mask bits 10 to 14, right after the ten texts in bits 0 to 9. A field added to either
// table moves the bits after it, so the constants below and the 10 in add and for_each must move
// too.
constexpr std::array<std::optional<double> ChangeEvent::*, 5> kPackedNumbers = {
    &ChangeEvent::parameter_value,
    &ChangeEvent::previous_parameter_value,
    &ChangeEvent::parameter_value_percent,
    &ChangeEvent::previous_parameter_value_percent,
    &ChangeEvent::observed_arrangement_beats,
};
constexpr uint32_t kQuantizedBit = 1u << 15;
constexpr uint32_t kQuantizedValueBit = 1u << 16;
constexpr uint32_t kAutomationStartBit = 1u << 17;

// Copies the raw bytes of the value, so T must be trivially copyable.
template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// The length goes first, as 32 bits: "pan_changed" takes 4 + 11 = 15 bytes.
void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Copies instead of casting the pointer, because texts of varying length leave the numbers
// unaligned. It moves the pointer on, so calls must follow the order of writing.
template <class T>
T take(const char*& p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  p += sizeof(T);
  return v;
}

void take_text(const char*& p, std::string& into) {
  const auto n = take<uint32_t>(p);
  into.assign(p, n);
  p += n;
}

}  // namespace

// The order flag compares each event with the one before: after time 100, id 5, an event at 100
// with id 7 keeps it, and one at 100 with id 4 clears it for good.
void PackedChangeEvents::add(const ChangeEvent& e) {
  if (count_ > 0 && (e.timestamp_ms < last_time_ || (e.timestamp_ms == last_time_ && e.id < last_id_)))
    in_order_ = false;
  last_time_ = e.timestamp_ms;
  last_id_ = e.id;
  ++count_;
  uint32_t mask = 0;
  for (size_t i = 0; i < kPackedTexts.size(); ++i) mask |= (e.*kPackedTexts[i]) ? 1u << i : 0;
  for (size_t i = 0; i < kPackedNumbers.size(); ++i) mask |= (e.*kPackedNumbers[i]) ? 1u << (10 + i) : 0;
  // Two bits tell three states apart: neither for absent, bit 15 alone for false, both for true.
  if (e.parameter_is_quantized) mask |= kQuantizedBit | (*e.parameter_is_quantized ? kQuantizedValueBit : 0);
  if (e.automation_start_ms) mask |= kAutomationStartBit;
  put(bytes_, e.id);
  put(bytes_, e.timestamp_ms);
  put(bytes_, mask);
  put_text(bytes_, e.event_type);
  for (auto field : kPackedTexts) {
    // An empty text that is present is still written, as a length of 0, and so stays distinct from
    // an absent one.
    if (const auto& v = e.*field) put_text(bytes_, *v);
  }
  for (auto field : kPackedNumbers) {
    if (const auto& v = e.*field) put(bytes_, *v);
  }
  if (e.automation_start_ms) put(bytes_, *e.automation_start_ms);
}

// Reuses one event for all visits, so a visitor must copy or move out what it wants to keep. It
// may change the event freely, since each packed field is set or reset before the next visit.
// Returning false ends the walk.
void PackedChangeEvents::for_each(const std::function<bool(ChangeEvent&)>& visit) const {
  ChangeEvent e;
  const char* p = bytes_.data();
  for (size_t n = 0; n < count_; ++n) {
    e.id = take<int64_t>(p);
    e.timestamp_ms = take<uint64_t>(p);
    const auto mask = take<uint32_t>(p);
    take_text(p, e.event_type);
    for (size_t i = 0; i < kPackedTexts.size(); ++i) {
      auto& field = e.*kPackedTexts[i];
      if (!(mask & (1u << i))) {
        field.reset();
        continue;
      }
      // An existing string is kept so that its buffer can be reused.
      if (!field) field.emplace();
      take_text(p, *field);
    }
    for (size_t i = 0; i < kPackedNumbers.size(); ++i) {
      auto& field = e.*kPackedNumbers[i];
      if (mask & (1u << (10 + i))) field = take<double>(p);
      else field.reset();
    }
    e.parameter_is_quantized.reset();
    if (mask & kQuantizedBit) e.parameter_is_quantized = (mask & kQuantizedValueBit) != 0;
    e.automation_start_ms.reset();
    if (mask & kAutomationStartBit) e.automation_start_ms = take<int64_t>(p);
    // These two are not packed; the reset keeps what a visitor put there from reaching the next
    // event.
    e.als_track_id.reset();
    e.als_device_id.reset();
    if (!visit(e)) return;
  }
}

AutomationFields automation_fields_of(const Json& payload) {
  return {non_negative_integer_member(payload, "automation_start_ms"),
          string_member(payload, "automation_start_position"), string_member(payload, "automation_end_position")};
}

ArrangementFields arrangement_fields_of(const Json& payload) {
  return {string_member(payload, "observed_arrangement_position"),
          number_member(payload, "observed_arrangement_beats"), number_member(payload, "arrangement_start_beats"),
          number_member(payload, "arrangement_end_beats")};
}

// Parses the payload on each call. Code that needs both kinds of fields can parse once and use the
// two functions above, as visit_change_events does.
AutomationFields read_automation_fields(const std::optional<std::string>& payload) {
  const auto parsed = parse_optional(payload);
  return parsed ? automation_fields_of(*parsed) : AutomationFields{};
}

ArrangementFields read_arrangement_fields(const std::optional<std::string>& payload) {
  const auto parsed = parse_optional(payload);
  return parsed ? arrangement_fields_of(*parsed) : ArrangementFields{};
}

// Visits while the query is still running, so when an error comes back the visitor may already
// have seen some events.
std::expected<void, std::string> visit_change_events(Connection& conn, std::string_view session_id,
                                                     const std::function<void(ChangeEvent&)>& visit) {
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected("Failed to prepare change events query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read change events: " + *st->bind_error());
  ChangeEvent e;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect change events: " + row.error());
    if (!*row) return {};
    RowReader r(*st);
    // The visitor may have moved the last event away, and fields that come only from the payload
    // would otherwise carry over.
    e = ChangeEvent{};
    const auto payload = r.opt_text(15);
    e.id = r.integer(0);
    e.event_type = r.text(1);
    e.timestamp_ms = static_cast<uint64_t>(r.integer(2));
    e.track_name = r.opt_text(3);
    e.track_id = r.opt_text(4);
    e.device_id = r.opt_text(5);
    e.device_name = r.opt_text(6);
    e.parameter_name = r.opt_text(7);
    e.parameter_value = r.opt_real(8);
    e.previous_parameter_value = r.opt_real(9);
    e.parameter_value_percent = r.opt_real(10);
    e.previous_parameter_value_percent = r.opt_real(11);
    e.parameter_display_value = r.opt_text(12);
    e.previous_parameter_display_value = r.opt_text(13);
    e.parameter_is_quantized = r.opt_flag(14);
    if (r.error()) return std::unexpected("Failed to collect change events: " + *r.error());
    // The two fragments begin every key copied below; a further key with another beginning needs
    // its own fragment here.
    if (payload && may_hold_keys(*payload, {"automation_", "observed_arrangement_"})) {
      // An event whose payload does not parse is still visited, just without these fields.
      if (auto parsed = parse_json(*payload)) {
        const AutomationFields a = automation_fields_of(*parsed);
        const ArrangementFields b = arrangement_fields_of(*parsed);
        e.automation_start_ms = a.automation_start_ms;
        e.automation_start_position = a.automation_start_position;
        e.automation_end_position = a.automation_end_position;
        e.observed_arrangement_position = b.observed_arrangement_position;
        e.observed_arrangement_beats = b.observed_arrangement_beats;
      }
    }
    visit(e);
  }
}

// The expected count only reserves room and is no limit. On an error the events gathered so far
// are dropped.
std::expected<std::vector<ChangeEvent>, std::string> read_change_events(Connection& conn,
                                                                        std::string_view session_id,
                                                                        size_t expected) {
  std::vector<ChangeEvent> out;
  out.reserve(expected);
  auto done = visit_change_events(conn, session_id, [&](ChangeEvent& e) { out.push_back(std::move(e)); });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace tarrow
