# The control surface against the stand-in of Live's objects, with a link
# that keeps every line and a clock the test moves: what a producer does in
# Live arrives as the event the capture listener knows, with the fields the
# program reads.

import unittest

from script_harness import L, S, Session, Tarrow


class Announcing(unittest.TestCase):
    def test_each_connection_starts_with_the_bridge_a_heartbeat_and_the_whole_set(self):
        h = Session(connect=False)
        self.assertTrue(h.link.started)
        h.tick()
        messages = h.take()
        types = [m["event_type"] for m in messages]
        self.assertEqual(types[:3], ["bridge_started", "heartbeat", "project_context"])
        self.assertEqual(types[-1], "live_set_snapshot")
        started = messages[0]
        for message in messages:
            self.assertEqual(message["protocol"], "tarrow.protocol.v1")
            self.assertEqual(message["source"], "control_surface")
            self.assertEqual(message["project_path"], "/music/Night Drive.als")
            self.assertEqual(message["project_name"], "Night Drive")
        body = started["payload"]
        self.assertEqual((body["script_version"], body["bridge_version"]), (Tarrow.SCRIPT_VERSION,) * 2)
        self.assertEqual((body["live_version"], body["ableton_just_opened"], body["set_path_available"],
                          body["reconnect"]), ("12.0.5", True, True, False))
        self.assertEqual(started["timestamp_ms"], 1700000000500)

        snapshot = messages[-1]["payload"]
        self.assertEqual([t["name"] for t in snapshot["tracks"]], ["Keys", "Drums"])
        self.assertEqual([t["name"] for t in snapshot["return_tracks"]], ["A-Reverb"])
        self.assertEqual(snapshot["master_track"]["name"], "Main")
        keys = snapshot["tracks"][0]
        self.assertEqual((keys["index"], keys["has_midi_input"], keys["type"]), (0, True, "midi"))
        self.assertEqual([(d["name"], d["role"]) for d in keys["devices"]],
                         [("Operator", "instrument"), ("Reverb", "audio_effect")])
        wave = keys["devices"][0]["parameters"][3]
        self.assertEqual((wave["name"], wave["display_value"], wave["value_items"]), ("Wave", "Sine", ["Sine", "Saw",
                                                                                                       "Square"]))
        self.assertEqual(keys["clip_slots"][0]["is_midi_clip"], True)
        self.assertEqual(keys["mixer"]["volume"]["value"], 0.85)
        self.assertEqual((snapshot["tempo"], snapshot["root_note"], snapshot["scale_name"], snapshot["scale_mode"]),
                         (120.0, 0, "Major", False))
        self.assertEqual(snapshot["scale_intervals"], [0, 2, 4, 5, 7, 9, 11])
        self.assertIs(snapshot["tempo_automated"], False)

        # Heartbeats follow every second.
        h.tick(0.5)
        self.assertEqual(h.types(), [])
        h.tick(0.6)
        self.assertEqual(h.types(), ["heartbeat"])

    def test_a_reconnect_says_so_and_keeps_the_moment_the_set_was_loaded(self):
        h = Session()
        h.tick(600.0)
        h.link.connection_serial += 1
        h.tick(0.1)
        started = h.take("bridge_started")[0]
        self.assertIs(started["payload"]["reconnect"], True)
        self.assertIs(started["payload"]["ableton_just_opened"], False)
        # Its time is the set load's, so the edits after it are no set load.
        self.assertEqual(started["timestamp_ms"], 1700000000500)
        self.assertEqual(started["payload"]["connected_at_ms"], 1700000600600)

    def test_a_live_that_cannot_name_its_set_says_so_on_every_start_and_heartbeat(self):
        h = Session(version=(11, 2, 5), connect=False)
        h.tick()
        messages = h.take()
        self.assertTrue(all("project_path" not in m for m in messages))
        started = [m for m in messages if m["event_type"] == "bridge_started"][0]
        heartbeat = [m for m in messages if m["event_type"] == "heartbeat"][0]
        self.assertIs(started["payload"]["set_path_available"], False)
        self.assertIs(heartbeat["payload"]["set_path_available"], False)
        self.assertNotIn("project_context", [m["event_type"] for m in messages])

    def test_a_set_too_large_for_one_line_leaves_out_parameters(self):
        h = Session()
        limit, S.SNAPSHOT_LIMIT_BYTES = S.SNAPSHOT_LIMIT_BYTES, 2000
        try:
            h.link.connection_serial += 1
            h.tick()
            snapshot = h.take("live_set_snapshot")[0]["payload"]
        finally:
            S.SNAPSHOT_LIMIT_BYTES = limit
        self.assertIs(snapshot["parameters_omitted"], True)
        self.assertNotIn("parameters", snapshot["tracks"][0]["devices"][0])
        self.assertEqual(snapshot["tracks"][0]["devices"][0]["host_parameter_count"], 4)

    def test_a_large_set_is_described_over_several_ticks(self):
        h = Session(song=lambda: L.a_large_set(file_path="/music/Big.als"), connect=False)
        budget, S.TICK_BUDGET_SECONDS = S.TICK_BUDGET_SECONDS, 0.0
        try:
            h.tick()
            self.assertNotIn("live_set_snapshot", h.types())
            ticks = 0
            while True:
                ticks += 1
                h.tick(0.01)
                found = h.take("live_set_snapshot")
                if found:
                    break
        finally:
            S.TICK_BUDGET_SECONDS = budget
        self.assertGreater(ticks, 10)
        self.assertEqual(len(found[0]["payload"]["tracks"]), 39)

    def test_the_set_described_in_steps_is_the_set_described_at_once(self):
        import json
        kit = L.RackDevice("Kit", "drum")
        kit.add_pad(36, "Kick", [L.SimplerDevice("Simpler", "/samples/Kick.wav")])
        song = L.a_large_set(file_path="/music/Big.als")
        song.tracks[0].insert_device(kit)
        for with_parameters in (True, False):
            steps = list(S.D.snapshot_steps(song, "/music/Big.als", with_parameters))
            self.assertEqual(json.loads(steps[-1]), S.D.set_snapshot(song, "/music/Big.als", with_parameters))
            self.assertTrue(all(step is None for step in steps[:-1]))

    def test_no_tick_reads_or_encodes_more_than_a_bounded_part_of_a_large_set(self):
        # The work of one tick, counted: what it read of Live and how much
        # JSON it wrote, on a set whose description is far larger than that.
        for limit in (S.SNAPSHOT_LIMIT_BYTES, 200000):
            h = Session(song=lambda: L.a_large_set(file_path="/music/Big.als"), connect=False)
            work = {"reads": 0, "encoded": 0}
            attr, dumps = S.D.attr, S.D.json.dumps

            def counted_attr(obj, name, default=None):
                work["reads"] += 1
                return attr(obj, name, default)

            def counted_dumps(value, *args, **kwargs):
                text = dumps(value, *args, **kwargs)
                work["encoded"] += len(text)
                return text

            budget, S.TICK_BUDGET_SECONDS = S.TICK_BUDGET_SECONDS, 0.0
            size, S.SNAPSHOT_LIMIT_BYTES = S.SNAPSHOT_LIMIT_BYTES, limit
            S.D.attr, S.D.json.dumps = counted_attr, counted_dumps
            most = {"reads": 0, "encoded": 0}
            try:
                h.tick()  # the bridge, a heartbeat and where each track stands
                found = h.take("live_set_snapshot")
                while not found:
                    work["reads"] = work["encoded"] = 0
                    h.tick(0.01)
                    for key in most:
                        most[key] = max(most[key], work[key])
                    found = h.take("live_set_snapshot")
            finally:
                S.D.attr, S.D.json.dumps = attr, dumps
                S.TICK_BUDGET_SECONDS, S.SNAPSHOT_LIMIT_BYTES = budget, size
            snapshot = found[0]["payload"]
            self.assertEqual(len(snapshot["tracks"]), 39)
            self.assertEqual("parameters_omitted" in snapshot, limit < S.SNAPSHOT_LIMIT_BYTES)
            # A short step of a line many times as long.
            self.assertGreater(len(S.encode(found[0])), 90000)
            self.assertLess(most["reads"], 600, limit)
            self.assertLess(most["encoded"], 8000, limit)


