#include "changes/change_events.h"

#include "storage/row_columns.h"

#include <limits>

namespace tarrow {
namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> number_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A JSON integer written without sign, fraction or exponent, as the parser
// keeps it: unsigned for every non-negative integer literal.
std::optional<int64_t> non_negative_integer_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  const uint64_t n = v->get<uint64_t>();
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
  for (auto f : fragments) {
    if (text.find(f) != std::string_view::npos) return true;
  }
  return false;
}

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

}  // namespace

AutomationFields automation_fields_of(const Json& payload) {
  return {non_negative_integer_member(payload, "automation_start_ms"),
          string_member(payload, "automation_start_position"), string_member(payload, "automation_end_position")};
}

ArrangementFields arrangement_fields_of(const Json& payload) {
  return {string_member(payload, "observed_arrangement_position"),
          number_member(payload, "observed_arrangement_beats"), number_member(payload, "arrangement_start_beats"),
          number_member(payload, "arrangement_end_beats")};
}

AutomationFields read_automation_fields(const std::optional<std::string>& payload) {
  const auto parsed = parse_optional(payload);
  return parsed ? automation_fields_of(*parsed) : AutomationFields{};
}

ArrangementFields read_arrangement_fields(const std::optional<std::string>& payload) {
  const auto parsed = parse_optional(payload);
  return parsed ? arrangement_fields_of(*parsed) : ArrangementFields{};
}

std::expected<std::vector<ChangeEvent>, std::string> read_change_events(Connection& conn,
                                                                        std::string_view session_id) {
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected("Failed to prepare change events query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read change events: " + *st->bind_error());
  std::vector<ChangeEvent> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect change events: " + row.error());
    if (!*row) break;
    RowReader r(*st);
    ChangeEvent e;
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
    if (payload && may_hold_keys(*payload, {"automation_", "observed_arrangement_"})) {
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
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tarrow
