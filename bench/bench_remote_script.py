# The control-surface script on a stand-in set the size of a finished song
# (the master template's: 39 tracks, 400 devices, several thousand
# parameters), beside floors measured in the same run on the same stand-in
# with no listeners at all:
#   - the rebuild (every watcher and listener of the set made) and the
#     snapshot (the whole set described, with every listener in place), each
#     against the plain read of the same objects a snapshot makes;
#   - one parameter move (heard, settled, read and sent), on the large set
#     against the same move on a set of one track: bounded whatever the size;
#   - a device added to one track (only that track's part rebuilt), likewise;
#   - on a set of 128,000 parameters, with a real clock, the ticks
#     from the first connection until the whole set has gone out: the
#     longest of them against their median (what Live's thread is held for
#     at most, against what it is held for as a rule).
# Prints the best of a few runs of each and the ratios.
#     python3 bench/bench_remote_script.py        (make bench runs it)

from __future__ import print_function

import collections
import gc
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "setup", "remote_script"))
sys.path.insert(0, os.path.join(ROOT, "remote-script"))

import live_stand_in as L  # noqa: E402

L.install_live_module((12, 0, 5))

from Tarrow import describe as D  # noqa: E402
from Tarrow import surface as S  # noqa: E402

RUNS = int(os.environ.get("SCRIPT_BENCH_RUNS", "7"))
MOVES = 200
GOAL = 2.0
# The set of the tick measure: 50 tracks of 10 devices with 255 parameters
# and the "Device On" switch each, 128,000 parameters in all.
HUGE_TRACKS, HUGE_DEVICES, HUGE_PARAMETERS = 50, 10, 255
TICK_RUNS = int(os.environ.get("SCRIPT_BENCH_TICK_RUNS", "3"))
TICK_GOAL = 2.0


class NullLink(object):
    connected = True
    connection_serial = 1

    def __init__(self):
        self.watch_path = None
        self.saves = collections.deque()
        self.file_changes = collections.deque()
        self.statuses = collections.deque()
        self.sent = 0

    def start(self):
        pass

    def stop(self):
        pass

    def send(self, line, kind=1, keep=True):
        self.sent += 1
        return True


class Clock(object):
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def best(values):
    # The machine is shared: whatever else runs only ever adds time, so the
    # least of a few runs is the figure.
    return min(values)


def seconds(action):
    # Each measure starts from a collected heap, so the one before it leaves
    # it no collection to pay for.
    gc.collect()
    start = time.process_time()
    action()
    return time.process_time() - start


def surface_on(song):
    clock = Clock()
    S._first_in_process[0] = False
    surface = S.TarrowSurface(L.CInstance(song), link=NullLink(), clock=clock, wall_clock=time.time)
    return surface, clock


def count(song):
    devices = parameters = 0
    stack = []
    for track in song.tracks + song.return_tracks + [song.master_track]:
        stack.extend(track.devices)
        parameters += len(track.mixer_device.sends) + 4
    while stack:
        device = stack.pop()
        devices += 1
        parameters += len(device.parameters)
        for chain in getattr(device, "chains", []):
            stack.extend(chain.devices)
            parameters += 2
    return devices, parameters


def whole_snapshot(surface, clock):
    surface._start_snapshot(clock())
    budget, S.TICK_BUDGET_SECONDS = S.TICK_BUDGET_SECONDS, 1e9
    try:
        surface._advance_snapshot()
    finally:
        S.TICK_BUDGET_SECONDS = budget
    assert surface._snapshot_job is None


def moves(surface, clock, param):
    """Heard, settled, looked at and sent, one after another."""
    value = [param.value]

    def run():
        for n in range(MOVES):
            value[0] = 0.1 + (n % 8) * 0.1
            param.move(value[0])
            clock.now += 0.3
            surface.update_display()
    return run


def huge_set():
    tracks = []
    for t in range(HUGE_TRACKS):
        devices = [L.Device("Device %d" % d, "Eq8", 2, [L.DeviceParameter("Param %d" % p, (p % 10) / 10.0)
                                                        for p in range(HUGE_PARAMETERS)])
                   for d in range(HUGE_DEVICES)]
        tracks.append(L.Track("%d-Track" % (t + 1), midi=t % 2 == 0, devices=devices, slots=8))
    return L.Song(tracks=tracks, file_path="/music/Huge.als", scenes=8)


def ticks_until_the_set_is_out(song):
    """The CPU time of each tick, from the first (which connects) until the
    set's snapshot has been handed to the link."""
    S._first_in_process[0] = False
    link = NullLink()
    # The script's budget per tick is kept on the clock the ticks are
    # measured with, the process's CPU time, so that other work on the
    # machine does not cut a tick short and lower the median.
    surface = S.TarrowSurface(L.CInstance(song), link=link, clock=time.process_time, wall_clock=time.time)
    ticks = []
    snapshots = []
    send = link.send

    def sending(line, kind=1, keep=True):
        if b'"live_set_snapshot"' in line[:200]:
            snapshots.append(len(line))
        return send(line, kind, keep)

    link.send = sending
    while not snapshots:
        gc.collect()
        start = time.process_time()
        surface.update_display()
        ticks.append(time.process_time() - start)
    surface.disconnect()
    return ticks, snapshots[0]