class Parameters(unittest.TestCase):
    def setUp(self):
        self.h = Session()

    def test_a_knob_turn_is_one_change_from_where_it_started_to_where_it_stopped(self):
        h = self.h
        cutoff = h.keys().devices[0].parameters[1]
        for value in (0.55, 0.6, 0.75):
            cutoff.move(value)
            h.tick(0.1)
        self.assertEqual(h.take("parameter_changed"), [])
        h.settle()
        (change,) = h.take("parameter_changed")
        self.assertEqual((change["track_name"], change["track_type"], change["device_name"], change["parameter_name"]),
                         ("Keys", "midi", "Operator", "Filter Freq"))
        self.assertEqual((change["previous_parameter_value"], change["parameter_value"]), (0.5, 0.75))
        self.assertEqual((change["previous_parameter_value_percent"], change["parameter_value_percent"]), (50.0, 75.0))
        self.assertEqual((change["previous_parameter_display_value"], change["parameter_display_value"]),
                         ("0.5 Hz", "0.8 Hz"))
        self.assertIs(change["parameter_is_quantized"], False)
        self.assertEqual(change["device_chain"], "Operator > Reverb")
        self.assertEqual(change["device_id"], str(h.keys().devices[0]._live_ptr))
        self.assertEqual(change["payload"]["track_id"], change["track_id"])
        self.assertEqual(change["payload"]["parameter_id"], str(cutoff._live_ptr))
        self.assertEqual(change["timestamp_ms"], 1700000000700)  # when the knob stopped

        cutoff.move(0.9)
        cutoff.move(0.75)
        h.settle()
        self.assertEqual(h.take("parameter_changed"), [], "turned back to where it started: nothing happened")

    def test_automation_plays_back_silently_and_is_told_when_written_edited_or_removed(self):
        h = self.h
        volume = h.keys().devices[0].parameters[2]
        volume.automate(1)
        h.settle()
        (created,) = h.take("automation_created")
        self.assertEqual((created["device_name"], created["parameter_name"]), ("Operator", "Volume"))
        h.song.play()
        volume.play_automation(0.2)
        h.settle()
        self.assertEqual(h.take("parameter_changed", "automation_edited"), [])
        h.song.stop()
        volume.play_automation(0.3)  # a breakpoint under the playhead moved
        h.settle()
        (edited,) = h.take("automation_edited")
        self.assertEqual((edited["previous_parameter_value"], edited["parameter_value"]), (0.2, 0.3))
        volume.move(0.4)  # by hand: the automation is overridden
        h.settle()
        self.assertEqual(h.take("parameter_changed")[0]["parameter_value"], 0.4)
        volume.automate(0)
        h.settle()
        (deleted,) = h.take("automation_deleted")
        self.assertEqual(deleted["parameter_name"], "Volume")

    def test_the_mixer_of_every_track(self):
        h = self.h
        keys, master = h.keys(), h.song.master_track
        keys.mixer_device.volume.move(0.5)
        keys.mixer_device.panning.move(-0.5)
        keys.mixer_device.sends[0].move(0.3)
        h.song.return_tracks[0].mixer_device.volume.move(0.7)
        master.mixer_device.volume.move(0.9)
        master.mixer_device.crossfader.move(0.5)
        master.mixer_device.cue_volume.move(0.6)
        keys.mixer_device.set("crossfade_assign", 0)
        h.settle()
        got = [(m["event_type"], m["track_name"], m.get("device_name"), m.get("parameter_name"))
               for m in h.take("volume_changed", "pan_changed", "send_changed", "crossfader_changed",
                               "crossfade_assignment_changed")]
        self.assertEqual(sorted(got), sorted([
            ("volume_changed", "Keys", "Mixer", "Volume"), ("pan_changed", "Keys", "Mixer", "Pan"),
            ("send_changed", "Keys", "Mixer", "Send A"), ("volume_changed", "A-Reverb", "Mixer", "Volume"),
            ("volume_changed", "Main", "Mixer", "Volume"), ("crossfader_changed", "Main", "Mixer", "Crossfader"),
            ("volume_changed", "Main", "Mixer", "Cue Volume"), ("crossfade_assignment_changed", "Keys", None, None)]))
        keys.mixer_device.sends[0].move(0.1)
        h.settle()
        send = h.take("send_changed")[0]
        self.assertEqual((send["payload"]["return_track_name"], send["payload"]["live_parameter_name"]),
                         ("A-Reverb", "A-Send"))

    def test_a_device_switched_off_is_a_toggle(self):
        h = self.h
        h.keys().devices[1].switch(False)
        h.settle()
        (toggled,) = h.take("device_toggled")
        self.assertEqual((toggled["device_name"], toggled["payload"]["is_active"]), ("Reverb", False))
        self.assertEqual(h.take("parameter_changed"), [])


