# The control surface, driven through the stand-in of Live, talks to the
# real capture listener of `tarrow-studio --headless`; what the program
# stored is read back from its library. A producer's working session arrives
# as the events the program reads, with their fields; a connection lost in
# the middle of it loses no line.

import collections
import contextlib
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

import script_harness  # noqa: F401  (the script and the stand-in on the path)
import live_stand_in as L
import working_session as W

STUDIO = os.environ.get("TARROW_STUDIO_BIN")
COMMAND = os.environ.get("TARROW_COMMAND_BIN")
WAIT_SECONDS = 40.0


def free_port():
    with contextlib.closing(socket.socket()) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(STUDIO and COMMAND, "TARROW_STUDIO_BIN and TARROW_COMMAND_BIN are not set")
class ProgramTest(unittest.TestCase):
    def setUp(self):
        L.install_live_module((12, 0, 5))
        self.root = tempfile.mkdtemp(prefix="tarrow-script-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.data = os.path.join(self.root, "data")
        self.music = os.path.join(self.root, "music")
        os.makedirs(self.music)
        runtime = os.path.join(self.root, "run")
        os.makedirs(runtime, mode=0o700)
        self.capture_port = free_port()
        self.addCleanup(os.environ.pop, "TARROW_CAPTURE_PORT", None)
        env = dict(os.environ)
        env.update({
            "TARROW_DATA_DIR": self.data,
            "TARROW_LOG_DIR": os.path.join(self.root, "logs"),
            "XDG_RUNTIME_DIR": runtime,
            "HOME": os.path.join(self.root, "home"),
            "WINEPREFIX": os.path.join(self.root, "prefix"),
            "TARROW_CAPTURE_PORT": str(self.capture_port),
            "TARROW_DISABLE_SERUM_OBSERVER": "1",
        })
        self.program = subprocess.Popen([STUDIO, "--headless", "--port", str(free_port())], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_program)
        self.output = []
        ready = threading.Event()

        def read():
            for raw in self.program.stdout:
                line = raw.decode("utf-8", "replace")
                self.output.append(line)
                if line.startswith("Tarrow Studio page: "):
                    ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(WAIT_SECONDS):
            self.fail("tarrow-studio did not start:\n" + "".join(self.output))

    def stop_program(self):
        if self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        self.program.stdout.close()

    def library(self):
        return contextlib.closing(sqlite3.connect(
            "file:%s?mode=ro" % os.path.join(self.data, "tarrow-studio.sqlite"), uri=True, timeout=10))

    def stored(self, since_id=0):
        """Every stored event, oldest first, as a dict of its columns with the payload parsed."""
        with self.library() as db:
            db.row_factory = sqlite3.Row
            rows = db.execute("SELECT * FROM events WHERE id > ? ORDER BY id", (since_id,)).fetchall()
        out = []
        for row in rows:
            event = dict(row)
            try:
                event["payload"] = json.loads(event["payload"] or "{}")
            except ValueError:
                pass
            out.append(event)
        return out

    def command(self, name, args=None):
        done = subprocess.run([COMMAND, "--data", self.data, name] + ([json.dumps(args)] if args else []),
                              capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return json.loads(done.stdout)

    def wait_for_stored(self, sent):
        deadline = time.monotonic() + WAIT_SECONDS
        events = []
        while time.monotonic() < deadline:
            try:
                events = self.stored()
            except sqlite3.Error:
                events = []
            if len(events) >= len(sent):
                return events
            time.sleep(0.2)
        # Name the lines that never arrived, with the time the script stamped
        # on each, so a failure tells which step of the session they came from.
        missing = collections.Counter(m["event_type"] for m in sent) - collections.Counter(e["event_type"] for e in events)
        unstored = [(m["event_type"], m.get("timestamp_ms")) for m in sent if missing[m["event_type"]] > 0]
        self.fail("stored %d of %d events; not stored: %s; sent of those types: %s\n%s" % (
            len(events), len(sent), dict(missing), unstored, "".join(self.output[-30:])))

    def sent(self, player):
        """The lines the script handed its link that the program stores."""
        lines = []
        for line, keep, connected in player.sent:
            message = json.loads(line.decode("ascii"))
            if message["event_type"] == "heartbeat" or (not keep and not connected):
                continue
            lines.append(message)
        return lines

    def test_a_working_session_arrives_as_the_events_the_program_reads(self):
        path = os.path.join(self.music, "Night Drive.als")
        renamed = os.path.join(self.music, "Night Drive v2.als")
        with open(path, "wb") as out:
            out.write(b"set\n")
        song = W.studio_set(path)
        player = W.Player(song, self.capture_port, wall_offset=W.LOAD_SECONDS)
        player.connect()
        W.play(song, player, renamed)
        player.finish()
        sent = self.sent(player)
        events = self.wait_for_stored(sent)
        self.assertEqual(sorted(e["event_type"] for e in events), sorted(m["event_type"] for m in sent),
                         "every line the script sent is stored once")

        def find(event_type, **columns):
            payload = columns.pop("payload", {})
            for e in events:
                if e["event_type"] != event_type:
                    continue
                if all(e.get(k) == v for k, v in columns.items()) and all(
                        e["payload"].get(k) == v for k, v in payload.items()):
                    return e
            self.fail("no %s with %r %r among\n%s" % (event_type, columns, payload, "\n".join(
                "%s %s" % (e["event_type"], {k: e.get(k) for k in columns}) for e in events
                if e["event_type"] == event_type)))

        # Build a rack: a pad in the Drum Rack with a sample in its Simpler.
        added = find("device_added", track_name="1-Drums", device_name="Simpler")
        self.assertEqual(added["payload"]["device_path"], ["Drum Rack", "Kick", "Simpler"])
        find("sample_added", sample_name="Kick 808.wav", file_path="/samples/Kick 808.wav", track_name="1-Drums")
        # Move the pad's filter: one move from where it started to where it stopped.
        move = find("parameter_changed", device_name="Simpler", parameter_name="Filter Freq",
                    payload={"chain_name": "Kick", "rack_name": "Drum Rack"})
        self.assertEqual((move["previous_parameter_value"], move["parameter_value"], move["track_name"]),
                         (0.8, 0.4, "1-Drums"))
        self.assertEqual((move["previous_parameter_display_value"], move["parameter_display_value"]),
                         ("0.8 Hz", "0.4 Hz"))
        # Mix.
        find("volume_changed", track_name="2-Bass", device_name="Mixer", parameter_name="Volume", parameter_value=0.62)
        find("pan_changed", track_name="2-Bass", device_name="Mixer", parameter_name="Pan", parameter_value=-0.25)
        find("send_changed", track_name="2-Bass", device_name="Mixer", parameter_name="Send A",
             payload={"return_track_name": "A-Reverb"})
        find("volume_changed", track_name="1-Drums", device_name="Mixer", parameter_name="Kick Volume")
        # Arrange: a clip placed, moved and resized in the Arrangement.
        placed = find("clip_created", clip_name="Bassline", track_name="2-Bass")
        self.assertEqual((placed["payload"]["arrangement_start_beats"], placed["payload"]["arrangement_end_beats"]),
                         (0.0, 8.0))
        moved = find("clip_moved", clip_name="Bassline")
        self.assertEqual([moved["payload"][k] for k in ("previous_arrangement_start_beats",
                                                          "previous_arrangement_end_beats",
                                                          "arrangement_start_beats", "arrangement_end_beats")],
                         [0.0, 8.0, 8.0, 16.0])
        self.assertEqual(moved["payload"]["clip_id"], placed["payload"]["clip_id"])
        resized = find("clip_resized", clip_name="Bassline")
        self.assertEqual((resized["payload"]["arrangement_start_beats"], resized["payload"]["arrangement_end_beats"]),
                         (8.0, 24.0))
        # Record a clip on the armed audio track.
        find("track_armed", track_name="3-Vox")
        find("recording_started", track_name="3-Vox", payload={"record_kind": "arrangement"})
        find("clip_recording_started", track_name="3-Vox")
        recorded = find("audio_clip_recorded", track_name="3-Vox", sample_name="3-Vox 0001.wav")
        self.assertTrue(recorded["file_path"].endswith(os.path.join("Samples", "Recorded", "3-Vox 0001.wav")))
        find("clip_recording_stopped", track_name="3-Vox")
        find("recording_stopped")
        # Edit notes in the Arrangement: the notes before and after, with their ids.
        edit = find("clip_notes_changed", track_name="2-Bass", payload={"clip_name": "Bassline"})
        body = edit["payload"]
        self.assertEqual((body["previous_note_count"], body["note_count"], body["arrangement_start_beats"]), (3, 4, 8.0))
        self.assertEqual([n["note_id"] for n in body["midi_notes"]], [1, 2, 3, 4])
        self.assertEqual([n["pitch"] for n in body["midi_notes"]], [38, 36, 43, 48])
        self.assertEqual([n["pitch"] for n in body["previous_midi_notes"]], [36, 36, 43])
        # The tempo, and a loop launched in the Session.
        find("tempo_changed", bpm=124.0, payload={"previous_bpm": 120.0})
        find("midi_clip_created", clip_name="Riff", track_name="2-Bass", payload={"slot_index": 0})
        find("clip_launched", clip_name="Riff", track_name="2-Bass")
        # Save, then Save As.
        find("project_saved", payload={"save_kind": "save", "project_path": path})
        saved_as = find("project_saved", file_path=renamed, payload={"save_kind": "save_as", "project_path": renamed})
        self.assertEqual(saved_as["payload"]["previous_project_path"], path)

        # The work is no set load; it is filed under the set it was done in,
        # and the set saved under a new name is a version of its own.
        work = [e for e in events if e["event_type"] in ("parameter_changed", "volume_changed", "clip_created")]
        self.assertEqual([e["action_cause"] for e in work], ["unknown"] * len(work))
        before_save_as = [e for e in events if e["id"] < saved_as["id"] and e["event_type"] != "bridge_started"]
        self.assertEqual(len({e["session_id"] for e in before_save_as}), 1, "one take for the session's work")
        self.assertNotIn("heartbeat", [e["event_type"] for e in events])
        snapshot = find("live_set_snapshot")
        self.assertEqual([t["name"] for t in snapshot["payload"]["tracks"]], ["1-Drums", "2-Bass", "3-Vox"])
        self.assertEqual(find("bridge_started")["payload"]["script_version"], script_harness.Tarrow.SCRIPT_VERSION)
        takes = sorted({e["session_id"] for e in events})
        self.assertEqual([v["script_version"] for v in self.command("get_capture_script_versions",
                                                                     {"sessionIds": takes})],
                         [script_harness.Tarrow.SCRIPT_VERSION] * len(
                             [e for e in events if e["event_type"] == "bridge_started"]))
        paths = dict((s["id"], s["als_path"]) for s in self.command("list_saved_sessions"))
        self.assertEqual(paths[before_save_as[-1]["session_id"]], path)
        # The Save As saved that take's work, so it is that take's last event;
        # capture goes on in a take of the new set's own.
        self.assertEqual(saved_as["session_id"], before_save_as[-1]["session_id"])
        self.assertIn(renamed, paths.values())

    def test_a_connection_lost_in_the_middle_loses_no_line(self):
        path = os.path.join(self.music, "Loop.als")
        with open(path, "wb") as out:
            out.write(b"set\n")
        song = L.a_small_set(path)
        player = W.Player(song, self.capture_port, wall_offset=W.LOAD_SECONDS)
        player.connect()
        cutoff = song.tracks[0].devices[0].parameters[1]
        values = []
        for n in range(30):
            if n == 12:
                # The connection breaks under the script; it connects anew from another port.
                player.link._sock.shutdown(socket.SHUT_RDWR)
            # Each a tenth from the last, so that Live shows every one differently.
            value = round(0.1 + (n % 9) * 0.1, 2)
            values.append(value)
            cutoff.move(value)
            player.run(0.3)
        player.finish()
        sent = self.sent(player)
        events = self.wait_for_stored(sent)
        moves = [e["parameter_value"] for e in events if e["event_type"] == "parameter_changed"]
        self.assertEqual(sorted(moves), sorted(values), "every move stored once")
        starts = [e for e in events if e["event_type"] == "bridge_started"]
        self.assertEqual([s["payload"]["reconnect"] for s in starts], [False, True])
        self.assertEqual(starts[0]["timestamp_ms"], starts[1]["timestamp_ms"])
        after = [e for e in events if e["event_type"] == "parameter_changed" and e["id"] > starts[1]["id"]]
        self.assertTrue(after)
        self.assertEqual({e["action_cause"] for e in after}, {"unknown"}, "the edits after a reconnect count as work")
        self.assertIn("Tarrow Studio: capture client disconnected", "".join(self.output))


if __name__ == "__main__":
    unittest.main()
