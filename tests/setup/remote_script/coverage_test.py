# Every event type the capture listener knows, against the producer's action
# in the stand-in of Live that makes the script send it. A type that no action
# produces must be listed in the script's README with the reason Live's API
# cannot give it; a type listed there must not be sent.

import json
import unittest

from script_harness import L, Session, catalogue, not_sent


def param(h):
    return h.keys().devices[0].parameters[1]


def drum_rack(h):
    rack = L.RackDevice("Drum Rack", "drum")
    h.song.tracks[1].insert_device(rack)
    h.settle()
    return rack


def kick(h):
    rack = drum_rack(h)
    chain = rack.add_pad(36, "Kick", [L.SimplerDevice("Simpler", "/samples/Kick.wav")])
    h.settle()
    return rack, chain


def audio_clip(h):
    slot = h.song.tracks[1].clip_slots[0]
    slot.put(L.Clip("Break", midi=False, file_path="/samples/Break.wav"))
    h.settle()
    return slot.clip


def arrangement_clip(h):
    clip = h.keys().create_arrangement_clip(0.0, 4.0, name="Verse", notes=[L.MidiNote(60, 0.0, 1.0)])
    h.settle()
    return clip


def reconnect(h):
    h.link.connection_serial += 1


def save_as(h):
    h.song.file_path = h.song._path = "/music/Night Drive v2.als"
    h.tick(1.1)


def with_variation(h):
    rack = drum_rack(h)
    rack.store_variation()
    return rack


def settled(thing, h):
    h.settle()
    return thing


def recall(h):
    rack = with_variation(h)
    rack.parameters[1].move(30.0)
    rack.parameters[2].move(40.0)
    h.settle()
    rack.recall_variation(0)


def group(h):
    return h.song.group_tracks(h.song.tracks[:2], "Band")


def ungroup(h):
    band = group(h)
    h.settle()
    h.song.ungroup(band)


def freeze(h):
    h.keys().freeze()


def thaw(h):
    freeze(h)
    h.settle()
    h.keys().unfreeze()


def flatten(h):
    freeze(h)
    h.settle()
    h.keys().flatten()


def record(h):
    h.keys().set("arm", True)
    h.settle()
    return h.song.record(True)


def record_and_stop(h):
    record(h)
    h.settle()
    h.song.advance(4.0)
    h.song.record(False)


def record_audio(h):
    h.song.tracks[1].set("arm", True)
    h.settle()
    h.song.record(True)
    h.settle()
    h.song.advance(4.0)
    h.song.record(False)


def two_clips(h):
    first = arrangement_clip(h)
    second = h.keys().create_arrangement_clip(8.0, 4.0, name="Chorus")
    h.settle()
    h.keys().consolidate([first, second], "Verse Long")


def locator(h):
    return h.song.set_or_delete_cue("Drop")


def section(h):
    h.song.set_or_delete_cue("Intro")
    h.song.current_song_time = 16.0
    h.song.set_or_delete_cue("Drop")
    h.song.current_song_time = 0.0
    h.settle()
    h.song.play()
    h.tick(0.1)
    h.song.advance(20.0)


def launch_scene(h):
    h.song.tracks[1].clip_slots[0].put(L.Clip("Beat", notes=[L.MidiNote(36, 0.0, 0.5)]))
    h.settle()
    h.song.fire_scene(0)


def comp(h):
    h.keys().create_take_lane()
    h.settle()
    h.keys().create_arrangement_clip(0.0, 4.0, name="Take 1")


def preset(h):
    synth = L.Device("Wavetable", "InstrumentVector", 1, [L.DeviceParameter("P%d" % i, 0.1) for i in range(10)])
    h.keys().insert_device(synth)
    h.settle()
    synth.load_preset("Glass", [0.6] * 10)


def macro(h):
    rack, chain = kick(h)
    rack.map_macro(0, chain.devices[0].parameters[1])


def macro_turned(h):
    rack, chain = kick(h)
    rack.map_macro(0, chain.devices[0].parameters[1])
    h.settle()
    rack.turn_macro(0, 100.0)


def capture(h):
    h.song.can_capture_midi = True
    h.song.fire("can_capture_midi")
    h.settle()
    h.song.capture_midi(0, [L.MidiNote(64, 0.0, 1.0)])


