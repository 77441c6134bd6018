// Turns a take's change events into its parameter changes: time order, one
// change per event that names a parameter, a stable id from the event, the
// "before" side filled from the control's previous change when the event did
// not carry it, and the projected parameter the change belongs to. Pure.
#pragma once

#include "changes/change_events.h"
#include "changes/parameter_index.h"
#include "records/change_records.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarrow {

// The track key is the saved-set id, else the Live id, else (when the one
// taken is missing or empty) the name; the device key likewise.
ControlKey control_key(const ChangeEvent& event);

// Puts events in the order the derivation walks them: by time as an
// unsigned number (a negative stored time comes last), then by id.
void sort_change_events(std::vector<ChangeEvent>& events);

// What the derivation adds to one event to make its change: the "before"
// side (the event's own, else the control's last) and the projected
// parameter. Everything else of the change is the event's own field.
struct DerivedSide {
  std::optional<double> before_value;
  std::optional<double> before_value_percent;
  std::optional<std::string> before_display_value;
  // Borrowed from the index; null when the control has no projected row.
  const std::string* parameter_id = nullptr;
};

// The walk one event at a time, for a caller that stores each change as it
// comes instead of holding them all: feed the sorted events in order.
class ParameterChangeDeriver {
 public:
  explicit ParameterChangeDeriver(const ParameterIndex& index) : index_(index) {}
  // The change of one event (its texts moved out), none for an event that
  // names no parameter.
  std::optional<ParameterChange> next(ChangeEvent& event);
  // The same step for a writer that binds the event's own fields: fills
  // `side` (reusing its storage) and answers false for an event that names
  // no parameter. Costs no allocation once the controls are known.
  bool next_side(const ChangeEvent& event, DerivedSide& side);

 private:
  // What a control's changes said last, each side kept on its own: a change
  // without a percent leaves the one before it standing.
  struct LastSeen {
    std::optional<double> value;
    std::optional<double> percent;
    std::optional<std::string> display;
  };
  const ParameterIndex& index_;
  // One table, so that an event costs one look-up of its key.
  std::unordered_map<ControlKey, LastSeen, ControlKeyHash> last_;
  // The key of the event in hand, its texts' storage reused from event to
  // event.
  ControlKey key_;
};

std::vector<ParameterChange> derive_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index);

}  // namespace tarrow