def main():
    huge = huge_set()
    devices, parameters = count(huge)
    print("stand-in set for the ticks: %d tracks, %d devices, %d parameters" % (len(huge.tracks), devices,
                                                                                  parameters))
    ratios = []
    for _ in range(TICK_RUNS):
        ticks, line = ticks_until_the_set_is_out(huge)
        ordered = sorted(ticks)
        median, longest = ordered[len(ordered) // 2], ordered[-1]
        ratios.append((longest / median, len(ticks), median, longest, line))
    ratio, count_of_ticks, median, longest, line = min(ratios)
    print("ticks until the set's %d-byte snapshot was out: %d; median %.1f ms CPU, longest %.1f ms CPU" % (
        line, count_of_ticks, median * 1000, longest * 1000))
    print("ratio longest tick / median tick: %.2f (goal: at most %.1f; best of %d)" % (ratio, TICK_GOAL,
                                                                                       TICK_RUNS))
    del huge

    song = L.a_large_set(file_path="/music/Master Template.als")
    devices, parameters = count(song)
    print("stand-in set: %d tracks, %d devices, %d parameters" % (len(song.tracks), devices, parameters))

    floors, snapshot_floors, rebuilds, snapshots = [], [], [], []
    listeners = 0
    for _ in range(RUNS):
        floors.append(seconds(lambda: D.set_snapshot(song, "/music/Master Template.als")))
        snapshot_floors.append(seconds(lambda: S.encode(D.set_snapshot(song, "/music/Master Template.als"))))
        holder = []
        rebuilds.append(seconds(lambda: holder.append(surface_on(song))))
        surface, clock = holder[0]
        listeners = L.total_listeners()
        snapshots.append(seconds(lambda: whole_snapshot(surface, clock)))
        surface.disconnect()
        if L.total_listeners() != 0:
            print("listeners left behind after disconnect: %d" % L.total_listeners())
            return 1
    floor, rebuild = best(floors), best(rebuilds)
    snapshot_floor, snapshot = best(snapshot_floors), best(snapshots)

    small = L.Song(tracks=[L.Track("1-Keys", devices=[L.Device("Operator", "Operator", 1, [
        L.DeviceParameter("Filter Freq", 0.5)])])], file_path="/music/Sketch.als")
    large_moves, small_moves, large_adds, small_adds = [], [], [], []
    for _ in range(RUNS):
        for target, times, adds in ((song, large_moves, large_adds), (small, small_moves, small_adds)):
            surface, clock = surface_on(target)
            surface.update_display()
            whole_snapshot(surface, clock)
            param = target.tracks[0].devices[0].parameters[1]
            sent = surface._link.sent
            times.append(seconds(moves(surface, clock, param)) / MOVES)
            if surface._link.sent - sent < MOVES:
                print("a parameter move was not sent")
                return 1

            def add():
                target.tracks[0].insert_device(L.Device("Utility", "StereoGain", 2, [L.DeviceParameter("Gain", 0.5)]))
                clock.now += 0.4
                surface._flush_pending(clock.now)

            adds.append(seconds(add))
            surface.disconnect()
            target.tracks[0].delete_device(len(target.tracks[0].devices) - 1)

    print("floor, every object a snapshot reads, read once with no listeners: %.1f ms CPU (best of %d)" % (
        floor * 1000, RUNS))
    print("rebuild, every watcher and its %d listeners: %.1f ms CPU" % (listeners, rebuild * 1000))
    print("ratio rebuild / floor: %.2f (goal: at most %.1f)" % (rebuild / floor, GOAL))
    print("floor, the snapshot made and encoded with no listeners: %.1f ms CPU" % (snapshot_floor * 1000))
    print("snapshot with every listener in place, over ticks: %.1f ms CPU" % (snapshot * 1000))
    print("ratio snapshot / floor: %.2f (goal: at most %.1f)" % (snapshot / snapshot_floor, GOAL))
    large, small_time = best(large_moves), best(small_moves)
    print("one parameter move, large set: %.1f us CPU; one-track set: %.1f us CPU" % (large * 1e6, small_time * 1e6))
    print("ratio move large / small: %.2f (goal: at most %.1f)" % (large / small_time, GOAL))
    large_add, small_add = best(large_adds), best(small_adds)
    print("a device added to one track, large set: %.2f ms CPU; one-track set: %.2f ms CPU" % (
        large_add * 1000, small_add * 1000))
    print("ratio device added large / small: %.2f" % (large_add / small_add))
    return 0


if __name__ == "__main__":
    sys.exit(main())
