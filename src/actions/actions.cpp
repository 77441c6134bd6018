/*
 * Folds a session's events, in time order, through one ActionRuleState to decide which action each
 * belongs to, then stores the labels that differ. A database row becomes an ActionRow, its input()
 * feeds apply_action_rule, and the resulting label is compared with the stored one. Each decision
 * rests on marks left by earlier events, so the order by timestamp_ms, then id, matters.
 * relabel_all_actions holds one transaction around the sessions; relabel_session_actions opens
 * none.
 */
#include "actions/actions.h"

#include "base/text.h"

#include <array>
#include <cmath>

namespace tarrow {
namespace {

constexpr std::array<std::string_view, 23> kNonWorkTypes = {
    "heartbeat",          "bridge_started",           "bridge_stopped",
    "raw_max_message",    "project_context",          "project_saved",
    "live_set_snapshot",  "session_snapshot",         "session_snapshot_started",
    "session_snapshot_completed", "transport_snapshot", "selected_track_focus_snapshot",
    "focus_changed",      "track_selected",           "device_selected",
    "group_focused",      "transport_changed",        "transport_play",
    "transport_stop",     "playback_state_changed",   "beat_time_changed",
    "loop_toggled",       "metronome_toggled"};

}  // namespace

// Returns one of the two constants, not a view into `cause`, so the result may outlive the
// argument.
std::string_view stored_cause_mark(const std::optional<std::string>& cause) {
  return cause && *cause == kCauseSetLoad ? kCauseSetLoad : kCauseUnknown;
}

ActionRuleInput ActionRow::input() const {
  // Positional: the order must follow the fields of ActionRuleInput. id and timestamp_ms share a
  // type, so swapping them would still compile.
  return ActionRuleInput{control_key, event_type, id, timestamp_ms, value_unreadable, value_unchanged};
}

std::optional<std::string> change_target_key(std::string_view event_type, const std::optional<std::string>& track_name,
                                             const std::optional<std::string>& device_name,
                                             const std::optional<std::string>& parameter_name) {
  if (event_type == "tempo_changed" || event_type == "groove_changed") return std::string(event_type);
  if (event_type == "pan_changed" || event_type == "send_changed" || event_type == "volume_changed" ||
      event_type == "parameter_changed") {
    std::string key(event_type);
    for (const auto* part : {&track_name, &device_name, &parameter_name}) {
      // The separator is added even for a missing name, which keeps each name in its place: track
      // "A" alone gives volume_changed, \x1f, A, \x1f, \x1f. A missing name and an empty one give
      // the same key.
      key += '\x1f';
      if (*part) key += **part;
    }
    return key;
  }
  return std::nullopt;
}

bool same_change_value(const std::optional<std::string>& previous_display, const std::optional<std::string>& display,
                       std::optional<double> previous_value, std::optional<double> value) {
  // Display texts decide alone when both exist; numbers count only when one text is missing. With
  // neither pair complete the value is taken as changed.
  if (previous_display && display) return trim_text(*previous_display) == trim_text(*display);
  if (previous_value && value) return std::fabs(*previous_value - *value) < 1e-9;
  return false;
}

bool is_work_event(std::string_view event_type) {
  // A type not in the list counts as work, so a new background event must be added there to stay
  // unlabelled.
  for (auto t : kNonWorkTypes) {
    if (t == event_type) return false;
  }
  return true;
}

const std::string& non_work_event_types_sql() {
  // Built once, on first use. Names are quoted without escaping, so no entry may contain a single
  // quote.
  static const std::string list = [] {
    std::string out;
    for (auto t : kNonWorkTypes) {
      if (!out.empty()) out += ',';
      out += '\'';
      out += t;
      out += '\'';
    }
    return out;
  }();
  return list;
}

std::optional<ActionLabel> apply_action_rule(ActionRuleState& state, const ActionRuleInput& in) {
  const int64_t t = in.timestamp_ms;
  // Advances for unlabelled events too, and never moves back.
  state.newest_event_ms = state.newest_event_ms ? std::max(*state.newest_event_ms, t) : t;

  if (in.event_type == "bridge_started") {
    // Dropping the current action and all control marks keeps later events from joining an action
    // from before this start.
    state.last_bridge_start_ms = t;
    state.current_action.reset();
    state.controls.clear();
    return std::nullopt;
  }
  if (in.value_unreadable) return std::nullopt;
  if (!is_work_event(in.event_type)) return std::nullopt;
  // Events dropped here or just above leave no mark, so they neither prolong a burst nor refresh a
  // control.
  if (in.control_key && in.value_unchanged) return std::nullopt;

  const auto& current = state.current_action;
  // The gap runs from the action's latest event, not its first: events at 0, 150 and 300 ms share
  // one action, while one at 500 begins anew because the gap reaches 200.
  const bool begins_new = !current || t - current->time >= ACTION_BURST_GAP_MS ||
                          (state.last_bridge_start_ms && current->time < *state.last_bridge_start_ms);

  ActionLabel label;
  if (!begins_new) {
    label = {current->action_id, current->cause};
  } else {
    std::optional<ActionLabel> rejoin;
    if (in.control_key) {
      const auto it = state.controls.find(*in.control_key);
      if (it != state.controls.end()) {
        const ControlMark& mark = it->second;
        const bool after_bridge = !state.last_bridge_start_ms || mark.time >= *state.last_bridge_start_ms;
        // The limit is inclusive: a control last moved at 1000 ms rejoins its action at 6000 but
        // not at 6001. Marks with the set_load cause never rejoin.
        if (mark.cause == kCauseUnknown && t - mark.time < CONTROL_CONTINUE_MS + 1 && after_bridge)
          rejoin = ActionLabel{mark.action_id, kCauseUnknown};
      }
    }
    if (rejoin) {
      label = *rejoin;
    } else {
      // Only the heading event is tested against the window; followers inherit its cause. After a
      // start at 0, a burst from 4900 to 5050 ms stays set_load throughout.
      const bool set_load = state.last_bridge_start_ms && t - *state.last_bridge_start_ms < SET_LOAD_WINDOW_MS;
      label = {in.event_id, set_load ? kCauseSetLoad : kCauseUnknown};
    }
  }

  const ControlMark mark{label.cause, t, label.action_id};
  state.current_action = mark;
  if (in.control_key) state.controls[*in.control_key] = mark;
  return label;
}

// Gives one entry per input at the same index, empty where unlabelled; relabel_session_actions
// pairs rows and labels by that index.
std::vector<std::optional<ActionLabel>> label_session_events(const std::vector<ActionRuleInput>& inputs) {
  ActionRuleState state;
  std::vector<std::optional<ActionLabel>> labels;
  labels.reserve(inputs.size());
  for (const auto& in : inputs) labels.push_back(apply_action_rule(state, in));
  return labels;
}

// Column numbers follow the order of ACTION_ROW_COLUMNS, so both must change together. Types are
// checked because SQLite can store a value of another type than the column declares.
std::expected<ActionRow, std::string> action_event_from_row(const Statement& row) {
  auto required_int = [&](int col, const char* name) -> std::expected<int64_t, std::string> {
    if (row.column_type(col) != SQLITE_INTEGER)
      return std::unexpected(std::string("Invalid column type for ") + name + " at index " + std::to_string(col));
    return row.int64(col);
  };
  ActionRow r;
  auto id = required_int(0, "id");
  if (!id) return std::unexpected(id.error());
  if (row.column_type(1) != SQLITE_TEXT)
    return std::unexpected(std::string("Invalid column type for event_type at index 1"));
  auto ts = required_int(2, "timestamp_ms");
  if (!ts) return std::unexpected(ts.error());
  auto unreadable = required_int(3, "value_unreadable");
  if (!unreadable) return std::unexpected(unreadable.error());

  r.id = *id;
  r.event_type = row.text(1);
  r.timestamp_ms = *ts;
  r.value_unreadable = *unreadable != 0;
  r.control_key = change_target_key(r.event_type, row.opt_text(4), row.opt_text(5), row.opt_text(6));
  r.value_unchanged = same_change_value(row.opt_text(7), row.opt_text(8), row.opt_real(9), row.opt_real(10));
  r.stored_action_id = row.opt_int64(11);
  r.stored_cause = row.opt_text(12);
  return r;
}

std::expected<void, std::string> relabel_session_actions(Connection& conn, std::string_view session_id) {
  const std::string sql = "SELECT " + std::string(ACTION_ROW_COLUMNS) +
                          " FROM events WHERE session_id = ?1 ORDER BY timestamp_ms ASC, id ASC";
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, session_id);
  std::vector<ActionRow> rows;
  while (true) {
    auto more = select->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = action_event_from_row(*select);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }

