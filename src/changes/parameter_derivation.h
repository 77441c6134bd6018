// Turns a take's change events into its parameter changes: time order, one
// change per event that names a parameter, a stable id from the event, the
// "before" side filled from the control's previous change when the event did
// not carry it, and the projected parameter the change belongs to. Pure.
#pragma once

#include "changes/change_events.h"
#include "changes/parameter_index.h"
#include "records/change_records.h"

#include <vector>

namespace tarrow {

// The track key is the saved-set id, else the Live id, else (when the one
// taken is missing or empty) the name; the device key likewise.
ControlKey control_key(const ChangeEvent& event);

std::vector<ParameterChange> derive_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index);

}  // namespace tarrow
