/*
 * Walks a take's events in time order and gives each one that names a parameter its "before" side,
 * remembering per control what was last said. The free function sorts the events and feeds them to
 * one deriver, whose next wraps next_side and moves the event's texts into a finished change. The
 * memory lives in the deriver and is updated at each step, so events fed out of order, or through
 * two derivers, would get other "before" sides.
 */
#include "changes/parameter_derivation.h"

#include <algorithm>
#include <unordered_map>

namespace tarrow {
namespace {

// An engaged but empty saved-set id still wins over the Live id and then falls to the name: "",
// "7" and "Bass" give "Bass". The result refers into the arguments or to the static empty string,
// so it must not outlive the event.
const std::string& key_part(const std::optional<std::string>& als_id, const std::optional<std::string>& live_id,
                            const std::optional<std::string>& name) {
  static const std::string kNoKey;
  const std::optional<std::string>& taken = als_id ? als_id : live_id;
  if (taken && !taken->empty()) return *taken;
  return name ? *name : kNoKey;
}

// Only a missing value falls back; an own value of 0 is kept.
template <class T>
std::optional<T> carried(const std::optional<T>& own, const std::optional<T>& last) {
  return own ? own : last;
}

}  // namespace

// next_side builds the same three parts in place, so a change to the rule belongs in both.
ControlKey control_key(const ChangeEvent& e) {
  return {key_part(e.als_track_id, e.track_id, e.track_name), key_part(e.als_device_id, e.device_id, e.device_name),
          e.parameter_name.value_or(std::string())};
}

void sort_change_events(std::vector<ChangeEvent>& events) {
  const auto before = [](const ChangeEvent& a, const ChangeEvent& b) {
    if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
    return a.id < b.id;
  };
  // The reader's order already is this one unless a stored time is negative;
  // the check spares moving every record.
  if (!std::is_sorted(events.begin(), events.end(), before)) std::stable_sort(events.begin(), events.end(), before);
}

bool ParameterChangeDeriver::next_side(const ChangeEvent& e, DerivedSide& side) {
  if (!e.parameter_name) return false;
  key_.track = key_part(e.als_track_id, e.track_id, e.track_name);
  key_.device = key_part(e.als_device_id, e.device_id, e.device_name);
  key_.parameter = *e.parameter_name;
  const auto in_index = index_.find(key_);
  // Points into the index, which must outlive the side and stay unmodified while it is used.
  side.parameter_id = in_index == index_.end() ? nullptr : &in_index->second;
  const bool says_something = e.parameter_value || e.parameter_value_percent || e.parameter_display_value;
  LastSeen* last = nullptr;
  if (auto it = last_.find(key_); it != last_.end()) {
    last = &it->second;
  } else if (says_something) {
    // An entry is made only when there is something to remember, so an event without any "after"
    // field leaves the table as it was.
    last = &last_[key_];
  }
  const LastSeen none;
  const LastSeen& before = last ? *last : none;
  side.before_value = carried(e.previous_parameter_value, before.value);
  side.before_value_percent = carried(e.previous_parameter_value_percent, before.percent);
  // Assigned in place, so the text's storage is reused from change to change.
  const auto& display = e.previous_parameter_display_value ? e.previous_parameter_display_value : before.display;
  // The text must be copied before the update below, since it may refer to the very entry being
  // overwritten. Both branches matter because a reused side still holds the previous event's text.
  if (!display) side.before_display_value.reset();
  else if (side.before_display_value) side.before_display_value->assign(*display);
  else side.before_display_value.emplace(*display);
  // Values of 0.2 and then 0.5, neither with a previous value, give the second change a "before"
  // of 0.2.
  if (last) {
    if (e.parameter_value) last->value = *e.parameter_value;
    if (e.parameter_value_percent) last->percent = *e.parameter_value_percent;
    if (e.parameter_display_value) last->display = *e.parameter_display_value;
  }
  return true;
}

std::optional<ParameterChange> ParameterChangeDeriver::next(ChangeEvent& e) {
  DerivedSide side;
  // Must come before the moves below, which empty the texts the key is built from.
  if (!next_side(e, side)) return std::nullopt;
  std::optional<ParameterChange> out(std::in_place);
  ParameterChange& c = *out;
  c.id = "pc::" + std::to_string(e.id);
  if (side.parameter_id) c.parameter_id = *side.parameter_id;
  c.before_value = side.before_value;
  c.before_value_percent = side.before_value_percent;
  c.before_display_value = std::move(side.before_display_value);

  c.event_type = std::move(e.event_type);
  c.track_name = std::move(e.track_name);
  c.track_id = std::move(e.track_id);
  c.device_id = std::move(e.device_id);
  c.als_track_id = std::move(e.als_track_id);
  c.als_device_id = std::move(e.als_device_id);
  c.device_name = std::move(e.device_name);
  c.parameter_name = std::move(e.parameter_name);
  c.after_value = e.parameter_value;
  c.after_value_percent = e.parameter_value_percent;
  c.after_display_value = std::move(e.parameter_display_value);
  c.is_quantized = e.parameter_is_quantized;
  if (e.automation_start_ms) c.automation_start_ms = static_cast<uint64_t>(*e.automation_start_ms);
  c.automation_start_position = std::move(e.automation_start_position);
  c.automation_end_position = std::move(e.automation_end_position);
  c.observed_arrangement_position = std::move(e.observed_arrangement_position);
  c.observed_arrangement_beats = e.observed_arrangement_beats;
  c.changed_at_ms = e.timestamp_ms;
  return out;
}

std::vector<ParameterChange> derive_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index) {
  sort_change_events(events);
  ParameterChangeDeriver deriver(index);
  std::vector<ParameterChange> out;
  out.reserve(events.size());
  for (auto& e : events) {
    if (auto c = deriver.next(e)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace tarrow