class Racks(unittest.TestCase):
    def setUp(self):
        def beat():
            return L.Song(tracks=[L.Track("1-Drums", devices=[L.RackDevice("Drum Rack", "drum")]), L.Track("2-Keys")],
                          file_path="/music/Beat.als")

        self.h = Session(song=beat)
        self.song = self.h.song
        self.rack = self.song.tracks[0].devices[0]

    def test_a_pad_built_in_a_drum_rack_and_its_filter_moved(self):
        h = self.h
        kick = self.rack.add_pad(36, "Kick", [L.SimplerDevice("Simpler", "/samples/Kick.wav")])
        h.settle()
        added = h.one("device_added")
        self.assertEqual((added["device_name"], added["track_name"]), ("Simpler", "1-Drums"))
        self.assertEqual(added["payload"]["device_path"], ["Drum Rack", "Kick", "Simpler"])
        self.assertEqual((added["payload"]["chain_name"], added["payload"]["drum_pad_note"]), ("Kick", 36))
        described = S.D.set_snapshot(self.song, "/music/Beat.als")["tracks"][0]["devices"][0]["chains"][0]
        self.assertEqual((described["name"], described["note"]), ("Kick", 36))
        sample = h.one("sample_added")
        self.assertEqual((sample["sample_name"], sample["file_path"]), ("Kick.wav", "/samples/Kick.wav"))
        h.take()

        kick.devices[0].parameters[1].move(0.3)
        kick.mixer_device.volume.move(0.5)
        h.settle()
        move = h.one("parameter_changed")
        self.assertEqual((move["device_name"], move["parameter_name"], move["previous_parameter_value"],
                          move["parameter_value"]), ("Simpler", "Filter Freq", 0.8, 0.3))
        self.assertEqual(move["payload"]["rack_name"], "Drum Rack")
        level = h.one("volume_changed")
        self.assertEqual((level["device_name"], level["parameter_name"]), ("Mixer", "Kick Volume"))
        h.take()

        kick.devices[0].load_sample("/samples/Kick 2.wav")
        h.settle()
        self.assertEqual(h.one("sample_added")["sample_name"], "Kick 2.wav")

    def test_devices_at_any_depth_come_and_go(self):
        h = self.h
        inner = L.RackDevice("Inner Rack", "audio_effect", [L.Chain("Wet", [L.Device("Saturator", "Saturator")])])
        chain = L.Chain("Layer", [inner])
        keys_rack = L.RackDevice("Keys Rack", "instrument", [])
        self.song.tracks[1].insert_device(keys_rack)
        h.settle()
        h.take()
        keys_rack.insert_chain(chain)
        h.settle()
        added = h.take("device_added")
        self.assertEqual([m["payload"]["device_path"] for m in added],
                         [["Keys Rack", "Layer", "Inner Rack"], ["Keys Rack", "Layer", "Inner Rack", "Wet", "Saturator"]])
        deep = inner.chains[0].devices[0]
        deep.parameters[0].move(0.0)
        h.settle()
        self.assertEqual(h.one("device_toggled")["device_name"], "Saturator")
        h.take()
        inner.chains[0].insert_device(L.Device("Utility", "StereoGain"), 0)
        h.settle()
        chained = h.one("device_chain_changed")
        self.assertEqual((chained["device_chain"], chained["payload"]["chain_path"]),
                         ("Utility > Saturator", ["Keys Rack", "Layer", "Inner Rack", "Wet"]))

    def test_a_macro_mapped_names_its_new_target_not_one_mapped_before(self):
        def mapped_set():
            rack = L.RackDevice("Keys Rack", "instrument", [L.Chain("Layer", [L.SimplerDevice()])])
            rack.map_macro(0, rack.chains[0].devices[0].parameters[1])  # in the set as it opens
            return L.Song(tracks=[L.Track("1-Keys", devices=[rack])], file_path="/music/Keys.als")

        h = Session(song=mapped_set)
        h.settle()
        h.take()
        rack = h.song.tracks[0].devices[0]
        target = rack.chains[0].devices[0].parameters[2]
        rack.map_macro(1, target)
        h.settle()
        mapped = h.one("macro_mapped")
        self.assertEqual((mapped["payload"]["macro_name"], mapped["payload"]["mapped_parameter_name"]),
                         ("Macro 2", target.name))

    def test_a_renamed_macro_is_reported_under_its_new_name(self):
        h = self.h
        self.rack.turn_macro(0, 10.0)
        h.settle()
        self.assertEqual(h.one("parameter_changed")["parameter_name"], "Macro 1")
        h.take()
        self.rack.parameters[1].rename("Punch")
        self.rack.turn_macro(0, 64.0)
        h.settle()
        self.assertEqual(h.one("parameter_changed")["parameter_name"], "Punch")

    def test_macros_variations_and_presets(self):
        h = self.h
        kick = self.rack.add_pad(36, "Kick", [L.SimplerDevice()])
        h.settle()
        h.take()
        cutoff = kick.devices[0].parameters[1]
        self.rack.map_macro(0, cutoff)
        h.settle()
        mapped = h.one("macro_mapped")
        self.assertEqual((mapped["payload"]["macro_name"], mapped["payload"]["mapped_parameter_name"],
                          mapped["device_name"]), ("Macro 1", "Filter Freq", "Drum Rack"))
        h.take()
        self.rack.turn_macro(0, 64.0)
        h.settle()
        turned = dict((m["parameter_name"], m["event_type"])
                      for m in h.take("parameter_changed", "device_parameter_changed"))
        self.assertEqual(turned, {"Macro 1": "parameter_changed", "Filter Freq": "device_parameter_changed"})

        self.rack.store_variation()
        h.settle()
        self.assertEqual(h.one("rack_variation_stored")["payload"]["variation_count"], 1)
        h.take()
        self.rack.turn_macro(0, 10.0)
        self.rack.parameters[2].move(90.0)
        h.settle()
        h.take()
        self.rack.recall_variation(0)
        h.settle()
        recalled = h.one("rack_variation_recalled")
        self.assertEqual(recalled["payload"]["macros_changed"], ["Macro 1", "Macro 2"])
        self.assertEqual(h.take("parameter_changed"), [])
        self.rack.delete_variation(0)
        h.settle()
        self.assertEqual(h.one("rack_variation_deleted")["device_name"], "Drum Rack")
        h.take()

        synth = L.Device("Wavetable", "InstrumentVector", 1, [L.DeviceParameter("P%d" % i, 0.1) for i in range(12)])
        self.song.tracks[1].insert_device(synth)
        h.settle()
        h.take()
        synth.load_preset("Glass Pad", [0.5] * 12)
        h.settle()
        preset = h.one("device_preset_changed")
        self.assertEqual((preset["payload"]["preset_name"], preset["payload"]["detection"],
                          preset["payload"]["parameters_changed"]), ("Glass Pad", "parameter_jump", 12))
        self.assertEqual(h.take("parameter_changed"), [])
        synth.set("name", "My Pad")
        h.settle()
        renamed = h.one("device_event")
        self.assertEqual((renamed["payload"]["change"], renamed["payload"]["previous_device_name"]),
                         ("renamed", "Glass Pad"))
        h.take()
        plugin = L.PluginDevice("Serum 2", ["Init", "BS - Wobble"], [L.DeviceParameter("Cutoff", 0.5)])
        self.song.tracks[1].insert_device(plugin)
        h.settle()
        h.take()
        plugin.choose_program(1, [0.9])
        h.settle()
        program = h.one("device_preset_changed")
        self.assertEqual((program["payload"]["preset_name"], program["payload"]["detection"]),
                         ("BS - Wobble", "plugin_program"))