def file_gone(h):
    h.link.file_changes.append(("/music/Night Drive.als", False))


def automation_edit(h):
    p = param(h)
    p.automate(1)
    h.settle()
    p.play_automation(0.9)


def automation_off(h):
    p = param(h)
    p.automate(1)
    h.settle()
    p.automate(0)


def playhead(h):
    h.song.current_song_time = 12.0


def delete_scene(h):
    h.song.delete_scene(3)


def rename_scene(h):
    h.song.scenes[0].set("name", "Intro")
    h.settle()
    h.song.scenes[0].set("name", "Verse")


def rename_cue(h):
    cue = locator(h)
    h.settle()
    cue.set("name", "Big Drop")


def move_cue(h):
    cue = locator(h)
    h.settle()
    cue.set("time", 8.0)


def delete_cue(h):
    locator(h)
    h.settle()
    h.song.set_or_delete_cue()


def stop_clip(h):
    h.keys().launch(0)
    h.settle()
    h.keys().stop_clips()


def unflag(prop):
    def act(h):
        h.keys().set(prop, True)
        h.settle()
        h.keys().set(prop, False)
    return act


def select_group(h):
    band = group(h)
    h.settle()
    h.song.view.set("selected_track", band)


# (event type, how the producer makes it, the Live version, if not 12.0.5)
ACTIONS = [
    ("bridge_started", reconnect),
    ("bridge_stopped", lambda h: h.surface.disconnect()),
    ("heartbeat", lambda h: h.tick(1.1)),
    ("live_set_snapshot", reconnect),
    ("creative_decision", lambda h: h.surface.receive_midi((0x9F, 0, 100))),
    ("session_snapshot_started", lambda h: h.surface.receive_midi((0x9F, 1, 100))),
    ("session_snapshot", lambda h: h.surface.receive_midi((0x9F, 1, 100))),
    ("session_snapshot_completed", lambda h: h.surface.receive_midi((0x9F, 1, 100))),
    ("project_context", reconnect),
    ("project_saved", save_as),
    ("project_file_changed", file_gone),
    ("transport_play", lambda h: h.song.play()),
    ("transport_stop", lambda h: (h.song.play(), h.settle(), h.song.stop())),
    ("transport_snapshot", reconnect),
    ("transport_changed", lambda h: h.song.set("punch_in", True)),
    ("playback_state_changed", lambda h: h.song.set("is_counting_in", True)),
    ("beat_time_changed", playhead),
    ("metronome_toggled", lambda h: h.song.set("metronome", True)),
    ("loop_toggled", lambda h: h.song.set("loop", True)),
    ("tempo_changed", lambda h: h.song.set("tempo", 128.0)),
    ("signature_changed", lambda h: h.song.set("signature_numerator", 3)),
    ("scale_changed", lambda h: h.song.set("root_note", 7)),
    ("swing_changed", lambda h: h.song.set("swing_amount", 0.4)),
    ("groove_changed", lambda h: h.song.set("groove_amount", 0.2)),
    ("track_created", lambda h: h.song.create_track("midi")),
    ("track_deleted", lambda h: h.song.delete_track(h.song.tracks[1])),
    ("track_list_changed", lambda h: h.song.move_track(h.song.tracks[1], 0)),
    ("track_name_changed", lambda h: h.keys().set("name", "Pads")),
    ("track_duplicated", lambda h: h.song.duplicate_track(0)),
    ("track_muted", lambda h: h.keys().set("mute", True)),
    ("track_unmuted", unflag("mute")),
    ("track_soloed", lambda h: h.keys().set("solo", True)),
    ("track_unsoloed", unflag("solo")),
    ("track_armed", lambda h: h.keys().set("arm", True)),
    ("track_unarmed", unflag("arm")),
    ("track_frozen", freeze),
    ("track_unfrozen", thaw),
    ("track_flattened", flatten),
    ("tracks_grouped", group),
    ("track_ungrouped", ungroup),
    ("return_track_added", lambda h: h.song.create_return_track()),
    ("track_routing_changed", lambda h: h.keys().route("output", "A-Reverb")),
    ("track_selected", lambda h: h.song.view.set("selected_track", h.song.tracks[1])),
    ("selected_track_focus_snapshot", lambda h: h.song.view.set("selected_track", h.song.tracks[1])),
    ("focus_changed", lambda h: L.APPLICATION[0].view.set("focused_document_view", "Arranger")),
    ("track_color_changed", lambda h: h.keys().set("color", 99)),
    ("group_focused", select_group),
    ("volume_changed", lambda h: h.keys().mixer_device.volume.move(0.4)),
    ("pan_changed", lambda h: h.keys().mixer_device.panning.move(0.4)),
    ("send_changed", lambda h: h.keys().mixer_device.sends[0].move(0.4)),
    ("crossfade_assignment_changed", lambda h: h.keys().mixer_device.set("crossfade_assign", 2)),
    ("crossfader_changed", lambda h: h.song.master_track.mixer_device.crossfader.move(0.3)),
    ("device_added", lambda h: h.keys().insert_device(L.Device("Utility", "StereoGain"))),
    ("device_removed", lambda h: h.keys().delete_device(1)),
    ("device_chain_changed", lambda h: h.keys().move_device(h.keys().devices[1], 0)),
    ("device_selected", lambda h: h.song.set("appointed_device", h.keys().devices[1])),
    ("device_toggled", lambda h: h.keys().devices[1].switch(False)),
    ("parameter_changed", lambda h: param(h).move(0.9)),
    ("device_parameter_changed", macro_turned),
    ("device_event", lambda h: h.keys().devices[1].set("name", "Big Room")),
    ("macro_mapped", macro),
    ("rack_variation_stored", with_variation),
    ("rack_variation_recalled", recall),
    ("rack_variation_deleted", lambda h: settled(with_variation(h), h).delete_variation(0)),
    ("clip_created", lambda h: h.keys().clip_slots[1].put(L.Clip("Fill", notes=[L.MidiNote(62, 0.0, 0.5)]))),
    ("clip_deleted", lambda h: h.keys().clip_slots[0].delete_clip()),
    ("sample_added", kick),
    ("audio_clip_added", audio_clip),
    ("midi_clip_created", lambda h: h.keys().clip_slots[1].create_clip(4.0, "Empty")),
    ("clip_launched", lambda h: h.keys().launch(0)),
    ("clip_stopped", stop_clip),
    ("clip_renamed", lambda h: h.keys().clip_slots[0].clip.set("name", "Verse Chords")),
    ("clip_duplicated", lambda h: h.keys().clip_slots[1].put(L.Clip("Chords", notes=[
        L.MidiNote(60, 0.0, 1.0), L.MidiNote(64, 1.0, 1.0)]))),
    ("warp_mode_changed", lambda h: audio_clip(h).set("warp_mode", 6)),
    ("warp_markers_changed", lambda h: audio_clip(h).warp([(0.0, 0.0), (1.0, 0.6)])),
    ("clip_gain_changed", lambda h: audio_clip(h).set_gain(0.7, "4.0 dB")),
    ("clip_pitch_changed", lambda h: audio_clip(h).set("pitch_fine", 12.0)),
    ("clip_loop_changed", lambda h: h.keys().clip_slots[0].clip.set_loop(0.0, 2.0)),
    ("clip_markers_changed", lambda h: h.keys().clip_slots[0].clip.set_marker(end=3.0)),
    ("audio_clip_changed", lambda h: audio_clip(h).set("ram_mode", True)),
    ("clip_event", lambda h: h.keys().clip_slots[0].clip.set("muted", True)),
    ("clip_notes_changed", lambda h: h.keys().clip_slots[0].clip.add_new_notes([L.MidiNote(67, 2.0, 0.5)])),
    ("clip_moved", lambda h: arrangement_clip(h).move_to(8.0)),
    ("clip_resized", lambda h: arrangement_clip(h).resize(2.0)),
    ("clip_consolidated", two_clips),
    ("cue_point_added", locator),
    ("cue_point_renamed", rename_cue),
    ("cue_point_moved", move_cue),
    ("cue_point_deleted", delete_cue),
    ("locator_added", locator),
    ("arrangement_section_changed", section),
    ("automation_created", lambda h: param(h).automate(1)),
    ("automation_edited", automation_edit),
    ("automation_deleted", automation_off),
    ("scene_created", lambda h: h.song.create_scene(-1, "Outro")),
    ("scene_renamed", rename_scene),
    ("scene_deleted", delete_scene),
    ("scene_launched", launch_scene),
    ("scene_changed", lambda h: h.song.view.set("selected_scene", h.song.scenes[2])),
    ("recording_started", record),
    ("recording_stopped", record_and_stop),
    ("recording_state_changed", lambda h: h.song.set("arrangement_overdub", True)),
    ("clip_recording_started", record),
    ("clip_recording_stopped", record_and_stop),
    ("audio_clip_recorded", record_audio),
    ("midi_clip_recorded", capture),
    ("take_comped", comp, (12, 2, 0)),
    ("device_preset_changed", preset),
]


