# The event types the capture listener knows, by the class it gives them:
# what the script keeps longest when it has to hold lines back while Tarrow
# Studio is away (Coalescible ones go first, Critical ones last).

from __future__ import absolute_import

CRITICAL_CLASS = 0
IMPORTANT_CLASS = 1
COALESCIBLE_CLASS = 2

CRITICAL = (
    "bridge_started", "bridge_stopped", "track_created", "track_deleted", "track_list_changed",
    "track_name_changed", "track_duplicated", "track_muted", "track_unmuted", "track_soloed",
    "track_unsoloed", "track_armed", "track_unarmed", "track_frozen", "track_flattened", "tracks_grouped",
    "track_ungrouped", "return_track_added", "device_added", "device_removed", "device_chain_changed",
    "automation_created", "clip_created", "clip_deleted", "sample_added", "audio_clip_added",
    "midi_clip_created", "audio_clip_recorded", "midi_clip_recorded", "clip_notes_changed",
    "clip_recording_started", "clip_recording_stopped", "scene_created", "recording_started",
    "recording_stopped", "session_snapshot", "creative_decision",
)
IMPORTANT = (
    "device_loaded", "transport_play", "transport_stop", "tempo_changed", "signature_changed",
    "scale_changed", "swing_changed", "groove_changed", "recording_state_changed", "track_unfrozen",
    "track_routing_changed", "device_selected", "device_toggled", "device_preset_changed", "macro_mapped",
    "rack_variation_stored", "rack_variation_recalled", "rack_variation_deleted", "parameter_changed",
    "device_parameter_changed", "automation_edited", "clip_launched", "clip_renamed", "clip_duplicated",
    "warp_mode_changed", "warp_markers_changed", "clip_gain_changed", "clip_pitch_changed",
    "clip_loop_changed", "clip_markers_changed", "audio_clip_changed", "clip_consolidated", "scene_launched",
    "scene_renamed", "scene_deleted", "volume_changed", "pan_changed", "send_changed",
    "crossfade_assignment_changed", "take_comped", "live_set_snapshot", "session_snapshot_started",
    "session_snapshot_completed", "project_context", "project_saved", "project_file_changed",
    "cue_point_added", "cue_point_renamed", "cue_point_moved", "cue_point_deleted", "locator_added",
)
COALESCIBLE = (
    "heartbeat", "transport_snapshot", "transport_changed", "playback_state_changed", "beat_time_changed",
    "metronome_toggled", "loop_toggled", "track_selected", "selected_track_focus_snapshot", "focus_changed",
    "track_color_changed", "group_focused", "device_event", "automation_deleted", "clip_stopped",
    "clip_moved", "clip_resized", "clip_event", "scene_changed", "follow_action_fired", "crossfader_changed",
    "arrangement_section_changed", "raw_max_message",
)

_CLASSES = {}
for _name in CRITICAL:
    _CLASSES[_name] = CRITICAL_CLASS
for _name in IMPORTANT:
    _CLASSES[_name] = IMPORTANT_CLASS
for _name in COALESCIBLE:
    _CLASSES[_name] = COALESCIBLE_CLASS


def event_class(event_type):
    """The listener's class of a type; a type it does not know counts as Coalescible."""
    return _CLASSES.get(event_type, COALESCIBLE_CLASS)
