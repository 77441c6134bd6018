// The action rule: one pure fold over a session's events in time order that
// groups work events into actions (a knob turned in several pushes, a burst
// of edits, the changes that follow the control surface's start). Each
// labelled event carries the id of the event heading its action and a cause.
// The database half relabels whole sessions when events arrive out of order
// or the rule version changes.
#pragma once

#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kCauseSetLoad = "set_load";
inline constexpr std::string_view kCauseUnknown = "unknown";

inline constexpr int64_t ACTION_BURST_GAP_MS = 200;
inline constexpr int64_t CONTROL_CONTINUE_MS = 5000;
inline constexpr int64_t SET_LOAD_WINDOW_MS = 5000;
inline constexpr int64_t ACTION_RULE_VERSION = 2;

// The 13 columns every statement that feeds action_event_from_row selects.
inline constexpr std::string_view ACTION_ROW_COLUMNS =
    "id, event_type, timestamp_ms, value_unreadable, track_name, device_name, parameter_name, "
    "previous_parameter_display_value, parameter_display_value, previous_parameter_value, parameter_value, "
    "action_id, action_cause";

// Stores one event's label: ?1 action_id, ?2 action_cause, ?3 the event id.
inline constexpr std::string_view ACTION_LABEL_UPDATE_SQL =
    "UPDATE events SET action_id = ?1, action_cause = ?2 WHERE id = ?3";

struct ActionRuleInput {
  std::optional<std::string> control_key;
  std::string event_type;
  int64_t event_id = 0;
  int64_t timestamp_ms = 0;
  bool value_unreadable = false;
  bool value_unchanged = false;
};

struct ActionLabel {
  int64_t action_id = 0;
  std::string_view cause;  // kCauseSetLoad or kCauseUnknown
  bool operator==(const ActionLabel&) const = default;
};

struct ControlMark {
  std::string_view cause;
  int64_t time = 0;
  int64_t action_id = 0;
};

struct ActionRuleState {
  std::optional<int64_t> last_bridge_start_ms;
  std::optional<int64_t> newest_event_ms;
  std::unordered_map<std::string, ControlMark> controls;
  std::optional<ControlMark> current_action;
};

struct ActionRow {
  std::optional<int64_t> stored_action_id;
  std::string event_type;
  std::optional<std::string> control_key;
  std::optional<std::string> stored_cause;
  int64_t id = 0;
  int64_t timestamp_ms = 0;
  bool value_unreadable = false;
  bool value_unchanged = false;

  ActionRuleInput input() const;
};

std::optional<std::string> change_target_key(std::string_view event_type, const std::optional<std::string>& track_name,
                                             const std::optional<std::string>& device_name,
                                             const std::optional<std::string>& parameter_name);
bool same_change_value(const std::optional<std::string>& previous_display, const std::optional<std::string>& display,
                       std::optional<double> previous_value, std::optional<double> value);
bool is_work_event(std::string_view event_type);
// What a payload holds where the control surface leaked a script object's repr
// instead of a value; such an event carries no readable value.
inline constexpr std::string_view kUnreadablePayloadMarker = "object at 0x";
inline bool is_unreadable_payload(std::optional<std::string_view> payload) {
  return payload && payload->find(kUnreadablePayloadMarker) != std::string_view::npos;
}
// The cause a stored label continues with: "set_load" only on an exact match.
std::string_view stored_cause_mark(const std::optional<std::string>& cause);
// The non-work types as an SQL list: 'heartbeat','bridge_started',…
const std::string& non_work_event_types_sql();

std::optional<ActionLabel> apply_action_rule(ActionRuleState& state, const ActionRuleInput& input);
std::vector<std::optional<ActionLabel>> label_session_events(const std::vector<ActionRuleInput>& inputs);

// Reads one row of a statement that selects ACTION_ROW_COLUMNS.
std::expected<ActionRow, std::string> action_event_from_row(const Statement& row);

// Relabels one session from scratch on `conn` (inside the caller's
// transaction); writes only rows whose label changed.
std::expected<void, std::string> relabel_session_actions(Connection& conn, std::string_view session_id);
// Relabels every session in one immediate transaction.
std::expected<void, std::string> relabel_all_actions(Connection& conn);
// The stored rule version; an empty optional when there is no row.
std::expected<std::optional<int64_t>, std::string> read_action_rule_version(Connection& conn);
std::expected<int64_t, std::string> clear_change_counts(Connection& conn);

}  // namespace tarrow