  std::vector<ActionRuleInput> inputs;
  inputs.reserve(rows.size());
  for (const auto& r : rows) inputs.push_back(r.input());
  const auto labels = label_session_events(inputs);

  auto update = conn.prepare(ACTION_LABEL_UPDATE_SQL);
  if (!update) return std::unexpected(update.error());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& label = labels[i];
    // An event without a label gives two empty optionals, so an outdated stored label differs and
    // is overwritten.
    const std::optional<int64_t> new_id = label ? std::optional<int64_t>(label->action_id) : std::nullopt;
    const std::optional<std::string> new_cause =
        label ? std::optional<std::string>(std::string(label->cause)) : std::nullopt;
    if (row.stored_action_id == new_id && row.stored_cause == new_cause) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    update->reset();
    update->bind(1, new_id).bind(2, new_cause).bind(3, row.id);
    if (auto r = update->run(); !r) return r;
  }
  return {};
}

std::expected<void, std::string> relabel_all_actions(Connection& conn) {
  // Immediate mode takes the write lock before the first read, so no other connection can write
  // between reading and relabelling. Commit is reached only if every session succeeds.
  auto tx = Transaction::begin(conn, TxMode::Immediate);
  if (!tx) return std::unexpected(tx.error());
  std::vector<std::string> ids;
  {
    auto select = conn.prepare("SELECT DISTINCT session_id FROM events WHERE session_id IS NOT NULL");
    if (!select) return std::unexpected(select.error());
    while (true) {
      auto more = select->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      ids.push_back(select->text(0));
    }
  }
  for (const auto& id : ids) {
    if (auto r = relabel_session_actions(conn, id); !r) return r;
  }
  return tx->commit();
}

std::expected<std::optional<int64_t>, std::string> read_action_rule_version(Connection& conn) {
  auto st = conn.prepare("SELECT rule_version FROM action_rule_state WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // A missing row is a valid answer, kept apart from a database error.
  if (!*row) return std::optional<int64_t>{};
  return std::optional<int64_t>(st->int64(0));
}

std::expected<int64_t, std::string> clear_change_counts(Connection& conn) {
  if (auto r = conn.exec("DELETE FROM session_change_counts"); !r) return std::unexpected(r.error());
  // Read straight after the DELETE, before another statement can alter the count of removed rows.
  return conn.changes();
}

}  // namespace tarrow