TRACK = ("track_name", "track_id")
PARAMETER = TRACK + ("device_name", "device_id", "parameter_name", "parameter_value", "previous_parameter_value",
                     "parameter_value_percent", "previous_parameter_value_percent", "parameter_display_value",
                     "previous_parameter_display_value", "parameter_is_quantized",
                     "payload.observed_arrangement_position", "payload.observed_arrangement_beats")
CLIP = TRACK + ("clip_name", "payload.clip_id", "payload.clip_name")
ARRANGED = CLIP + ("payload.arrangement_start_beats", "payload.arrangement_end_beats")
MOVED = ARRANGED + ("payload.previous_arrangement_start_beats", "payload.previous_arrangement_end_beats")
SNAPSHOT = ("project_path", "payload.project_name", "payload.tracks", "payload.return_tracks",
            "payload.master_track", "payload.tempo", "payload.tempo_automated", "payload.signature_numerator",
            "payload.signature_denominator", "payload.root_note", "payload.scale_name", "payload.scale_intervals",
            "payload.scale_mode")
NOTES = CLIP + ("payload.change_kind", "payload.note_count", "payload.previous_note_count",
                "payload.distinct_pitches", "payload.pitch_min", "payload.pitch_max", "payload.previous_pitch_min",
                "payload.previous_pitch_max", "payload.pitch_range", "payload.previous_pitch_range",
                "payload.velocity_mean", "payload.length_beats", "payload.midi_notes", "payload.previous_midi_notes",
                "payload.midi_notes_truncated", "payload.previous_midi_notes_truncated",
                "payload.note_snapshot_version", "payload.summary", "payload.observed_arrangement_position",
                "payload.observed_arrangement_beats")

