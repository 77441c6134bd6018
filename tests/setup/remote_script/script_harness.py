# What the script's tests share: the script and the stand-in on the path, a
# link that keeps every line, a clock the test moves, and a surface on a
# stand-in set that a test drives as a producer would.

import collections
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT_DIR = os.environ.get("TARROW_SCRIPT_DIR", os.path.join(HERE, "..", "..", "..", "remote-script"))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
for path in (HERE, SCRIPT_DIR):
    if path not in sys.path:
        sys.path.insert(0, path)

import live_stand_in as L  # noqa: E402

L.install_live_module()

import Tarrow  # noqa: E402
from Tarrow import surface as S  # noqa: E402


class RecordingLink(object):
    """A link that is always connected and keeps every line it is handed."""

    def __init__(self):
        self.connected = True
        self.connection_serial = 1
        self.watch_path = None
        self.saves = collections.deque()
        self.file_changes = collections.deque()
        self.statuses = collections.deque()
        self.lines = []
        self.kinds = []
        self.started = self.stopped = False

    def start(self):
        self.started = True

    def send(self, line, kind=1, keep=True):
        assert line.endswith(b"\n") and b"\n" not in line[:-1]
        line.decode("ascii")  # the script sends ASCII only, whatever the names hold
        message = json.loads(line.decode("ascii"))
        self.lines.append(message)
        self.kinds.append((message["event_type"], kind, keep))
        return True

    def stop(self):
        self.stopped = True

    def take(self, *event_types):
        lines, self.lines = self.lines, []
        return [m for m in lines if not event_types or m["event_type"] in event_types]


class Clock(object):
    def __init__(self, now=5000.0):
        self.now = now

    def __call__(self):
        return self.now


class Wall(object):
    def __init__(self, now=1700000000.5):
        self.now = now

    def __call__(self):
        return self.now


def catalogue():
    """The capture listener's event types, from the program's own table."""
    import re
    with open(os.path.join(REPO, "src", "capture", "event_catalog.cpp")) as source:
        text = source.read()
    return re.findall(r'\{"([a-z_]+)", "[^"]*", "[^"]*", EventClass::\w+\}', text)


def not_sent():
    """The event types the README says the script does not send, with why."""
    found = {}
    with open(os.path.join(SCRIPT_DIR, "README.md")) as readme:
        inside = False
        for line in readme:
            if line.startswith("## "):
                inside = line.strip() == "## Events the script does not send"
                continue
            if inside and line.startswith("- `"):
                name, _, why = line[3:].partition("`")
                found[name] = why.strip(" :\u2014-\n")
    return found


class Session(object):
    """A surface on a stand-in set, and the means to drive it."""

    def __init__(self, song=None, path="/music/Night Drive.als", version=(12, 0, 5), connect=True):
        L.install_live_module(version)
        S._first_in_process[0] = True
        if callable(song):
            song = song()
        self.song = song if song is not None else L.a_small_set(path)
        self.live = L.CInstance(self.song)
        self.link = RecordingLink()
        self.clock = Clock()
        self.wall = Wall()
        self.surface = S.TarrowSurface(self.live, link=self.link, clock=self.clock, wall_clock=self.wall)
        if connect:
            self.tick()
            self.link.take()

    def tick(self, seconds=0.0):
        self.clock.now += seconds
        self.wall.now += seconds
        self.surface.update_display()

    def settle(self, seconds=0.7):
        """Lets every burst settle and be looked at (and the snapshot after it)."""
        for _ in range(int(seconds / 0.1) + 1):
            self.tick(0.1)

    def take(self, *event_types):
        return self.link.take(*event_types)

    def types(self):
        return [m["event_type"] for m in self.link.take()]

    def one(self, event_type):
        found = [m for m in self.link.lines if m["event_type"] == event_type]
        assert len(found) == 1, "%s: %r" % (event_type, [m["event_type"] for m in self.link.lines])
        return found[0]

    def keys(self):
        return self.song.tracks[0]
