# The control surface against the stand-in of Live's objects, with a link
# that keeps every line and a clock the test moves.

import collections
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.environ.get("TARROW_SCRIPT_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..",
                                                                    "remote-script")))

import live_stand_in as L  # noqa: E402

L.install_live_module()

import Tarrow  # noqa: E402
from Tarrow import surface as S  # noqa: E402


class RecordingLink(object):
    def __init__(self):
        self.connected = True
        self.connection_serial = 1
        self.watch_path = None
        self.saves = collections.deque()
        self.lines = []
        self.started = self.stopped = False

    def start(self):
        self.started = True

    def send(self, line):
        assert line.endswith(b"\n") and b"\n" not in line[:-1]
        self.lines.append(json.loads(line.decode("utf-8")))
        return True

    def stop(self):
        self.stopped = True

    def take(self, event_type=None):
        lines, self.lines = self.lines, []
        return [m for m in lines if event_type is None or m["event_type"] == event_type]


class Clock(object):
    def __init__(self):
        self.now = 5000.0

    def __call__(self):
        return self.now


class SurfaceCase(unittest.TestCase):
    def setUp(self):
        S._first_in_process[0] = True
        self.song = L.a_small_set("/music/Night Drive.als")
        self.live = L.CInstance(self.song)
        self.link = RecordingLink()
        self.clock = Clock()
        self.surface = S.TarrowSurface(self.live, link=self.link, clock=self.clock, wall_clock=lambda: 1700000000.5)

    def tick(self, seconds=0.0):
        self.clock.now += seconds
        self.surface.update_display()

    def settle(self):
        self.tick(S.SETTLE_SECONDS + 0.01)

    def types(self):
        return [m["event_type"] for m in self.link.take()]

    def keys(self):
        return self.song.tracks[0]


class Announcing(SurfaceCase):
    def test_each_connection_starts_with_the_bridge_a_heartbeat_and_the_whole_set(self):
        self.assertTrue(self.link.started)
        self.tick()
        started, heartbeat, snapshot = self.link.take()
        for message in (started, heartbeat, snapshot):
            self.assertEqual(message["protocol"], "tarrow.protocol.v1")
            self.assertEqual(message["source"], "control_surface")
            self.assertEqual(message["timestamp_ms"], 1700000000500)
            self.assertEqual(message["project_path"], "/music/Night Drive.als")
            self.assertEqual(message["project_name"], "Night Drive")
        self.assertEqual(started["event_type"], "bridge_started")
        self.assertEqual(started["payload"], {"script_version": Tarrow.SCRIPT_VERSION, "bridge_version": Tarrow.SCRIPT_VERSION,
                                              "live_version": "12.0.5", "ableton_just_opened": True,
                                              "set_path_available": True})
        self.assertEqual(heartbeat["event_type"], "heartbeat")
        self.assertEqual(heartbeat["payload"]["bridge_version"], Tarrow.SCRIPT_VERSION)
        self.assertEqual(heartbeat["bpm"], 120.0)
        self.assertIs(heartbeat["playing"], False)

        self.assertEqual(snapshot["event_type"], "live_set_snapshot")
        body = snapshot["payload"]
        self.assertEqual([t["name"] for t in body["tracks"]], ["Keys", "Drums"])
        self.assertEqual([t["name"] for t in body["return_tracks"]], ["A-Reverb"])
        self.assertEqual(body["master_track"]["name"], "Main")
        keys = body["tracks"][0]
        self.assertEqual((keys["index"], keys["has_midi_input"]), (0, True))
        self.assertEqual([(d["name"], d["role"]) for d in keys["devices"]], [("Operator", "instrument"), ("Reverb", "audio_effect")])
        wave = keys["devices"][0]["parameters"][3]
        self.assertEqual((wave["name"], wave["display_value"], wave["value_items"]), ("Wave", "Sine", ["Sine", "Saw", "Square"]))
        self.assertEqual(keys["devices"][0]["parameters"][1]["id"], str(self.keys().devices[0].parameters[1]._live_ptr))
        self.assertEqual(body["tempo"], 120.0)

        # Heartbeats follow every second; a new connection announces again.
        self.tick(0.5)
        self.assertEqual(self.types(), [])
        self.tick(0.6)
        self.assertEqual(self.types(), ["heartbeat"])
        self.link.connection_serial += 1
        self.tick(0.1)
        again = self.link.take()
        self.assertEqual([m["event_type"] for m in again], ["bridge_started", "heartbeat", "live_set_snapshot"])
        self.assertIs(again[0]["payload"]["ableton_just_opened"], False)

    def test_an_unsaved_set_sends_no_path_and_a_set_too_large_leaves_out_parameters(self):
        self.song.file_path = ""
        S._first_in_process[0] = False
        surface = S.TarrowSurface(self.live, link=self.link, clock=self.clock, wall_clock=lambda: 1.0)
        self.link.take()
        surface.update_display()
        messages = self.link.take()
        self.assertTrue(all("project_path" not in m for m in messages))
        self.assertIs(messages[0]["payload"]["ableton_just_opened"], False)

        limit, S.SNAPSHOT_LIMIT_BYTES = S.SNAPSHOT_LIMIT_BYTES, 2000
        try:
            self.link.connection_serial += 1
            surface.update_display()
            snapshot = self.link.take("live_set_snapshot")[0]["payload"]
        finally:
            S.SNAPSHOT_LIMIT_BYTES = limit
        self.assertIs(snapshot["parameters_omitted"], True)
        self.assertNotIn("parameters", snapshot["tracks"][0]["devices"][0])
        self.assertEqual(snapshot["tracks"][0]["devices"][0]["host_parameter_count"], 4)