class Tracks(unittest.TestCase):
    def setUp(self):
        self.h = Session()

    def test_tracks_come_go_and_are_renamed_coloured_and_reordered(self):
        h = self.h
        song = h.song
        bass = song.create_track("midi", 2, "3-Bass")
        h.tick(0.1)
        self.assertEqual(h.take("track_created"), [], "waits for the burst to settle")
        h.settle()
        created = h.one("track_created")
        self.assertEqual((created["track_name"], created["track_type"], created["payload"]["index"]),
                         ("3-Bass", "midi", 2))
        self.assertEqual(h.one("track_list_changed")["payload"]["track_count"], 3)
        h.take()
        bass.set("name", "3-Sub")
        bass.set("color", 123)
        song.move_track(bass, 0)
        h.settle()
        renamed = h.one("track_name_changed")
        self.assertEqual((renamed["track_name"], renamed["payload"]["previous_track_name"]), ("3-Sub", "3-Bass"))
        self.assertEqual(h.one("track_color_changed")["payload"]["color"], 123)
        self.assertIs(h.one("track_list_changed")["payload"]["reordered"], True)
        h.take()
        song.delete_track(bass)
        h.settle()
        self.assertEqual(h.one("track_deleted")["track_name"], "3-Sub")
        self.assertEqual(L.listener_count(bass), 0)
        h.take()
        returns = song.create_return_track("B-Delay")
        h.settle()
        self.assertEqual(h.one("return_track_added")["track_type"], "return")
        h.take()
        h.keys().mixer_device.sends[1].move(0.5)
        h.settle()
        self.assertEqual(h.one("send_changed")["parameter_name"], "Send B")
        del returns

    def test_flags_routing_grouping_duplicates_and_freezing(self):
        h = self.h
        song, keys = h.song, h.keys()
        keys.set("mute", True)
        keys.set("solo", True)
        keys.set("arm", True)
        keys.route("output", "A-Reverb", "Track In")
        h.settle()
        self.assertEqual([m["event_type"] for m in h.take("track_muted", "track_soloed", "track_armed")],
                         ["track_muted", "track_soloed", "track_armed"])
        h.link.lines = []
        keys.route("input", "2-Drums", "Post FX")
        h.settle()
        routing = h.one("track_routing_changed")["payload"]
        self.assertEqual((routing["previous_input_routing_type"], routing["input_routing_type"]),
                         ("All Ins", "2-Drums"))
        h.take()
        group = song.group_tracks(song.tracks[:2], "Band")
        h.settle()
        self.assertEqual(h.one("track_created")["track_type"], "group")
        grouped = h.take("tracks_grouped")
        self.assertEqual([(m["track_name"], m["payload"]["group_track_name"]) for m in grouped],
                         [("Keys", "Band"), ("Drums", "Band")])
        h.take()
        # Folded shut: the set goes out again, saying so.
        h.tick(2.0)
        song.fold(group)
        h.settle()
        snapshot = h.take("live_set_snapshot")[0]["payload"]
        self.assertEqual([t.get("fold_state") for t in snapshot["tracks"]][:1], [1])
        song.ungroup(group)
        h.settle()
        self.assertEqual([m["track_name"] for m in h.take("track_ungrouped")], ["Keys", "Drums"])
        song.duplicate_track(0)
        h.settle()
        duplicated = h.one("track_duplicated")
        self.assertEqual((duplicated["track_name"], duplicated["payload"]["source_track_name"]), ("Keys", "Keys"))
        self.assertEqual(h.take("track_created"), [])
        keys.freeze()
        h.settle()
        self.assertEqual(h.one("track_frozen")["track_name"], "Keys")
        h.take()
        keys.unfreeze()
        h.settle()
        self.assertEqual(h.types().count("track_unfrozen"), 1)
        keys.freeze()
        h.settle()
        h.take()
        keys.flatten()
        h.settle()
        self.assertEqual(h.one("track_flattened")["track_name"], "Keys")
        self.assertEqual(h.take("device_removed", "track_unfrozen"), [])


