# The stand-in of Live's objects behaves as Live does where a script can
# tell: the script's other tests are only as good as this.

import gc
import unittest

from script_harness import L


class StandIn(unittest.TestCase):
    def setUp(self):
        L.install_live_module((12, 0, 5))
        self.song = L.a_small_set("/music/A.als")

    def test_listeners_only_where_live_allows_them_and_its_errors(self):
        keys = self.song.tracks[0]
        calls = []

        def heard():
            calls.append(1)

        keys.add_name_listener(heard)
        with self.assertRaises(RuntimeError):
            keys.add_name_listener(heard)  # a second add of the same callback
        self.assertTrue(keys.name_has_listener(heard))
        keys.set("name", "Pads")
        self.assertEqual(calls, [1])
        keys.remove_name_listener(heard)
        with self.assertRaises(RuntimeError):
            keys.remove_name_listener(heard)  # not connected any more
        for subject, prop in ((keys, "group_track"), (keys, "is_grouped"), (keys, "fold_state"), (self.song, "file_path"),
                              (self.song, "name"), (keys.devices[0].parameters[1], "is_enabled"),
                              (keys.clip_slots[0].clip, "length"), (keys.clip_slots[0].clip, "start_time")):
            self.assertFalse(hasattr(subject, "add_%s_listener" % prop), prop)
        self.assertFalse(hasattr(keys.clip_slots[0].clip, "add_gain_listener"), "MIDI clips have no gain")
        self.assertTrue(hasattr(keys.clip_slots[0].clip, "add_notes_listener"))
        self.assertFalse(hasattr(keys.clip_slots[0].clip, "notes"), "notes is a notification, not a property")

    def test_changes_from_inside_a_notification_are_refused(self):
        keys = self.song.tracks[0]
        refused = []

        def rename():
            try:
                keys.set("color", 5)
            except RuntimeError as error:
                refused.append(str(error))

        keys.add_name_listener(rename)
        keys.set("name", "Pads")
        self.assertEqual(refused, [L.NOTIFICATION_ERROR])
        keys.remove_name_listener(rename)

    def test_bound_methods_are_held_weakly(self):
        keys = self.song.tracks[0]

        class Watcher(object):
            heard = 0

            def on_name(self):
                Watcher.heard += 1

        watcher = Watcher()
        keys.add_name_listener(watcher.on_name)
        self.assertTrue(keys.name_has_listener(watcher.on_name))  # another bound method of the same: equal
        keys.set("name", "A")
        del watcher
        gc.collect()
        keys.set("name", "B")
        self.assertEqual(Watcher.heard, 1)

    def test_live_objects_refuse_ordering(self):
        song = L.Song(cue_points=(("Drop", 16.0), ("Build", 16.0)))
        with self.assertRaises(TypeError):
            sorted((c.time, c) for c in song.cue_points)
        self.assertEqual([c.name for c in sorted(song.cue_points, key=lambda c: c.time)], ["Drop", "Build"])

    def test_a_deleted_object_equals_none_and_raises_on_every_read(self):
        drums = self.song.tracks[1]
        drums.add_name_listener(lambda: None)
        self.song.delete_track(drums)
        self.assertTrue(drums == None)  # noqa: E711
        self.assertFalse(drums is None)
        with self.assertRaises(RuntimeError):
            drums.name
        self.assertEqual(L.listener_count(drums), 0)

    def test_kinds_of_tracks_and_their_rules(self):
        main, reverb, keys = self.song.master_track, self.song.return_tracks[0], self.song.tracks[0]
        for track in (main, reverb):
            with self.assertRaises(RuntimeError):
                track.arm
            self.assertEqual(track.clip_slots, [])
            self.assertFalse(hasattr(track, "playing_slot_index"))
            self.assertFalse(hasattr(track, "add_arm_listener"))
        self.assertFalse(hasattr(main, "mute"))
        self.assertTrue(hasattr(reverb, "mute"))
        self.assertTrue(hasattr(main.mixer_device, "crossfader"))
        self.assertFalse(hasattr(main.mixer_device, "add_crossfade_assign_listener"))
        self.assertEqual(keys.playing_slot_index, -1)
        group = self.song.group_tracks([keys], "Band")
        self.assertTrue(group.is_foldable and keys.is_grouped and keys.group_track is group)
        self.assertFalse(group.can_be_armed)
        self.assertTrue(group.clip_slots[0].is_group_slot)
        self.assertEqual(len(keys.mixer_device.sends), len(self.song.return_tracks))

    def test_older_versions_lack_what_came_later(self):
        for version, present, absent in (
                ((10, 1, 19), [], ["file_path", "arrangement_clips", "get_notes_extended", "scale_mode",
                                   "macros_mapped", "launch_mode"]),
                ((11, 0, 0), ["arrangement_clips", "get_notes_extended", "macros_mapped", "launch_mode"],
                 ["file_path", "get_all_notes_extended", "scale_mode"]),
                ((11, 3, 25), ["file_path", "get_all_notes_extended"], ["scale_mode", "take_lanes"]),
                ((12, 0, 5), ["file_path", "scale_mode"], ["take_lanes", "is_session_clip"]),
                ((12, 2, 0), ["take_lanes", "is_session_clip"], [])):
            L.install_live_module(version)
            song = L.a_small_set("/music/A.als")
            keys = song.tracks[0]
            clip = keys.clip_slots[0].clip
            rack = L.RackDevice("Rack")
            objects = (song, keys, clip, rack)
            for name in present:
                self.assertTrue(any(hasattr(o, name) for o in objects), "%s in %r" % (name, version))
            for name in absent:
                self.assertFalse(any(hasattr(o, name) for o in objects), "%s in %r" % (name, version))
            self.assertEqual(hasattr(clip, "add_start_time_listener"), version >= (12, 2, 0))
        L.install_live_module((10, 1, 19))
        clip = L.a_small_set().tracks[0].clip_slots[0].clip
        self.assertEqual(clip.get_notes(0.0, 0, 8.0, 128), ((60, 0.0, 1.0, 100.0, False), (64, 1.0, 1.0, 100.0, False)))

    def test_producer_actions_fire_what_live_fires(self):
        keys = self.song.tracks[0]
        heard = []
        for subject, prop in ((self.song, "tracks"), (self.song, "visible_tracks"), (keys, "arrangement_clips")):
            subject.__getattribute__("add_%s_listener" % prop)(lambda p=prop: heard.append(p))
        clip = keys.create_arrangement_clip(0.0, 4.0, name="A")
        clip.add_end_time_listener(lambda: heard.append("end_time"))
        clip.move_to(8.0)
        self.song.duplicate_track(0)
        self.assertEqual(heard, ["arrangement_clips", "end_time", "tracks", "visible_tracks"])
        self.assertEqual((clip.start_time, clip.end_time), (8.0, 12.0))
        self.assertEqual(self.song.tracks[1].name, keys.name)


if __name__ == "__main__":
    unittest.main()
