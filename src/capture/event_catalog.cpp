/*
 * Answers from one fixed table how an event type is titled, described and classed. The three
 * lookups by type share one scan of the table, and each has its own answer for a name that is not
 * found, so an unknown type is never an error. The capture queue asks for an event's class before
 * offering it, and uses that class to decide whether a drop is also reported by name. The table is
 * constant, so several threads can ask at once without a lock and in whatever order. The check for
 * activity notices stands apart from the table and rests on two tests declared elsewhere.
 */
#include "capture/event_catalog.h"

#include "actions/actions.h"

#include <array>

namespace tarrow {
namespace {

// The count must move with the rows. One row too many does not compile, while a count left too
// high pads the table with rows whose name is empty and whose class is 0, Critical, so an empty
// event type would then find a row. Rows stand grouped by class, but a lookup reads only the class
// in the row itself. Names that look alike can differ in class: automation_created is Critical,
// automation_edited Important and automation_deleted Coalescible. Moving a type into or out of
// Coalescible changes whether its loss in a full queue is reported.
constexpr std::array<EventCatalogRow, 111> kCatalog = {{
    {"bridge_started", "Ableton Bridge Started", "The Tarrow control surface started sending telemetry.", EventClass::Critical},
    {"bridge_stopped", "Ableton Bridge Stopped", "The Tarrow control surface stopped sending telemetry.", EventClass::Critical},
    {"track_created", "Track Created", "A track was created in Ableton.", EventClass::Critical},
    {"track_deleted", "Track Deleted", "A track was deleted in Ableton.", EventClass::Critical},
    {"track_list_changed", "Track List Changed", "Tracks were added to or removed from the set.", EventClass::Critical},
    {"track_name_changed", "Track Renamed", "A track was renamed in Ableton.", EventClass::Critical},
    {"track_duplicated", "Track Duplicated", "A track was duplicated in Ableton.", EventClass::Critical},
    {"track_muted", "Track Muted", "A track was muted in Ableton.", EventClass::Critical},
    {"track_unmuted", "Track Unmuted", "A track was unmuted in Ableton.", EventClass::Critical},
    {"track_soloed", "Track Soloed", "A track was soloed in Ableton.", EventClass::Critical},
    {"track_unsoloed", "Track Unsoloed", "A track was unsoloed in Ableton.", EventClass::Critical},
    {"track_armed", "Track Armed", "A track was armed for recording in Ableton.", EventClass::Critical},
    {"track_unarmed", "Track Unarmed", "A track was unarmed in Ableton.", EventClass::Critical},
    {"track_frozen", "Track Frozen", "A track was frozen in Ableton.", EventClass::Critical},
    {"track_flattened", "Track Flattened", "A frozen track was flattened to audio in Ableton.", EventClass::Critical},
    {"tracks_grouped", "Tracks Grouped", "Tracks were grouped in Ableton.", EventClass::Critical},
    {"track_ungrouped", "Tracks Ungrouped", "A track group was dissolved in Ableton.", EventClass::Critical},
    {"return_track_added", "Return Track Added", "A return track was added in Ableton.", EventClass::Critical},
    {"device_added", "Device Added", "A device was added to a track.", EventClass::Critical},
    {"device_removed", "Device Removed", "A device was removed from a track.", EventClass::Critical},
    {"device_chain_changed", "Signal Chain Changed", "The device chain on a track changed.", EventClass::Critical},
    {"automation_created", "Automation Created", "Automation was written on a parameter in Ableton.", EventClass::Critical},
    {"clip_created", "Clip Created", "A clip was created in Ableton.", EventClass::Critical},
    {"clip_deleted", "Clip Deleted", "A clip was deleted in Ableton.", EventClass::Critical},
    {"sample_added", "Sample Added", "A sample was added to a track in Ableton.", EventClass::Critical},
    {"audio_clip_added", "Audio Clip Added", "An audio clip was added to a track in Ableton.", EventClass::Critical},
    {"midi_clip_created", "MIDI Clip Created", "A MIDI clip was created in Ableton.", EventClass::Critical},
    {"audio_clip_recorded", "Audio Recorded", "Audio was recorded into an armed Ableton track.", EventClass::Critical},
    {"midi_clip_recorded", "MIDI Recorded", "MIDI was recorded into an armed Ableton track.", EventClass::Critical},
    {"clip_notes_changed", "Notes Changed", "The notes in a MIDI clip were edited in Ableton.", EventClass::Critical},
    {"clip_recording_started", "Clip Recording Started", "Ableton clip recording started.", EventClass::Critical},
    {"clip_recording_stopped", "Clip Recording Stopped", "Ableton clip recording stopped.", EventClass::Critical},
    {"scene_created", "Scene Created", "A scene was created in Ableton.", EventClass::Critical},
    {"recording_started", "Recording Started", "Recording started in Ableton.", EventClass::Critical},
    {"recording_stopped", "Recording Stopped", "Recording stopped in Ableton.", EventClass::Critical},
    {"session_snapshot", "Session Snapshot", "Ableton session snapshot received.", EventClass::Critical},
    {"creative_decision", "Creative Decision", "A creative decision marker was received.", EventClass::Critical},
    {"device_loaded", "Bridge Loaded", "The capture bridge initialized.", EventClass::Important},
    {"transport_play", "Playback Started", "Ableton playback started.", EventClass::Important},
    {"transport_stop", "Playback Stopped", "Ableton playback stopped.", EventClass::Important},
    {"tempo_changed", "Tempo Changed", "Ableton tempo changed.", EventClass::Important},
    {"signature_changed", "Meter Changed", "The Live Set time signature changed.", EventClass::Important},
    {"scale_changed", "Key or Scale Changed", "The Live Set key or scale changed.", EventClass::Important},
    {"swing_changed", "Swing Changed", "The Live Set swing amount changed.", EventClass::Important},
    {"groove_changed", "Groove Changed", "The Live Set groove amount changed.", EventClass::Important},
    {"recording_state_changed", "Recording State Changed", "Ableton recording state changed.", EventClass::Important},
    {"track_unfrozen", "Track Unfrozen", "A frozen track was thawed back to its instrument in Ableton.", EventClass::Important},
    {"track_routing_changed", "Routing Changed", "A track's input or output routing changed.", EventClass::Important},
    {"device_selected", "Device Selected", "Ableton selected device changed.", EventClass::Important},
    {"device_toggled", "Device Toggled", "A device was turned on or off.", EventClass::Important},
    {"device_preset_changed", "Preset Changed", "A device preset was changed.", EventClass::Important},
    {"macro_mapped", "Macro Mapped", "A macro control was mapped to a parameter.", EventClass::Important},
    {"rack_variation_stored", "Rack Variation Stored", "A device rack variation was stored.", EventClass::Important},
    {"rack_variation_recalled", "Rack Variation Recalled", "A device rack variation was recalled.", EventClass::Important},
    {"rack_variation_deleted", "Rack Variation Deleted", "A device rack variation was deleted.", EventClass::Important},
    {"parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventClass::Important},
    {"device_parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventClass::Important},
    {"automation_edited", "Automation Edited", "Existing automation was edited in Ableton.", EventClass::Important},
    {"clip_launched", "Clip Launched", "An Ableton clip was launched.", EventClass::Important},
    {"clip_renamed", "Clip Renamed", "A clip was renamed in Ableton.", EventClass::Important},
    {"clip_duplicated", "Clip Duplicated", "A clip was duplicated in Ableton.", EventClass::Important},
    {"warp_mode_changed", "Warp Mode Changed", "A clip's warp mode changed in Ableton.", EventClass::Important},
    {"warp_markers_changed", "Warp Markers Changed", "An audio clip's warp timing changed in Ableton.", EventClass::Important},
    {"clip_gain_changed", "Clip Gain Changed", "An audio clip's gain changed in Ableton.", EventClass::Important},
    {"clip_pitch_changed", "Clip Pitch Changed", "An audio clip's pitch changed in Ableton.", EventClass::Important},
    {"clip_loop_changed", "Clip Loop Changed", "An audio clip's loop changed in Ableton.", EventClass::Important},
    {"clip_markers_changed", "Clip Boundaries Changed", "An audio clip's start or end marker changed in Ableton.", EventClass::Important},
    {"audio_clip_changed", "Audio Clip Changed", "An audio clip property changed in Ableton.", EventClass::Important},
    {"clip_consolidated", "Clip Consolidated", "Clips were consolidated in Ableton.", EventClass::Important},
    {"scene_launched", "Scene Launched", "An Ableton scene was launched.", EventClass::Important},
    {"scene_renamed", "Scene Renamed", "A scene was renamed in Ableton.", EventClass::Important},
    {"scene_deleted", "Scene Deleted", "A scene was deleted in Ableton.", EventClass::Important},
    {"volume_changed", "Volume Changed", "A track's volume changed.", EventClass::Important},
    {"pan_changed", "Pan Changed", "A track's pan changed.", EventClass::Important},
    {"send_changed", "Send Changed", "A track send level changed.", EventClass::Important},
    {"crossfade_assignment_changed", "Crossfade Assignment Changed", "A track's crossfade assignment changed.", EventClass::Important},
    {"take_comped", "Take Comped", "A take was comped in Ableton.", EventClass::Important},
    {"live_set_snapshot", "Live Set Snapshot", "Ableton live set snapshot received.", EventClass::Important},
    {"session_snapshot_started", "Session Snapshot Started", "Manual deep session snapshot started.", EventClass::Important},
    {"session_snapshot_completed", "Session Snapshot Completed", "Manual deep session snapshot completed.", EventClass::Important},
    {"project_context", "Project Name Captured", "Ableton project name captured.", EventClass::Important},
    {"project_saved", "Project Saved", "The Live Set was saved.", EventClass::Important},
    {"project_file_changed", "Project File Changed", "Ableton project file activity was detected.", EventClass::Important},
    {"cue_point_added", "Song Section Marked", "A locator was added to the Arrangement.", EventClass::Important},
    {"cue_point_renamed", "Song Section Renamed", "An Arrangement locator was renamed.", EventClass::Important},
    {"cue_point_moved", "Song Section Moved", "An Arrangement locator moved to another beat.", EventClass::Important},
    {"cue_point_deleted", "Song Section Removed", "An Arrangement locator was deleted.", EventClass::Important},
    {"locator_added", "Locator Added", "A locator marker was added in the arrangement.", EventClass::Important},
    {"heartbeat", "Heartbeat Received", "Heartbeat received from the Tarrow control surface.", EventClass::Coalescible},
    {"transport_snapshot", "Transport Snapshot", "Ableton transport state changed.", EventClass::Coalescible},
    {"transport_changed", "Transport Changed", "Ableton transport state changed.", EventClass::Coalescible},
    {"playback_state_changed", "Playback State Changed", "Ableton playback state changed.", EventClass::Coalescible},
    {"beat_time_changed", "Beat Time Changed", "Ableton beat position changed.", EventClass::Coalescible},
    {"metronome_toggled", "Metronome Toggled", "The metronome was toggled.", EventClass::Coalescible},
    {"loop_toggled", "Loop Toggled", "The arrangement loop was toggled.", EventClass::Coalescible},
    {"track_selected", "Track Selected", "Ableton selected track changed.", EventClass::Coalescible},
    {"selected_track_focus_snapshot", "Track Focus Snapshot", "Focused detail captured for the selected track.", EventClass::Coalescible},
    {"focus_changed", "Focus Changed", "The focused track or device changed in Ableton.", EventClass::Coalescible},
    {"track_color_changed", "Track Color Changed", "A track's color changed in Ableton.", EventClass::Coalescible},
    {"group_focused", "Group Focused", "A group track was focused.", EventClass::Coalescible},
    {"device_event", "Device Event", "Ableton device event received.", EventClass::Coalescible},
    {"automation_deleted", "Automation Deleted", "Automation was removed from a parameter in Ableton.", EventClass::Coalescible},
    {"clip_stopped", "Clip Stopped", "An Ableton clip was stopped.", EventClass::Coalescible},
    {"clip_moved", "Clip Moved", "A clip was moved in the arrangement.", EventClass::Coalescible},
    {"clip_resized", "Clip Resized", "A clip's arrangement length changed.", EventClass::Coalescible},
    {"clip_event", "Clip Event", "Ableton clip event received.", EventClass::Coalescible},
    {"scene_changed", "Scene Changed", "Ableton scene selection changed.", EventClass::Coalescible},
    {"follow_action_fired", "Follow Action", "A clip follow action fired in Ableton.", EventClass::Coalescible},
    {"crossfader_changed", "Crossfader Changed", "The crossfader position changed.", EventClass::Coalescible},
    {"arrangement_section_changed", "Arrangement Section Changed", "The arrangement section changed.", EventClass::Coalescible},
    {"raw_max_message", "Raw Max Message", "Raw Max message received for debugging.", EventClass::Coalescible},
}};

// Compares the name with each row from the top and stops at the first match, so a second row with
// the same name would never be reached. The pointer leads into the constant table: it stays valid
// for the whole run and the caller frees nothing. The cost grows with the position, since
// heartbeat in row 89 takes 89 comparisons and an unlisted name takes all 111.
// enqueue_capture_event pays this once per event, before the queue's lock is taken.
const EventCatalogRow* find_row(std::string_view event_type) {
  // The reference matters: a row copied into the loop variable would leave the returned pointer
  // aimed at an object that is gone.
  for (const auto& row : kCatalog) {
    // Whole names are compared, with no trimming, folding of case or matching of prefixes:
    // "track_muted" finds its row, while "Track_Muted" and "track_mute" find none.
    if (row.event_type == event_type) return &row;
  }
  // Null is the ordinary answer for an unlisted type, so a caller has to test it before reading a
  // row.
  return nullptr;
}

}  // namespace

// Hands out a view of the table itself, in row order and without copying. The array and the
// literals its rows point to last as long as the program, so a caller may keep the span or any
// text taken from it. Titles cannot serve as keys: parameter_changed and device_parameter_changed
// share both title and description.
std::span<const EventCatalogRow> event_catalog() { return kCatalog; }

// The view points to a literal, so it can be kept. The queue puts this word in the listener's last
// error when it drops a protected event, which makes the spelling part of a message people read.
std::string_view event_class_name(EventClass c) {
  // There is no default case, so a compiler that checks switches over enums can point here when a
  // class is added.
  switch (c) {
    case EventClass::Critical: return "Critical";
    case EventClass::Important: return "Important";
    case EventClass::Coalescible: return "Coalescible";
  }
  // Reached only by a value outside the three named classes, such as one cast from an integer. It
  // gets the same class name that an unlisted type would get.
  return "Coalescible";
}

// Returns a string of its own rather than a view, because the fallback is put together on the spot
// and would have nothing to point to once the call ends.
std::string event_title(std::string_view event_type) {
  if (const auto* row = find_row(event_type)) return std::string(row->title);
  // The type is repeated exactly as it came, so "foo_bar" gives "Tarrow Event: foo_bar", and an
  // empty type leaves just the prefix. The conversion to std::string is needed for joining the
  // view to the literal.
  return "Tarrow Event: " + std::string(event_type);
}

// Works as event_title does, through the same scan, so a type has either both its texts from the
// table or both from the fallbacks. Asking for title and description together scans the table
// twice.
std::string event_description(std::string_view event_type) {
  if (const auto* row = find_row(event_type)) return std::string(row->description);
  return "Tarrow event received: " + std::string(event_type);
}

// The queue calls this before it moves the event away, because the type is still readable then.
// The answer does not affect whether the event is admitted or how long the sender waits; it only
// shapes what is recorded when a full queue refuses it.
EventClass event_class(std::string_view event_type) {
  if (const auto* row = find_row(event_type)) return row->event_class;
  // A type sent without a row here is therefore dropped quietly when the queue refuses it: it adds
  // to the dropped and lost counters but sets no last error. A new type whose loss should be
  // reported needs a Critical or Important row.
  return EventClass::Coalescible;
}

// The table has no say here: neither a missing row nor the class rules a type in or out. An event
// may be named only if its type counts as work and its payload is not judged unreadable.
bool batch_activity_event(std::string_view event_type, std::optional<std::string_view> payload) {
  // The type is tested first, so the payload is looked at only for work events. A missing payload
  // is passed on as it is, and the payload test decides what that means.
  return is_work_event(event_type) && !is_unreadable_payload(payload);
}

}  // namespace tarrow