class Clips(unittest.TestCase):
    def setUp(self):
        self.h = Session()

    def test_session_clips_are_made_named_launched_and_removed(self):
        h = self.h
        keys = h.keys()
        slot = keys.clip_slots[1]
        clip = slot.create_clip(4.0, "Hook")
        h.settle()
        created = h.one("midi_clip_created")
        self.assertEqual((created["clip_name"], created["payload"]["slot_index"], created["payload"]["clip_id"]),
                         ("Hook", 1, str(clip._live_ptr)))
        h.take()
        clip.set("name", "Hook 2")
        clip.set("color", 5)
        h.settle()
        self.assertEqual(h.one("clip_renamed")["payload"]["previous_clip_name"], "Hook")
        self.assertEqual(h.one("clip_event")["payload"]["changed"], ["color"])
        h.take()
        keys.clip_slots[2].put(L.Clip("Hook 2", notes=[]))
        h.settle()
        self.assertEqual(h.one("clip_duplicated")["payload"]["source_clip_name"], "Hook 2")
        h.take()
        keys.launch(0)
        h.tick(0.1)
        keys.stop_clips()
        h.tick(0.1)
        self.assertEqual([(m["event_type"], m.get("clip_name")) for m in h.take("clip_launched", "clip_stopped")],
                         [("clip_launched", "Chords"), ("clip_stopped", "Chords")])
        slot.delete_clip()
        h.settle()
        self.assertEqual(h.one("clip_deleted")["clip_name"], "Hook 2")
        h.take()
        drums = h.song.tracks[1]
        drums.clip_slots[0].put(L.Clip("Break", midi=False, file_path="/samples/Break.wav"))
        h.settle()
        audio = h.one("audio_clip_added")
        self.assertEqual((audio["sample_name"], audio["file_path"]), ("Break.wav", "/samples/Break.wav"))
        h.take()
        drums.clip_slots[0].put(L.Clip("Loop", midi=True, notes=[L.MidiNote(36, 0.0, 0.5)]))
        h.settle()
        self.assertEqual([m["event_type"] for m in h.take("clip_deleted", "clip_created")],
                         ["clip_deleted", "clip_created"])
        keys.clip_slots[0].put(L.Clip("Fill", notes=[L.MidiNote(40, 0.0, 0.5)]))
        drums.clip_slots[0].clip.set("name", "Fill")
        h.settle()
        h.take()
        h.song.fire_scene(0)
        h.settle()
        launched = h.one("scene_launched")
        self.assertEqual(launched["payload"]["scene_index"], 0)

    def test_audio_clip_gain_pitch_warp_and_loop(self):
        h = self.h
        drums = h.song.tracks[1]
        drums.clip_slots[0].put(L.Clip("Break", midi=False, file_path="/samples/Break.wav"))
        h.settle()
        h.take()
        clip = drums.clip_slots[0].clip
        clip.set_gain(0.6, "3.2 dB")
        clip.set("pitch_coarse", -2)
        clip.set("warp_mode", 4)
        clip.warp([(0.0, 0.0), (2.0, 1.1), (4.0, 2.0)])
        clip.set("warping", False)
        clip.set_loop(1.0, 3.0)
        clip.set_marker(start=0.5)
        h.settle()
        gain = h.one("clip_gain_changed")["payload"]
        self.assertEqual((gain["previous_gain_display_string"], gain["gain_display_string"]), ("0.0 dB", "3.2 dB"))
        self.assertEqual(h.one("clip_pitch_changed")["payload"]["pitch_coarse"], -2)
        self.assertEqual(h.one("warp_mode_changed")["payload"]["warp_mode_name"], "Complex")
        self.assertEqual(len(h.one("warp_markers_changed")["payload"]["warp_markers"]), 3)
        self.assertEqual(h.one("audio_clip_changed")["payload"]["changed"], ["warping"])
        self.assertEqual(h.one("clip_markers_changed")["payload"]["start_marker"], 0.5)

    def test_notes_carry_ids_and_what_they_were(self):
        h = self.h
        clip = h.keys().clip_slots[0].clip
        clip.add_new_notes([L.MidiNote(67, 2.0, 0.5, velocity=80.0)])
        clip.edit_note(1, velocity=90.0)
        h.settle()
        (edit,) = h.take("clip_notes_changed")
        self.assertEqual((edit["track_name"], edit["clip_name"]), ("Keys", "Chords"))
        body = edit["payload"]
        self.assertEqual((body["change_kind"], body["previous_note_count"], body["note_count"]), ("notes_added", 2, 3))
        self.assertEqual((body["pitch_min"], body["pitch_max"], body["pitch_range"]), (60, 67, "C3\u2013G3"))
        self.assertEqual([n["note_id"] for n in body["midi_notes"]], [1, 2, 3])
        self.assertEqual([n["velocity"] for n in body["previous_midi_notes"]], [100.0, 100.0])
        self.assertEqual(body["midi_notes"][0]["velocity"], 90.0)
        self.assertEqual((body["notes_kept"], body["clip_id"]), (2, str(clip._live_ptr)))
        clip.fire("notes")
        h.settle()
        self.assertEqual(h.take("clip_notes_changed"), [], "a notes signal that changed nothing sends nothing")
        for note_id in (1, 2, 3):
            clip.remove_note(note_id)
        h.settle()
        self.assertEqual(h.one("clip_notes_changed")["payload"]["change_kind"], "cleared")


class Arrangement(unittest.TestCase):
    def setUp(self):
        self.h = Session()

    def test_arrangement_clips_are_placed_moved_resized_and_edited(self):
        h = self.h
        keys = h.keys()
        clip = keys.create_arrangement_clip(4.0, 8.0, name="Verse", notes=[L.MidiNote(48, 0.0, 1.0)])
        h.settle()
        created = h.one("clip_created")
        self.assertEqual((created["arrangement_start_beats"], created["arrangement_end_beats"]), (4.0, 12.0))
        self.assertEqual(created["payload"]["arrangement_start_beats"], 4.0)
        h.take()
        clip.move_to(16.0)
        h.settle()
        moved = h.one("clip_moved")["payload"]
        self.assertEqual((moved["previous_arrangement_start_beats"], moved["previous_arrangement_end_beats"],
                          moved["arrangement_start_beats"], moved["arrangement_end_beats"]), (4.0, 12.0, 16.0, 24.0))
        h.take()
        clip.resize(4.0)
        h.settle()
        resized = h.one("clip_resized")["payload"]
        self.assertEqual((resized["arrangement_start_beats"], resized["arrangement_end_beats"]), (16.0, 20.0))
        self.assertEqual(h.take("clip_loop_changed", "clip_markers_changed"), [])
        clip.add_new_notes([L.MidiNote(50, 1.0, 1.0)])
        h.settle()
        notes = h.one("clip_notes_changed")
        self.assertEqual((notes["arrangement_start_beats"], notes["payload"]["arrangement_end_beats"]), (16.0, 20.0))
        h.take()
        second = keys.create_arrangement_clip(20.0, 4.0, name="Verse", notes=[L.MidiNote(48, 0.0, 1.0),
                                                                              L.MidiNote(50, 1.0, 1.0)])
        h.settle()
        self.assertEqual(h.one("clip_duplicated")["payload"]["source_clip_name"], "Verse")
        h.take()
        keys.consolidate([clip, second], "Verse Long")
        h.settle()
        joined = h.one("clip_consolidated")
        self.assertEqual((joined["clip_name"], joined["payload"]["consolidated_clip_count"]), ("Verse Long", 2))
        self.assertEqual(h.take("clip_deleted", "clip_created"), [])
        keys.delete_arrangement_clip(keys.arrangement_clips[0])
        h.settle()
        self.assertEqual(h.one("clip_deleted")["clip_name"], "Verse Long")

    def test_takes_comped_on_a_lane(self):
        h = Session(version=(12, 2, 0))
        keys = h.keys()
        keys.create_take_lane()
        h.settle()
        keys.create_arrangement_clip(0.0, 4.0, name="Take 1")
        h.settle()
        self.assertEqual(h.one("take_comped")["track_name"], "Keys")

    def test_locators_and_the_section_the_playhead_is_in(self):
        h = self.h
        song = h.song
        intro = song.set_or_delete_cue("Intro")
        song.current_song_time = 16.0
        drop = song.set_or_delete_cue("Drop")
        h.settle()
        self.assertEqual([m["payload"]["cue_name"] for m in h.take("cue_point_added")], ["Intro", "Drop"])
        h.link.lines = []
        drop.set("name", "Big Drop")
        drop.set("time", 32.0)
        h.settle()
        self.assertEqual(h.one("cue_point_renamed")["payload"]["previous_cue_name"], "Drop")
        moved = h.one("cue_point_moved")["payload"]
        self.assertEqual((moved["previous_cue_time"], moved["cue_time"], moved["cue_position"]), (16.0, 32.0, "9.1.1"))
        h.take()
        song.current_song_time = 0.0
        song.play()
        h.tick(0.1)
        song.advance(33.0)
        h.tick(0.1)
        section = h.one("arrangement_section_changed")["payload"]
        self.assertEqual((section["previous_section_name"], section["section_name"]), ("Intro", "Big Drop"))
        song.stop()
        song.current_song_time = 32.0
        song.set_or_delete_cue()
        h.settle()
        self.assertEqual(h.one("cue_point_deleted")["payload"]["cue_name"], "Big Drop")
        del intro

    def test_two_locators_on_one_beat(self):
        def marked():
            song = L.a_small_set("/music/Night Drive.als")
            return L.Song(tracks=[song.tracks[0]], file_path="/music/Night Drive.als",
                          cue_points=(("Drop", 16.0), ("Build", 16.0)))

        h = Session(song=marked)
        h.keys().devices[0].parameters[1].move(0.9)
        h.song.cue_points[0].move(32.0)
        h.settle()
        self.assertEqual(len(h.take("parameter_changed")), 1)
        h.song.cue_points[0].move(16.0)  # dragged back onto the other
        h.settle()
        self.assertEqual(h.one("cue_point_moved")["payload"]["cue_time"], 16.0)
        h.song.current_song_time = 0.0
        h.song.play()
        h.tick(0.1)
        h.song.advance(20.0)
        h.tick(0.1)
        self.assertIn(h.one("arrangement_section_changed")["payload"]["section_name"], ("Drop", "Build"))
        self.assertEqual([line for line in h.live.log if "failed" in line], [])


