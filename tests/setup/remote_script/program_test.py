# The control surface, driven through the stand-in of Live's objects, talks
# to the real capture listener of `tarrow-studio --headless`; what the
# program stored is read back with tarrow-command.

import contextlib
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

here = os.path.dirname(__file__)
sys.path.insert(0, here)
sys.path.insert(0, os.environ.get("TARROW_SCRIPT_DIR", os.path.join(here, "..", "..", "..", "remote-script")))

import live_stand_in as L  # noqa: E402

L.install_live_module()

from Tarrow import surface as S  # noqa: E402
from Tarrow.link import Link  # noqa: E402

STUDIO = os.environ.get("TARROW_STUDIO_BIN")
COMMAND = os.environ.get("TARROW_COMMAND_BIN")
WAIT_SECONDS = 30.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Clock(object):
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


@unittest.skipUnless(STUDIO and COMMAND, "TARROW_STUDIO_BIN and TARROW_COMMAND_BIN are not set")
class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarrow-script-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.data = os.path.join(self.root, "data")
        runtime = os.path.join(self.root, "run")
        os.makedirs(runtime, mode=0o700)
        self.capture_port = free_port()
        # The surface finds the listener where the program was told to listen.
        os.environ["TARROW_CAPTURE_PORT"] = str(self.capture_port)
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

    def command(self, name, args=None):
        done = subprocess.run([COMMAND, "--data", self.data, name] + ([json.dumps(args)] if args else []),
                              capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return json.loads(done.stdout)

    def stored_events(self):
        events = []
        for session in self.command("list_saved_sessions"):
            events += self.command("load_session_events", {"sessionId": session["id"]})["events"]
        return events

    def test_what_the_surface_observes_is_stored(self):
        set_path = os.path.join(self.root, "Night Drive.als")
        with open(set_path, "wb") as out:
            out.write(b"not a real set")
        song = L.a_small_set(set_path)
        clock = Clock()
        link = Link(first_retry=0.05, watch_seconds=0.05)
        self.assertEqual(link._address, ("127.0.0.1", self.capture_port))
        surface = S.TarrowSurface(L.CInstance(song), link=link, clock=clock)
        self.addCleanup(surface.disconnect)

        def tick(seconds=0.1):
            clock.now += seconds
            surface.update_display()

        deadline = time.monotonic() + WAIT_SECONDS
        while surface._seen_serial == 0:
            self.assertLess(time.monotonic(), deadline, "the surface never connected:\n" + "".join(self.output))
            tick()
            time.sleep(0.01)

        keys = song.tracks[0]
        keys.devices[0].parameters[1].change("value", 0.8)
        song.change("tempo", 126.0)
        clip = keys.clip_slots[0].clip
        clip.notes.append(L.Note(67, 2.0, 0.5, note_id=3))
        clip.fire("notes")
        keys.change("playing_slot_index", 0)
        tick(S.SETTLE_SECONDS + 0.05)
        os.utime(set_path, ns=(1, 1700000000123456789))
        while not any(m for m in list(link.saves)) and time.monotonic() < deadline:
            time.sleep(0.01)
        tick()

        wanted = {"bridge_started", "live_set_snapshot", "parameter_changed", "tempo_changed", "clip_notes_changed",
                  "clip_launched", "project_saved"}
        events = []
        while time.monotonic() < deadline:
            tick()
            events = self.stored_events()
            if wanted <= {e["type"] for e in events}:
                break
            time.sleep(0.2)
        by_type = {}
        for event in events:
            by_type.setdefault(event["type"], []).append(event)
        self.assertLessEqual(wanted, set(by_type), "stored: %s\n%s" % (sorted(by_type), "".join(self.output)))
        self.assertNotIn("heartbeat", by_type)

        for event in events:
            self.assertEqual(event["source"], "control_surface")
        started = json.loads(by_type["bridge_started"][0]["payload"])
        self.assertEqual(started["script_version"], S.SCRIPT_VERSION)
        change = by_type["parameter_changed"][0]
        self.assertEqual((change["track"], change["device"], change["parameter"]),
                         ("Keys", "Operator", "Filter Freq"))
        self.assertEqual((change["previous_parameter_value"], change["parameter_value"]), (0.5, 0.8))
        self.assertEqual(by_type["tempo_changed"][0]["bpm"], 126.0)
        notes = json.loads(by_type["clip_notes_changed"][0]["payload"])
        self.assertEqual((notes["previous_note_count"], notes["note_count"]), (2, 3))
        self.assertEqual(by_type["clip_launched"][0]["clip_name"], "Chords")
        # Histories leave the bulky snapshots out; the library holds them whole.
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % os.path.join(self.data, "tarrow-studio.sqlite"),
                                                uri=True)) as db:
            (payload,) = db.execute("SELECT payload FROM events WHERE event_type = 'live_set_snapshot' "
                                    "ORDER BY id LIMIT 1").fetchone()
        snapshot = json.loads(payload)
        self.assertEqual([t["name"] for t in snapshot["tracks"]], ["Keys", "Drums"])
        self.assertEqual(json.loads(by_type["project_saved"][0]["payload"])["project_path"], set_path)

        # The surface announced which script Live runs.
        self.assertEqual([v["script_version"] for v in self.command(
            "get_capture_script_versions", {"sessionIds": sorted({e["session_id"] for e in events})})],
            [S.SCRIPT_VERSION])


if __name__ == "__main__":
    unittest.main()
