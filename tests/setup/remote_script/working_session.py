# A producer's working session, played on the stand-in of Live with the real
# control-surface script and a real link to a capture listener: build a
# rack, move a pad's filter, mix, set the tempo and launch a loop, arrange,
# record a clip, edit notes in the Arrangement, save, mix a little more, and "Save As". The program test and the page's browser
# test both play it against a running tarrow-studio.
#
#   python3 working_session.py --port 9001 --folder /tmp/music [--clock-shift-ms N]

import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import script_harness  # noqa: E402,F401  (puts the script and the stand-in on the path)
import live_stand_in as L  # noqa: E402
from Tarrow import surface as S  # noqa: E402
from Tarrow.link import Link  # noqa: E402

SETTLE_SECONDS = 0.6
# Edits in the first seconds after a set loads are the load's own noise to
# the program; the session starts working after them.
LOAD_SECONDS = 5.5


def studio_set(path):
    kick_room = L.DeviceParameter("Decay", 0.4)
    drums = L.Track("1-Drums", midi=True, devices=[L.RackDevice("Drum Rack", "drum")])
    bass = L.Track("2-Bass", midi=True, devices=[L.Device("Operator", "Operator", 1, [
        L.DeviceParameter("Filter Freq", 0.6, 0.0, 1.0, " Hz"), L.DeviceParameter("Resonance", 0.2)])])
    vox = L.Track("3-Vox", midi=False, devices=[L.Device("Compressor", "Compressor2", 2, [
        L.DeviceParameter("Threshold", 0.5), kick_room])])
    reverb = L.Track("A-Reverb", midi=False, slots=0, role="return",
                     devices=[L.Device("Reverb", "Reverb", 2, [L.DeviceParameter("Dry/Wet", 1.0)])])
    return L.Song(tracks=[drums, bass, vox], return_tracks=[reverb], file_path=path)


class Player(object):
    """Runs the surface with a real link on Live's side, ticking as Live does."""

    def __init__(self, song, port, clock_shift_ms=0, wall_offset=0.0):
        os.environ["TARROW_CAPTURE_PORT"] = str(port)
        self.song = song
        self.shift = clock_shift_ms / 1000.0
        self.jitter = random.Random(43)
        self.link = Link(first_retry=0.05, watch_seconds=0.05)
        self.sent = []
        send = self.link.send

        def recording_send(line, kind=1, keep=True):
            self.sent.append((line, keep, self.link.connected))
            return send(line, kind, keep)

        self.link.send = recording_send
        start = [True]

        def wall():
            # The set was loaded a moment before the work began.
            if start[0]:
                start[0] = False
                return time.time() + self.shift - wall_offset
            return time.time() + self.shift

        S._first_in_process[0] = False
        self.surface = S.TarrowSurface(L.CInstance(song), link=self.link, wall_clock=wall)

    def tick(self):
        self.surface.update_display()

    def run(self, seconds):
        """Ticks as Live does: about every tenth of a second, never exactly."""
        deadline = time.time() + seconds
        while True:
            self.tick()
            if time.time() >= deadline:
                return
            time.sleep(min(self.jitter.uniform(0.05, 0.15), max(0.0, deadline - time.time())))

    def connect(self, seconds=30.0):
        deadline = time.time() + seconds
        while self.surface._seen_serial == 0:
            if time.time() > deadline:
                raise RuntimeError("the script never connected to Tarrow Studio")
            self.run(0.05)
        self.run(0.5)

    def step(self, action):
        action()
        self.run(SETTLE_SECONDS)

    def finish(self, seconds=2.5):
        self.run(seconds)
        self.surface.disconnect()
        self.link.stop()
        self.link.join(10.0)


def play(song, player, save_as):
    """The session itself; answers the objects the checks look at."""
    drums, bass, vox = song.tracks
    rack = drums.devices[0]
    made = {}

    def build_rack():
        made["kick"] = rack.add_pad(36, "Kick", [L.SimplerDevice("Simpler", "/samples/Kick 808.wav")])

    def move_pad_filter():
        simpler = made["kick"].devices[0]
        for value in (0.7, 0.55, 0.4):
            simpler.parameters[1].move(value)

    def mix():
        bass.mixer_device.volume.move(0.62)
        bass.mixer_device.panning.move(-0.25)
        bass.mixer_device.sends[0].move(0.4)
        made["kick"].mixer_device.volume.move(0.7)

    def tempo_and_a_loop():
        song.set("tempo", 124.0)
        made["riff"] = bass.clip_slots[0].create_clip(4.0, "Riff")

    def launch():
        bass.launch(0)

    def arrange():
        made["line"] = bass.create_arrangement_clip(0.0, 8.0, name="Bassline", notes=[
            L.MidiNote(36, 0.0, 1.0), L.MidiNote(36, 2.0, 1.0), L.MidiNote(43, 4.0, 1.0)])

    def move_clip():
        made["line"].move_to(8.0)

    def resize_clip():
        made["line"].resize(16.0)

    def record():
        vox.set("arm", True)
        song.record(True)

    def stop_recording():
        song.advance(8.0)
        song.record(False)
        song.stop()

    def edit_notes():
        line = made["line"]
        line.add_new_notes([L.MidiNote(48, 6.0, 0.5, velocity=90.0)])
        first = line.get_all_notes_extended()[0]
        line.edit_note(first.note_id, pitch=38)

    def save():
        song.save(song._path)

    def mix_after_saving():
        bass.mixer_device.volume.move(0.55)

    def save_under_new_name():
        song.save(save_as)

    for action in (build_rack, move_pad_filter, mix, tempo_and_a_loop, launch):
        player.step(action)
    # The producer turns from the Session loop to the Arrangement.
    player.run(2.5)
    for action in (arrange, move_clip, resize_clip, record):
        player.step(action)
    player.run(1.0)
    for action in (stop_recording, edit_notes, save):
        player.step(action)
    # The link looks at the set's file every few hundredths of a second.
    player.run(0.5)
    # One more move, kept by saving under a new name.
    player.step(mix_after_saving)
    player.run(0.5)
    player.step(save_under_new_name)
    # The path is polled once a second.
    player.run(1.5)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--clock-shift-ms", type=int, default=0)
    args = parser.parse_args()
    L.install_live_module((12, 0, 5))
    path = os.path.join(args.folder, "Night Drive.als")
    if not os.path.isdir(args.folder):
        os.makedirs(args.folder)
    with open(path, "wb") as out:
        out.write(b"set\n")
    song = studio_set(path)
    player = Player(song, args.port, args.clock_shift_ms, wall_offset=LOAD_SECONDS)
    player.connect()
    play(song, player, os.path.join(args.folder, "Night Drive v2.als"))
    player.finish()
    print("played %d lines" % len(player.sent))


if __name__ == "__main__":
    main()