class SongLevel(unittest.TestCase):
    def setUp(self):
        self.h = Session()

    def test_tempo_meter_key_swing_groove_settle_into_one_event_each(self):
        h = self.h
        song = h.song
        for bpm in (121.0, 124.0, 128.0):
            song.set("tempo", bpm)
            h.tick(0.05)
        song.set("signature_numerator", 7)
        song.set("signature_denominator", 8)
        song.set("root_note", 9)
        song.set("scale_name", "Minor")
        song.set("scale_intervals", (0, 2, 3, 5, 7, 8, 10))
        song.set("swing_amount", 0.3)
        song.set("groove_amount", 0.5)
        h.settle()
        tempo = h.one("tempo_changed")
        self.assertEqual((tempo["bpm"], tempo["payload"]["bpm"], tempo["payload"]["previous_bpm"]), (128.0, 128.0, 120.0))
        meter = h.one("signature_changed")["payload"]
        self.assertEqual((meter["signature_numerator"], meter["signature_denominator"], meter["previous_signature"]),
                         (7, 8, "4/4"))
        key = h.one("scale_changed")["payload"]
        self.assertEqual((key["root_note"], key["root_note_name"], key["scale_name"], key["previous_root_note_name"],
                          key["previous_scale_name"]), (9, "A", "Minor", "C", "Major"))
        self.assertEqual(h.one("swing_changed")["payload"]["swing_amount"], 0.3)
        self.assertEqual(h.one("groove_changed")["payload"]["previous_groove_amount"], 1.0)

    def test_a_groove_of_the_pool_is_named_when_shaped_and_when_a_clip_takes_it(self):
        h = self.h
        pool = h.song.groove_pool
        groove = pool.add_groove("Swing 16ths 58")
        h.settle()
        self.assertEqual(h.types(), [], "a groove dropped into the pool is no change yet")
        for amount in (0.9, 0.75, 0.6):
            groove.set("timing_amount", amount)
            h.tick(0.05)
        groove.set("name", "Swing Late")
        h.settle()
        shaped, renamed = h.take("groove_changed")
        self.assertNotIn("groove_amount", shaped["payload"], "the set's own amount did not move")
        self.assertEqual((shaped["payload"]["groove_name"], shaped["payload"]["timing_amount"],
                          shaped["payload"]["previous_timing_amount"]), ("Swing 16ths 58", 0.6, 1.0))
        self.assertEqual((renamed["payload"]["previous_groove_name"], renamed["payload"]["groove_name"]),
                         ("Swing 16ths 58", "Swing Late"))
        clip = h.keys().clip_slots[0].clip
        clip.set_groove(groove)
        h.settle()
        event = h.one("clip_event")
        self.assertEqual((event["clip_name"], event["payload"]["groove"], event["payload"]["previous_groove"]),
                         ("Chords", "Swing Late", None))
        h.take()
        groove.set("name", "Swing Later")
        clip.set("muted", True)
        h.settle()
        self.assertEqual(h.one("clip_event")["payload"]["changed"], ["muted"], "the same groove, renamed")
        before = h.surface.count_listeners()
        pool.remove_groove(groove)
        h.settle()
        self.assertEqual(h.surface.grooves, [])
        self.assertEqual(h.surface.count_listeners(), before - 5)

    def test_tempo_automation_and_meter_markers_in_playback_are_no_edits(self):
        h = self.h
        song = h.song
        song.master_track.mixer_device.song_tempo.automation_state = 1
        song.play()
        song.set("tempo", 140.0)
        song.set("signature_numerator", 3)
        h.settle()
        self.assertEqual(h.take("tempo_changed", "signature_changed"), [])

    def test_transport_recording_and_capture(self):
        h = self.h
        song = h.song
        keys = h.keys()
        song.set("metronome", True)
        song.set("loop", True)
        song.set("loop_length", 8.0)
        song.set("punch_in", True)
        song.set("arrangement_overdub", True)
        song.set("is_counting_in", True)
        song.play()
        h.settle()
        got = h.take()
        types = [m["event_type"] for m in got]
        for wanted in ("metronome_toggled", "loop_toggled", "transport_changed", "recording_state_changed",
                       "playback_state_changed", "transport_play"):
            self.assertIn(wanted, types)
        self.assertEqual([m["payload"].get("change") for m in got if m["event_type"] == "loop_toggled"],
                         [None, "region"])
        song.stop()
        h.settle()
        self.assertEqual([m["event_type"] for m in h.take("transport_stop", "transport_snapshot")],
                         ["transport_stop", "transport_snapshot"])
        song.current_song_time = 8.0
        h.settle()
        self.assertEqual(h.one("beat_time_changed")["observed_arrangement_position"], "3.1.1")
        h.take()

        keys.set("arm", True)
        h.settle()
        h.take()
        (clip,) = song.record(True)
        h.settle()
        self.assertEqual(h.one("recording_started")["track_name"], "Keys")
        self.assertEqual(h.one("clip_recording_started")["clip_name"], "Keys")
        self.assertEqual(h.take("clip_created", "midi_clip_created"), [])
        clip.add_new_notes([L.MidiNote(60, 0.0, 0.5), L.MidiNote(62, 0.5, 0.5)])
        song.advance(4.0)
        h.settle()
        self.assertEqual(h.take("clip_resized"), [], "a clip being recorded grows by itself")
        song.record(False)
        h.settle()
        recorded = h.one("midi_clip_recorded")
        self.assertEqual((recorded["payload"]["note_count"], recorded["arrangement_start_beats"]), (2, 8.0))
        self.assertEqual(h.one("clip_recording_stopped")["clip_name"], "Keys")
        self.assertEqual(h.one("recording_stopped")["payload"]["record_kind"], "arrangement")
        self.assertEqual(h.take("clip_notes_changed"), [], "the take's notes are the recording, not an edit")

        song.can_capture_midi = True
        song.fire("can_capture_midi")
        h.settle()
        song.capture_midi(0, [L.MidiNote(64, 0.0, 1.0)])
        h.settle()
        captured = h.one("midi_clip_recorded")
        self.assertIs(captured["payload"]["captured"], True)

    def test_selection_and_focus(self):
        h = self.h
        song = h.song
        song.view.set("selected_track", song.tracks[1])
        h.settle()
        self.assertEqual(h.one("track_selected")["track_name"], "Drums")
        focus = h.one("selected_track_focus_snapshot")["payload"]
        self.assertEqual((focus["available"], focus["name"], focus["has_midi_input"]), (True, "Drums", False))
        self.assertEqual(h.one("focus_changed")["payload"]["reason"], "selected_track")
        h.take()
        group = song.group_tracks([song.tracks[1]], "Perc")
        h.settle()
        h.take()
        song.view.set("selected_track", group)
        h.settle()
        self.assertEqual(h.one("group_focused")["track_name"], "Perc")
        h.take()
        song.set("appointed_device", song.tracks[0].devices[0])
        song.view.set("selected_scene", song.scenes[2])
        L.APPLICATION[0].view.set("focused_document_view", "Arranger")
        h.settle()
        self.assertEqual(h.one("device_selected")["device_name"], "Operator")
        self.assertEqual(h.one("scene_changed")["payload"]["scene_index"], 2)
        self.assertEqual(h.one("focus_changed")["payload"]["view"], "Arranger")

    def test_scenes_are_made_named_and_removed(self):
        h = self.h
        song = h.song
        song.create_scene(4, "Outro")
        h.settle()
        self.assertEqual(h.one("scene_created")["payload"]["scene_name"], "Outro")
        h.take()
        song.scenes[4].set("name", "End")
        h.settle()
        self.assertEqual(h.one("scene_renamed")["payload"]["previous_scene_name"], "Outro")
        h.take()
        song.delete_scene(4)
        h.settle()
        self.assertEqual(h.one("scene_deleted")["payload"]["scene_name"], "End")