# What the program reads of each event (beyond what every line carries): a
# plain name is a field of the event, at the top or in the payload; one
# after "payload." only counts in the payload; "a|b" takes either.
READS = {
    "bridge_started": ("project_path", "payload.script_version", "payload.set_path_available",
                       "payload.ableton_just_opened"),
    "heartbeat": ("project_path", "payload.bridge_version"),
    "live_set_snapshot": SNAPSHOT,
    "session_snapshot": SNAPSHOT,
    "project_context": ("project_name", "project_path"),
    "project_saved": ("project_path", "payload.project_path", "payload.set_name"),
    "project_file_changed": ("project_path", "file_path"),
    "transport_play": ("playing", "bpm"),
    "transport_stop": ("playing", "bpm"),
    "transport_snapshot": ("playing", "bpm", "observed_arrangement_beats", "observed_arrangement_position"),
    "transport_changed": ("playing", "bpm"),
    "playback_state_changed": ("playing", "bpm"),
    "beat_time_changed": ("observed_arrangement_beats", "observed_arrangement_position"),
    "tempo_changed": ("bpm", "payload.bpm", "payload.previous_bpm"),
    "signature_changed": ("payload.signature_numerator", "payload.signature_denominator"),
    "scale_changed": ("payload.root_note", "payload.scale_name", "payload.scale_intervals",
                      "payload.root_note_name", "payload.previous_root_note_name", "payload.previous_root_note"),
    "swing_changed": ("payload.swing_amount",),
    "groove_changed": ("payload.groove_amount", "payload.previous_groove_amount"),
    "track_created": TRACK + ("track_type",),
    "track_deleted": TRACK,
    "track_name_changed": TRACK + ("payload.previous_track_name",),
    "track_duplicated": TRACK,
    "track_muted": TRACK, "track_unmuted": TRACK, "track_soloed": TRACK, "track_unsoloed": TRACK,
    "track_armed": TRACK, "track_unarmed": TRACK,
    "track_frozen": TRACK, "track_unfrozen": TRACK, "track_flattened": TRACK,
    "tracks_grouped": TRACK + ("payload.group_track_name",),
    "track_ungrouped": TRACK,
    "return_track_added": TRACK,
    "track_routing_changed": TRACK + ("payload.output_routing_channel|payload.output_routing_type",
                                      "payload.previous_output_routing_channel|payload.previous_output_routing_type"),
    "track_selected": TRACK,
    "selected_track_focus_snapshot": ("payload.available", "payload.id", "payload.name", "payload.devices",
                                      "payload.clips", "payload.has_midi_input"),
    "focus_changed": ("payload.track_name",),
    "track_color_changed": TRACK,
    "group_focused": TRACK,
    "volume_changed": PARAMETER,
    "pan_changed": PARAMETER,
    "send_changed": PARAMETER,
    "crossfade_assignment_changed": TRACK + ("payload.crossfade_assign",),
    "crossfader_changed": PARAMETER,
    "device_added": TRACK + ("device_name", "device_id", "device_chain"),
    "device_removed": TRACK + ("device_name",),
    "device_chain_changed": TRACK + ("device_chain",),
    "device_selected": TRACK + ("device_name",),
    "device_toggled": TRACK + ("device_name", "payload.is_active"),
    "parameter_changed": PARAMETER,
    "device_parameter_changed": PARAMETER,
    "macro_mapped": TRACK + ("device_name", "payload.macro_name", "payload.mapped_parameter_name"),
    "rack_variation_stored": TRACK + ("device_name", "payload.variation_count"),
    "rack_variation_deleted": TRACK + ("device_name",),
    "clip_created": CLIP + ("payload.observed_arrangement_position", "payload.observed_arrangement_beats"),
    "clip_deleted": CLIP,
    "sample_added": TRACK + ("sample_name", "file_path"),
    "audio_clip_added": CLIP + ("sample_name", "file_path"),
    "midi_clip_created": CLIP,
    "clip_launched": CLIP,
    "clip_stopped": TRACK,
    "clip_renamed": CLIP + ("payload.previous_clip_name",),
    "clip_duplicated": CLIP,
    "warp_mode_changed": CLIP + ("payload.warp_mode_name",),
    "warp_markers_changed": CLIP + ("payload.warp_markers",),
    "clip_gain_changed": CLIP + ("payload.gain_display_string", "payload.previous_gain_display_string"),
    "clip_pitch_changed": CLIP + ("payload.pitch_coarse", "payload.pitch_fine"),
    "clip_loop_changed": CLIP,
    "clip_markers_changed": CLIP,
    "audio_clip_changed": CLIP,
    "clip_event": CLIP,
    "clip_notes_changed": NOTES,
    "clip_moved": MOVED,
    "clip_resized": MOVED,
    "clip_consolidated": ARRANGED,
    "cue_point_added": ("payload.cue_name", "payload.cue_time"),
    "cue_point_renamed": ("payload.cue_name", "payload.previous_cue_name"),
    "cue_point_moved": ("payload.cue_name", "payload.cue_time", "payload.previous_cue_time"),
    "cue_point_deleted": ("payload.cue_name", "payload.cue_time"),
    "arrangement_section_changed": ("observed_arrangement_beats", "observed_arrangement_position"),
    "automation_created": PARAMETER,
    "automation_edited": PARAMETER,
    "automation_deleted": TRACK + ("device_name", "parameter_name"),
    "scene_created": ("payload.scene_name", "payload.scene_index"),
    "scene_renamed": ("payload.scene_name", "payload.previous_scene_name"),
    "scene_deleted": ("payload.scene_index",),
    "scene_launched": ("payload.scene_name|payload.scene_index",),
    "recording_started": TRACK,
    "recording_stopped": TRACK,
    "clip_recording_started": CLIP,
    "clip_recording_stopped": CLIP,
    "audio_clip_recorded": ARRANGED + ("sample_name", "file_path"),
    "midi_clip_recorded": TRACK + ("payload.clip_id",),
    "take_comped": TRACK + ("payload.arrangement_start_beats", "payload.arrangement_end_beats"),
    "device_preset_changed": TRACK + ("device_name", "device_id", "payload.preset_name", "payload.detection",
                                      "payload.parameters_changed", "payload.changed_parameters"),
}