class Changes(SurfaceCase):
    def setUp(self):
        SurfaceCase.setUp(self)
        self.tick()
        self.link.take()

    def test_a_knob_turn_is_one_change_from_where_it_started_to_where_it_stopped(self):
        cutoff = self.keys().devices[0].parameters[1]
        for value in (0.55, 0.6, 0.75):
            cutoff.change("value", value)
            self.tick(0.1)
        self.assertEqual(self.link.take("parameter_changed"), [])
        self.settle()
        (change,) = self.link.take("parameter_changed")
        self.assertEqual((change["track_name"], change["track_type"], change["device_name"], change["parameter_name"]),
                         ("Keys", "midi", "Operator", "Filter Freq"))
        self.assertEqual((change["previous_parameter_value"], change["parameter_value"]), (0.5, 0.75))
        self.assertEqual((change["previous_parameter_value_percent"], change["parameter_value_percent"]), (50.0, 75.0))
        self.assertEqual((change["previous_parameter_display_value"], change["parameter_display_value"]),
                         ("0.5 Hz", "0.8 Hz"))
        self.assertIs(change["parameter_is_quantized"], False)
        self.assertEqual(change["device_chain"], "Operator > Reverb")
        self.assertEqual(change["device_id"], str(self.keys().devices[0]._live_ptr))

        # Turned back to where it started: nothing happened.
        cutoff.change("value", 0.9)
        cutoff.change("value", 0.75)
        self.settle()
        self.assertEqual(self.link.take("parameter_changed"), [])

    def test_automation_playing_back_is_not_the_producers_hand(self):
        volume = self.keys().devices[0].parameters[2]
        volume.automation_state = 1
        self.song.is_playing = True
        volume.change("value", 0.2)
        self.settle()
        self.assertEqual(self.link.take("parameter_changed"), [])
        self.song.is_playing = False
        volume.change("value", 0.4)
        self.settle()
        (change,) = self.link.take("parameter_changed")
        self.assertEqual((change["previous_parameter_value"], change["parameter_value"]), (0.2, 0.4))

    def test_tempo_and_meter_changes_settle_into_one_event(self):
        for bpm in (121.0, 124.0, 128.0):
            self.song.change("tempo", bpm)
            self.tick(0.05)
        self.song.change("signature_numerator", 7)
        self.song.change("signature_denominator", 8)
        self.settle()
        messages = self.link.take()
        tempo = [m for m in messages if m["event_type"] == "tempo_changed"]
        meter = [m for m in messages if m["event_type"] == "signature_changed"]
        self.assertEqual(len(tempo), 1)
        self.assertEqual((tempo[0]["bpm"], tempo[0]["payload"]), (128.0, {"bpm": 128.0, "previous_bpm": 120.0}))
        self.assertEqual(meter[0]["payload"], {"numerator": 7, "denominator": 8, "signature": "7/8",
                                              "previous_signature": "4/4"})

    def test_note_edits_carry_the_notes_before_and_after(self):
        clip = self.keys().clip_slots[0].clip
        clip.notes.append(L.Note(67, 2.0, 0.5, velocity=80.0, note_id=3))
        clip.fire("notes")
        clip.notes[0].velocity = 90.0
        clip.fire("notes")
        self.settle()
        (edit,) = self.link.take("clip_notes_changed")
        self.assertEqual((edit["track_name"], edit["clip_name"]), ("Keys", "Chords"))
        body = edit["payload"]
        self.assertEqual((body["change_kind"], body["previous_note_count"], body["note_count"]), ("notes_added", 2, 3))
        self.assertEqual((body["pitch_min"], body["pitch_max"], body["pitch_range"]), (60, 67, "C3\u2013G3"))
        self.assertEqual((body["previous_pitch_range"], body["distinct_pitches"]), ("C3\u2013E3", 3))
        self.assertEqual([n["pitch"] for n in body["midi_notes"]], [60, 64, 67])
        self.assertEqual([n["velocity"] for n in body["previous_midi_notes"]], [100.0, 100.0])
        self.assertEqual(body["midi_notes"][0]["velocity"], 90.0)
        self.assertEqual(body["velocity_mean"], 90.0)
        self.assertIs(body["midi_notes_truncated"], False)

        # A notes signal that changed nothing sends nothing.
        clip.fire("notes")
        self.settle()
        self.assertEqual(self.link.take("clip_notes_changed"), [])

    def test_clip_launches_and_stops(self):
        keys = self.keys()
        keys.change("playing_slot_index", 0)
        keys.change("playing_slot_index", -1)
        launched, stopped = self.link.take()
        self.assertEqual((launched["event_type"], launched["clip_name"], launched["payload"]["slot_index"]),
                         ("clip_launched", "Chords", 0))
        self.assertEqual((stopped["event_type"], stopped["payload"]), ("clip_stopped", {"slot_index": 0}))

    def test_tracks_devices_and_clips_coming_and_going(self):
        bass = L.Track("Bass", midi=True)
        self.song.add_track(bass)
        self.tick(0.1)
        self.assertEqual(self.types(), [])  # waits for the burst to settle
        self.tick(S.STRUCTURE_SETTLE_SECONDS)
        self.assertEqual(self.types(), ["track_created", "track_list_changed"])
        # The snapshot keeps its distance from the last one.
        self.tick(S.SNAPSHOT_SPACING_SECONDS)
        self.assertEqual(self.types(), ["live_set_snapshot", "heartbeat"])

        bass.add_device(L.Device("Wavetable", "InstrumentVector", kind=1))
        bass.clip_slots[1].put(L.Clip("Line", notes=[L.Note(36, 0.0, 0.5)]))
        self.tick(S.STRUCTURE_SETTLE_SECONDS + 0.01)
        messages = self.link.take()
        self.assertEqual([m["event_type"] for m in messages][:3], ["device_added", "device_chain_changed", "midi_clip_created"])
        self.assertEqual((messages[0]["device_name"], messages[0]["track_name"]), ("Wavetable", "Bass"))
        self.assertEqual(messages[2]["clip_name"], "Line")
        self.assertNotIn("live_set_snapshot", [m["event_type"] for m in messages])
        self.tick(S.SNAPSHOT_SPACING_SECONDS)
        self.assertIn("live_set_snapshot", self.types())

        self.song.remove_track(bass)
        self.tick(S.STRUCTURE_SETTLE_SECONDS + 0.01)
        (deleted,) = self.link.take("track_deleted")
        self.assertEqual(deleted["track_name"], "Bass")
        self.assertEqual(bass.listener_count(), 0)
        self.assertEqual(bass.devices[0].listener_count(), 0)

        self.keys().change("name", "Keys 2")
        self.keys().change("mute", True)
        renamed, muted = self.link.take()
        self.assertEqual((renamed["event_type"], renamed["track_name"], renamed["payload"]),
                         ("track_name_changed", "Keys 2", {"previous_name": "Keys"}))
        self.assertEqual(muted["event_type"], "track_muted")

    def test_saves_are_reported_with_the_sets_path(self):
        self.assertEqual(self.link.watch_path, "/music/Night Drive.als")
        self.link.saves.append("/music/Night Drive.als")
        self.tick(0.1)
        (saved,) = self.link.take("project_saved")
        self.assertEqual((saved["project_path"], saved["payload"]["project_path"]), ("/music/Night Drive.als",) * 2)
        self.song.change("file_path", "/music/Night Drive v2.als")
        (saved_as,) = self.link.take("project_saved")
        self.assertEqual(saved_as["payload"]["save_kind"], "save_as")
        self.assertEqual(saved_as["payload"]["previous_project_path"], "/music/Night Drive.als")
        self.assertEqual(self.link.watch_path, "/music/Night Drive v2.als")
        self.tick(S.SNAPSHOT_SPACING_SECONDS)
        snapshots = self.link.take("live_set_snapshot")
        self.assertEqual(snapshots[-1]["project_path"], "/music/Night Drive v2.als")

    def test_closing_removes_every_listener_and_says_goodbye(self):
        self.surface.disconnect()
        self.assertEqual(self.types(), ["bridge_stopped"])
        self.assertTrue(self.link.stopped)
        self.assertEqual(self.song.listener_count(), 0)
        for obj in self.song.every_object():
            self.assertEqual(obj.listener_count(), 0, obj)

    def test_a_failing_object_never_reaches_live(self):
        class Broken(L.Parameter):
            @property
            def value(self):
                raise RuntimeError("Object has been deleted")

            @value.setter
            def value(self, v):
                pass

        broken = Broken("Gone")
        self.keys().devices[1].parameters.append(broken)
        self.keys().devices[1].fire("parameters")
        self.tick(S.STRUCTURE_SETTLE_SECONDS + 0.01)
        broken.fire("value")
        self.settle()
        self.tick(S.SNAPSHOT_SPACING_SECONDS)
        self.assertIn("live_set_snapshot", self.types())


if __name__ == "__main__":
    unittest.main()