class Marks(unittest.TestCase):
    def test_a_decision_and_a_deep_snapshot_asked_for_from_inside_live(self):
        h = Session()
        h.tick(0.1)
        h.take()
        del L.FORWARDED[:]
        h.surface.build_midi_map(7)
        self.assertEqual([f[1:] for f in L.FORWARDED], [(7, 15, 0), (7, 15, 1)])
        for midi, sent in (((0x9F, 0, 100), ["creative_decision"]), ((0x9F, 0, 0), []), ((0x90, 0, 100), []),
                           ((0x8F, 0, 64), []), ((0x9F, 2, 100), [])):
            h.surface.receive_midi(midi)
            self.assertEqual(h.types(), sent, midi)
        h.surface.receive_midi((0x9F, 1, 100))
        h.tick(0.1)
        messages = h.take()
        self.assertEqual([m["event_type"] for m in messages if m["event_type"] != "heartbeat"],
                         ["session_snapshot_started", "session_snapshot", "session_snapshot_completed"])
        deep = [m for m in messages if m["event_type"] == "session_snapshot"][0]
        self.assertEqual(deep["payload"], S.D.set_snapshot(h.song, "/music/Night Drive.als"))
        h.tick(3.0)
        self.assertNotIn("session_snapshot", h.types())


class Saving(unittest.TestCase):
    def test_saves_save_as_and_file_activity(self):
        h = Session()
        self.assertEqual(h.link.watch_path, "/music/Night Drive.als")
        h.link.saves.append("/music/Night Drive.als")
        h.tick(0.1)
        saved = h.one("project_saved")
        self.assertEqual((saved["project_path"], saved["payload"]["project_path"], saved["payload"]["save_kind"]),
                         ("/music/Night Drive.als", "/music/Night Drive.als", "save"))
        h.take()
        # Live tells no listener when the path changes; the tick looks.
        h.song.file_path = "/music/Night Drive v2.als"
        h.tick(1.1)
        saved_as = h.one("project_saved")
        self.assertEqual((saved_as["payload"]["save_kind"], saved_as["payload"]["previous_project_path"],
                          saved_as["project_path"], saved_as["payload"]["set_name"]),
                         ("save_as", "/music/Night Drive.als", "/music/Night Drive v2.als", "Night Drive v2"))
        self.assertEqual(h.link.watch_path, "/music/Night Drive v2.als")
        h.take()
        h.link.file_changes.append(("/music/Night Drive v2.als", False))
        h.tick(0.1)
        self.assertIs(h.one("project_file_changed")["payload"]["exists"], False)
        h.tick(3.0)
        self.assertEqual(h.take("live_set_snapshot")[-1]["project_path"], "/music/Night Drive v2.als")

    def test_a_save_noticed_as_the_set_closes_is_told_before_the_surface_stops(self):
        h = Session()
        h.tick(0.1)
        h.take()
        h.link.saves.append("/music/Night Drive.als")
        h.surface.disconnect()
        self.assertEqual(h.types(), ["project_saved", "bridge_stopped"])
        self.assertEqual(list(h.link.saves), [])
        self.assertTrue(h.link.stopped)

    def test_an_unsaved_set_saved_for_the_first_time(self):
        h = Session(path="")
        h.song.file_path = "/music/New.als"
        h.tick(1.1)
        self.assertEqual(h.one("project_saved")["payload"]["save_kind"], "first_save")