def present(message, key):
    """Whether a line carries a field the program reads, with a usable value."""
    for choice in key.split("|"):
        if choice.startswith("payload."):
            places, name = [message["payload"]], choice[len("payload."):]
        else:
            places, name = [message, message["payload"]], choice
        for place in places:
            value = place.get(name)
            if value is not None and value != "":
                return True
    return False


def missing(messages, keys):
    """What the best of the lines lacks of what the program reads."""
    lacks = [[k for k in keys if not present(m, k)] for m in messages]
    return min(lacks, key=len) if lacks else list(keys)


def unfit(message):
    """What about one line the listener or the history would refuse or misread."""
    problems = []
    for key in ("protocol", "source", "event_type"):
        if not isinstance(message.get(key), str):
            problems.append(key)
    if message.get("source") != "control_surface":
        problems.append("source")
    if not isinstance(message.get("timestamp_ms"), int) or message["timestamp_ms"] <= 0:
        problems.append("timestamp_ms")
    for key in ("title", "description"):
        if key in message and not isinstance(message[key], str):
            problems.append(key)
    if not isinstance(message.get("payload"), dict):
        problems.append("payload")
    if "object at 0x" in json.dumps(message):
        problems.append("a Live object written out")
    return problems


class EveryCatalogueEvent(unittest.TestCase):
    def test_each_is_produced_by_an_action_or_said_to_be_impossible(self):
        known = catalogue()
        self.assertEqual(len(known), 111)
        impossible = not_sent()
        actions = {}
        for entry in ACTIONS:
            self.assertNotIn(entry[0], actions, "listed twice")
            actions[entry[0]] = entry
        self.assertEqual(sorted(set(actions) - set(known)), [], "actions for types the listener does not know")
        problems = []
        for event_type in known:
            if event_type in impossible:
                if event_type in actions:
                    problems.append("%s is produced but listed as impossible" % event_type)
                elif len(impossible[event_type]) < 20:
                    problems.append("%s is listed without a reason" % event_type)
                continue
            if event_type not in actions:
                problems.append("%s is neither produced nor listed in the README" % event_type)
                continue
            entry = actions[event_type]
            h = Session(version=entry[2] if len(entry) > 2 else (12, 0, 5))
            try:
                entry[1](h)
                h.settle()
            except Exception as error:  # the action itself is broken
                problems.append("%s: %r" % (event_type, error))
                continue
            sent = [m["event_type"] for m in h.link.lines]
            if event_type not in sent:
                problems.append("%s was not sent (sent: %s)" % (event_type, ", ".join(sorted(set(sent)))))
            else:
                mine = [m for m in h.link.lines if m["event_type"] == event_type]
                lacking = missing(mine, READS.get(event_type, ()))
                if lacking:
                    problems.append("%s lacks %s" % (event_type, ", ".join(lacking)))
            for message in h.link.lines:
                wrong = unfit(message)
                if message.get("project_path") != h.song._path and h.song._path:
                    wrong.append("project_path")
                if wrong:
                    problems.append("%s: %s" % (message.get("event_type"), ", ".join(wrong)))
                    break
            if L.LISTENER_ERRORS:
                problems.append("%s: listeners raised %r" % (event_type, L.LISTENER_ERRORS))
                del L.LISTENER_ERRORS[:]
        self.assertEqual(problems, [])

    def test_what_is_said_impossible_is_never_sent(self):
        impossible = set(not_sent())
        self.assertTrue(impossible)
        for entry in ACTIONS:
            h = Session(version=entry[2] if len(entry) > 2 else (12, 0, 5), connect=False)
            h.tick()
            entry[1](h)
            h.settle(1.5)
            sent = set(m["event_type"] for m in h.link.lines)
            self.assertEqual(sent & impossible, set(), entry[0])


if __name__ == "__main__":
    unittest.main()