class Listening(unittest.TestCase):
    def test_listeners_only_where_live_allows_and_all_of_them_go_on_disconnect(self):
        before = L.total_listeners()  # other tests' sets, still listened to
        h = Session(song=lambda: L.a_large_set(file_path="/music/Big.als"))
        self.assertEqual(L.LISTENER_ERRORS, [])
        self.assertEqual(h.surface.count_listeners(), L.total_listeners() - before)
        self.assertGreater(h.surface.count_listeners(), 5000)
        h.surface.disconnect()
        self.assertEqual(h.types(), ["bridge_stopped"])
        self.assertEqual(L.total_listeners(), before)
        for obj in h.song.every_object():
            self.assertEqual(L.listener_count(obj), 0, obj)

    def test_a_structure_change_rebuilds_only_what_changed(self):
        h = Session()
        keys_watch = h.surface.tracks[0]
        drums_watch = h.surface.tracks[1]
        device_watches = dict(keys_watch.devices.devices)
        before = L.total_listeners()
        added = h.keys().insert_device(L.Device("Utility", "StereoGain", 2, [L.DeviceParameter("Gain", 0.5)]))
        h.settle()
        self.assertIs(h.surface.tracks[1], drums_watch)
        for key, watch in device_watches.items():
            self.assertIs(h.surface.tracks[0].devices.devices[key], watch)
        # The new device's listeners and no others.
        self.assertEqual(L.total_listeners() - before, L.listener_count(added) + sum(
            L.listener_count(p) for p in added.parameters))
        h.keys().delete_device(2)
        h.settle()
        self.assertEqual(L.total_listeners(), before)

    def test_an_object_made_where_a_deleted_one_sat_is_a_new_object(self):
        h = Session()
        h.settle()
        h.take()
        keys = h.keys()
        gone = keys.devices[-1]
        gone_name = gone.name
        keys.delete_device(len(keys.devices) - 1)
        keys.insert_device(L.reusing_pointer(gone, L.Device("Utility", "StereoGain", 2,
                                                            [L.DeviceParameter("Gain", 0.5)])))
        h.settle()
        self.assertEqual(h.one("device_removed")["device_name"], gone_name)
        self.assertEqual(h.one("device_added")["device_name"], "Utility")
        h.take()
        track = h.song.tracks[-1]
        track_name = track.name
        h.song.delete_track(track)
        h.song.add_track(L.reusing_pointer(track, L.Track("9-New")))
        h.settle()
        self.assertEqual(h.one("track_deleted")["track_name"], track_name)
        self.assertEqual(h.one("track_created")["track_name"], "9-New")

    def test_a_device_list_that_did_not_change_sends_nothing(self):
        h = Session()
        h.tick(3.0)
        h.take()
        h.keys().fire("devices")  # Live tells of the list, whatever changed
        h.settle(3.0)
        self.assertEqual(h.types(), ["heartbeat"] * 3)

    def test_a_parameter_move_costs_the_same_in_a_large_set(self):
        h = Session(song=lambda: L.a_large_set(file_path="/music/Big.als"))
        reads = []
        param = h.song.tracks[5].devices[0].parameters[3]
        original = type(param).__getattribute__

        class Counting(type(param)):
            def __getattribute__(self, name):
                reads.append(name)
                return original(self, name)

        param.__class__ = Counting
        param.move(0.9)
        h.settle()
        self.assertEqual(len(h.take("parameter_changed")), 1)
        self.assertLess(len(reads), 60)

    def test_one_failing_listener_or_object_never_stops_the_others(self):
        h = Session()

        class Broken(L.DeviceParameter):
            @property
            def value(self):
                raise RuntimeError("Object has been deleted")

            @value.setter
            def value(self, v):
                pass

        broken = Broken("Gone")
        reverb = h.keys().devices[1]
        reverb.parameters.append(broken)
        reverb.fire("parameters")
        h.settle()
        broken.fire("value")
        h.keys().devices[0].parameters[1].move(0.2)
        h.settle()
        self.assertEqual(len(h.take("parameter_changed")), 1)
        h.tick(3.0)
        self.assertIn("live_set_snapshot", h.types())
        self.assertEqual(L.LISTENER_ERRORS, [])

    def test_a_part_of_the_set_that_cannot_be_followed_leaves_the_rest_captured(self):
        def broken(self, item, report=True):
            raise RuntimeError("Object has been deleted")

        original, S.TarrowSurface._sync_scenes = S.TarrowSurface._sync_scenes, broken
        try:
            h = Session()
        finally:
            S.TarrowSurface._sync_scenes = original
        self.assertEqual(len([line for line in h.live.log if "failed" in line]), 1)
        h.keys().devices[0].parameters[1].move(0.9)
        h.settle()
        self.assertEqual(len(h.take("parameter_changed")), 1)
        h.tick(1.1)
        self.assertIn("heartbeat", h.types())

    def test_a_deleted_object_is_never_read(self):
        h = Session()
        device = h.keys().devices[1]
        device.parameters[1].move(0.9)  # heard, not yet looked at
        h.keys().delete_device(1)
        h.settle()
        self.assertEqual(h.one("device_removed")["device_name"], "Reverb")
        self.assertEqual(h.take("parameter_changed"), [])
        self.assertTrue(device == None)  # noqa: E711 (Live's deleted objects equal None)

    def test_the_link_thread_never_logs_through_live(self):
        h = Session()
        h.link.statuses.append("connected to Tarrow Studio at 127.0.0.1:9001")
        self.assertEqual(h.live.log, [])
        h.tick()
        self.assertEqual(h.live.log, ["Tarrow: connected to Tarrow Studio at 127.0.0.1:9001"])


class OlderLive(unittest.TestCase):
    def test_live_10_has_no_arrangement_and_no_note_ids(self):
        h = Session(version=(10, 1, 19))
        clip = h.keys().clip_slots[0].clip
        self.assertFalse(hasattr(clip, "get_notes_extended"))
        clip.add_new_notes([L.MidiNote(72, 3.0, 0.5)])
        h.settle()
        notes = h.one("clip_notes_changed")["payload"]["midi_notes"]
        self.assertEqual([n["note_id"] for n in notes], [None, None, None])
        self.assertFalse(hasattr(h.keys(), "add_arrangement_clips_listener"))
        self.assertEqual(L.LISTENER_ERRORS, [])
        rack = L.RackDevice("Rack", "audio_effect", [L.Chain("A", [L.Device("Eq8", "Eq8", 2,
                                                                           [L.DeviceParameter("Gain", 0.5)])])])
        h.song.tracks[1].insert_device(rack)
        h.settle()
        h.take()
        rack.map_macro(0, rack.chains[0].devices[0].parameters[1])
        h.settle()
        self.assertEqual(h.one("macro_mapped")["payload"]["mapped_parameter_name"], "Gain")
        h.take()
        # Live 10 tells of warp markers it does not let a script read.
        h.song.tracks[1].clip_slots[0].put(L.Clip("Break", midi=False, file_path="/samples/Break.wav"))
        h.settle()
        h.take()
        h.song.tracks[1].clip_slots[0].clip.warp([(0.0, 0.0), (2.0, 1.1)])
        h.settle()
        self.assertNotIn("warp_markers_changed", h.types())

    def test_live_11_notes_have_ids_but_the_set_has_no_path(self):
        h = Session(version=(11, 1, 0))
        clip = h.keys().create_arrangement_clip(0.0, 4.0, name="A", notes=[L.MidiNote(60, 0.0, 1.0)])
        h.settle()
        self.assertEqual(h.one("clip_created")["payload"]["arrangement_end_beats"], 4.0)
        self.assertNotIn("project_path", h.take()[0])
        clip.move_to(8.0)  # before 12.2 only the end time says so
        h.settle()
        self.assertEqual(h.one("clip_moved")["payload"]["previous_arrangement_start_beats"], 0.0)


if __name__ == "__main__":
    unittest.main()
