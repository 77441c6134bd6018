# The control surface Live talks to. Everything here runs on Live's own
# thread: in the listeners of the watchers (watch.py), which only note what
# they heard, and in update_display, Live's tick of about a tenth of a
# second, which looks at what was heard once each burst has settled (a knob
# turn, a tempo drag, a run of note edits), reads Live, and hands finished
# lines to the link. Work that grows with the set (its snapshot) is spread
# over several ticks. Nothing here may raise into Live: every entry point and
# every single listener is guarded, so one failure never stops the others.

from __future__ import absolute_import, division

import bisect
import time

from . import SCRIPT_VERSION
from . import compat
from . import describe as D
from .catalogue import event_class
from .link import shared_link
from .watch import CueWatch, GrooveWatch, SceneWatch, TrackWatch, Watch, take_watch

try:
    import Live
except ImportError:  # outside Live
    Live = None

PROTOCOL = "tarrow.protocol.v1"
SOURCE = "control_surface"
HEARTBEAT_SECONDS = 1.0
SNAPSHOT_SPACING_SECONDS = 2.0
PATH_POLL_SECONDS = 1.0
JUST_OPENED_SECONDS = 60.0
TRANSPORT_SNAPSHOT_SECONDS = 30.0
# How long the tick may spend on a snapshot before it leaves the rest for
# the next one.
TICK_BUDGET_SECONDS = 0.015
# Below the listener's line limit with room for the message around it.
SNAPSHOT_LIMIT_BYTES = 3500000
LOGGED_FAILURES = 20
PLAYHEAD_SETTLE_SECONDS = 0.5
LAUNCH_REPEAT_SECONDS = 2.0
CAPTURE_SECONDS = 1.5
# The producer's own marks, given as note-ons on MIDI channel 16 of the
# script's input port (a pad or key sending them): the lowest note marks a
# creative decision, the next asks for a deep snapshot of the set.
MARK_CHANNEL = 15
DECISION_NOTE = 0
SNAPSHOT_NOTE = 1

# How long a kind of change is left to settle before it is looked at.
SETTLE_SECONDS = 0.25
SETTLE = {
    "value": SETTLE_SECONDS, "name": SETTLE_SECONDS, "preset": SETTLE_SECONDS, "notes": SETTLE_SECONDS,
    "gain": SETTLE_SECONDS, "pitch": SETTLE_SECONDS, "event": SETTLE_SECONDS, "tempo": SETTLE_SECONDS,
    "signature": SETTLE_SECONDS, "swing": SETTLE_SECONDS, "groove": SETTLE_SECONDS,
    "automation": 0.3, "devices": 0.3, "chains": 0.3, "parameters": 0.3, "slots": 0.3, "clip": 0.3,
    "arranged": 0.3, "shape": 0.3, "audio": 0.3, "warp_markers": 0.3, "envelopes": 0.3, "routing": 0.3,
    "macros": 0.3, "sample": 0.3, "scale": 0.3, "loop_region": 0.3, "tracks": 0.3, "scenes": 0.3, "cues": 0.3,
    "time": 0.3, "selected_track": 0.3, "selected_scene": 0.3, "device": 0.3, "focus": 0.3, "color": 0.2,
    "lanes": 0.3, "transport": 0.2, "record_state": 0.2, "grooves": 0.3, "amounts": SETTLE_SECONDS,
    "visible": 0.3,
}
STRUCTURE_SETTLE_SECONDS = 0.3

# The first surface of a Live process is the one created as Live opens.
_first_in_process = [True]


def encode(message):
    return (D.json_text(message) + "\n").encode("ascii")


def live_version():
    try:
        app = Live.Application.get_application()
        return "%d.%d.%d" % (app.get_major_version(), app.get_minor_version(), app.get_bugfix_version())
    except Exception:
        return None


def live_application():
    try:
        return Live.Application.get_application()
    except Exception:
        return None


class SongWatch(Watch):
    """The song's own listeners; what they hear is looked at by the surface."""

    __slots__ = ()

    def flush(self, kind, item):
        getattr(self.s, "_song_" + kind)(item)


class TarrowSurface(object):
    JUMP_PARAMETERS = 8
    THAW_SECONDS = 0.6

    def __init__(self, c_instance, link=None, clock=compat.monotonic, wall_clock=time.time):
        self._c = c_instance
        self.song = c_instance.song()
        self._clock = clock
        self._wall = wall_clock
        self._failures = 0
        # A link handed in belongs to this surface alone and ends with it.
        self._shares_link = link is None
        self._link = link if link is not None else shared_link()
        self._just_opened = _first_in_process[0]
        _first_in_process[0] = False
        self._created_at = clock()
        self._started_ms = int(wall_clock() * 1000)
        self._announced = False
        self._seen_serial = 0
        self._pending = {}
        self._later = []
        self._launches = {}
        self._launched_at = {}
        self._next_heartbeat = 0.0
        self._next_path_poll = 0.0
        self._next_transport_snapshot = None
        self._snapshot_due = None
        self._last_snapshot = None
        self._snapshot_job = None
        # A deep snapshot the producer asked for is under way.
        self._deep_snapshot = False
        self._captured_at = None
        self.device_index = {}
        self._path_readable = hasattr(self.song, "file_path")
        self._path = self._read_path()
        self._link.watch_path = self._path
        self._link.saves.clear()
        self._link.file_changes.clear()
        self._song_watch = SongWatch(self, "song")
        self.tracks, self.returns, self.master = [], [], None
        self.scenes, self.cues, self.grooves = [], [], []
        self._cue_times = []
        # A part of the set the script cannot follow is logged and left out;
        # the rest is captured all the same.
        self._guarded(self._read_song_state)
        self._guarded(self._attach_song)
        self._guarded(self._sync_tracks, None, False)
        self._guarded(self._sync_scenes, None, False)
        self._guarded(self._sync_cues, None, False)
        self._guarded(self._sync_grooves, None)
        self._link.start()

    # ------------------------------------------------------------ Live's calls

    def disconnect(self):
        self._guarded(self._disconnect)

    def update_display(self):
        self._guarded(self._tick)

    def refresh_state(self):
        pass

    def connect_script_instances(self, instanciated_scripts):
        pass

    def build_midi_map(self, midi_map_handle):
        self._guarded(self._map_marks, midi_map_handle)

    def receive_midi(self, midi_bytes):
        self._guarded(self._received_midi, midi_bytes)

    def port_settings_changed(self):
        pass

    def can_lock_to_devices(self):
        return False

    def suggest_input_port(self):
        return ""

    def suggest_output_port(self):
        return ""

    def suggest_map_mode(self, cc_no, channel):
        return -1

    def is_extension(self):
        return False

    # ------------------------------------------------------------ plumbing

    def _log(self, text):
        try:
            self._c.log_message("Tarrow: " + text)
        except Exception:
            pass

    def _guarded(self, action, *args):
        try:
            action(*args)
        except Exception as error:
            self._failed(getattr(action, "__name__", "a step"), error)

    def _failed(self, what, error):
        self._failures += 1
        if self._failures <= LOGGED_FAILURES:
            self._log("%s failed: %r" % (what, error))

    def marker(self, watch, kind):
        """The listener for one property of one watcher. It notes that it was
        heard, and when; Live's tick looks once the burst has settled."""
        pending, clock, wall = self._pending, self._clock, self._wall
        key = (id(watch), kind)

        def heard():
            try:
                item = pending.get(key)
                now = clock()
                if item is None:
                    pending[key] = [watch, kind, now, now, wall()]
                else:
                    item[3] = now
                    item[4] = wall()
            except Exception:
                pass

        return heard

    def heard(self, watch, kind):
        """What a watcher's own listener calls: the same note as a marker's."""
        try:
            key = (id(watch), kind)
            item = self._pending.get(key)
            now = self._clock()
            if item is None:
                self._pending[key] = [watch, kind, now, now, self._wall()]
            else:
                item[3] = now
                item[4] = self._wall()
        except Exception:
            pass

    def later(self, watch, kind, seconds):
        self._later.append([self._clock() + seconds, watch, kind, self._wall()])

    def forget(self, watch, kind):
        self._pending.pop((id(watch), kind), None)

    def emit(self, event_type, payload=None, fields=None, item=None, keep=True, timestamp_ms=None, playhead=True):
        if timestamp_ms is None:
            timestamp_ms = int(round((item[4] if item is not None else self._wall()) * 1000))
        message = {"protocol": PROTOCOL, "source": SOURCE, "event_type": event_type, "timestamp_ms": timestamp_ms}
        if self._path:
            message["project_path"] = self._path
            message["project_name"] = D.set_name(self._path)
        payload = dict(payload) if payload else {}
        if fields:
            for key, value in fields.items():
                if value is not None:
                    message[key] = value
            for key in ("track_name", "track_id", "clip_name", "device_name", "device_id", "parameter_name"):
                value = fields.get(key)
                if value is not None and key not in payload:
                    payload[key] = value
        if playhead:
            beats, position = D.playhead(self.song)
            if beats is not None:
                payload.setdefault("observed_arrangement_beats", beats)
                payload.setdefault("observed_arrangement_position", position)
        message["payload"] = payload
        return self._link.send(encode(message), event_class(event_type), keep)

    def playing(self):
        return bool(D.attr(self.song, "is_playing", False))

    def recording(self):
        return bool(D.attr(self.song, "record_mode", False)) or bool(D.attr(self.song, "session_record", False))

    def just_captured(self):
        return self._captured_at is not None and self._clock() - self._captured_at < CAPTURE_SECONDS

    def return_names(self):
        return [w.name for w in self.returns]

    def structure_changed(self):
        self._snapshot_soon()

    def cues_moved(self):
        # Live's objects have no order: two locators on one beat must never
        # be compared themselves.
        self._cue_times = sorted(((c.time, c) for c in self.cues if c.time is not None), key=lambda pair: pair[0])

    def note_launch(self, index, track, scene=None):
        entry = self._launches.setdefault(index, [set(), None])
        if track is not None:
            entry[0].add(track.key)
        if scene is not None:
            entry[1] = scene

    def _watches(self):
        watches = [self._song_watch] + self.tracks + self.returns + self.scenes + self.cues + self.grooves
        if self.master is not None:
            watches.append(self.master)
        return watches

    def count_listeners(self):
        return sum(w.count_listeners() for w in self._watches())

    def _read_path(self):
        path = D.attr(self.song, "file_path")
        return path if compat.is_text(path) and path else None

    # ------------------------------------------------------------ the song

    def _read_song_state(self):
        song = self.song
        self._tempo = D.number(D.attr(song, "tempo"))
        self._signature = D.signature_of(song)
        self._scale = D.scale_facts(song)
        self._swing = D.number(D.attr(song, "swing_amount"))
        self._groove = D.number(D.attr(song, "groove_amount"))
        self._flags = {}
        for prop in ("is_playing", "loop", "metronome", "record_mode", "session_record", "is_counting_in",
                     "can_capture_midi"):
            self._flags[prop] = D.attr(song, prop)
        self._loop_region = (D.number(D.attr(song, "loop_start")), D.number(D.attr(song, "loop_length")))
        self._record_state = self._read_many(("session_record_status", "arrangement_overdub",
                                              "session_automation_record", "re_enable_automation_enabled",
                                              "midi_recording_quantization"))
        self._transport = self._read_many(("punch_in", "punch_out", "back_to_arranger", "clip_trigger_quantization",
                                           "count_in_duration"))
        self._playhead = D.number(D.attr(song, "current_song_time"))
        self._playhead_moved = None
        self._section = None
        view = D.attr(song, "view")
        self._selected_track = D.live_id(D.attr(view, "selected_track")) if view is not None else None
        self._selected_scene = D.live_id(D.attr(view, "selected_scene")) if view is not None else None
        self._appointed = D.live_id(D.attr(song, "appointed_device")) if D.attr(song, "appointed_device") else None
        self._document_view = None

    def _read_many(self, names):
        out = {}
        for name in names:
            value = D.attr(self.song, name)
            if value is not None:
                out[name] = value if isinstance(value, bool) or compat.is_number(value) else D.text(value)
        return out

    def _attach_song(self):
        song, listen = self.song, self._song_watch.listen
        for prop, kind in (("tempo", "tempo"), ("signature_numerator", "signature"),
                           ("signature_denominator", "signature"), ("is_playing", "playing"), ("loop", "loop"),
                           ("loop_start", "loop_region"), ("loop_length", "loop_region"),
                           ("metronome", "metronome"), ("record_mode", "record"), ("session_record", "record"),
                           ("session_record_status", "record_state"), ("arrangement_overdub", "record_state"),
                           ("session_automation_record", "record_state"),
                           ("re_enable_automation_enabled", "record_state"),
                           ("midi_recording_quantization", "record_state"),
                           ("punch_in", "transport"), ("punch_out", "transport"),
                           ("back_to_arranger", "transport"), ("clip_trigger_quantization", "transport"),
                           ("count_in_duration", "transport"), ("is_counting_in", "counting"),
                           ("swing_amount", "swing"), ("groove_amount", "groove"), ("root_note", "scale"),
                           ("scale_name", "scale"), ("scale_intervals", "scale"), ("scale_mode", "scale"),
                           ("can_capture_midi", "capture"), ("tracks", "tracks"), ("return_tracks", "tracks"),
                           ("visible_tracks", "visible"),
                           ("scenes", "scenes"), ("cue_points", "cues"), ("appointed_device", "device")):
            listen(song, prop, kind)
        pool = D.attr(song, "groove_pool")
        if pool is not None:
            listen(pool, "grooves", "grooves")
        view = D.attr(song, "view")
        if view is not None:
            listen(view, "selected_track", "selected_track")
            listen(view, "selected_scene", "selected_scene")
            listen(view, "detail_clip", "focus")
        app = live_application()
        app_view = D.attr(app, "view") if app is not None else None
        if app_view is not None:
            self._document_view = D.text(D.attr(app_view, "focused_document_view"))
            listen(app_view, "focused_document_view", "focus")

    def _song_tempo(self, item):
        tempo = D.number(D.attr(self.song, "tempo"))
        before, self._tempo = self._tempo, tempo
        if tempo is None or tempo == before:
            return
        master = D.attr(self.song, "master_track")
        automation = D.attr(D.attr(D.attr(master, "mixer_device"), "song_tempo"), "automation_state")
        if automation == 1 and self.playing():
            return  # the tempo automation playing back
        self.emit("tempo_changed", {"bpm": tempo, "previous_bpm": before}, {"bpm": tempo}, item)

    def _song_signature(self, item):
        signature = D.signature_of(self.song)
        before, self._signature = self._signature, signature
        if signature == before:
            return
        if self.playing():
            # Playback crossing a meter change in the Arrangement, or a scene
            # that sets its own: not an edit.
            return
        numerator, denominator = signature
        self.emit("signature_changed", {
            "signature_numerator": numerator, "signature_denominator": denominator,
            "numerator": numerator, "denominator": denominator, "signature": "%s/%s" % signature,
            "previous_signature": "%s/%s" % before}, None, item)

    def _song_playing(self, item):
        playing = self.playing()
        if playing == self._flags.get("is_playing"):
            return
        self._flags["is_playing"] = playing
        self.emit("transport_play" if playing else "transport_stop", {"is_playing_now": playing},
                  self._transport_fields(), item)
        self._next_transport_snapshot = self._clock() + TRANSPORT_SNAPSHOT_SECONDS if playing else None
        if not playing:
            self._transport_snapshot(item)

    def _transport_fields(self):
        return {"playing": self.playing(), "bpm": D.number(D.attr(self.song, "tempo"))}

    def _song_flag(self, item, prop, event_type):
        value = bool(D.attr(self.song, prop, False))
        if value == self._flags.get(prop):
            return None
        self._flags[prop] = value
        return value

    def _song_loop(self, item):
        value = self._song_flag(item, "loop", "loop_toggled")
        if value is not None:
            start, length = self._loop_region
            self.emit("loop_toggled", {"loop": value, "loop_start": start, "loop_length": length}, None, item)

    def _song_loop_region(self, item):
        region = (D.number(D.attr(self.song, "loop_start")), D.number(D.attr(self.song, "loop_length")))
        before, self._loop_region = self._loop_region, region
        if region == before:
            return
        self.emit("loop_toggled", {"loop": bool(D.attr(self.song, "loop", False)), "loop_start": region[0],
                                   "loop_length": region[1], "previous_loop_start": before[0],
                                   "previous_loop_length": before[1], "change": "region"}, None, item)

    def _song_metronome(self, item):
        value = self._song_flag(item, "metronome", "metronome_toggled")
        if value is not None:
            self.emit("metronome_toggled", {"metronome": value}, None, item)

    def _armed(self):
        return [w for w in self.tracks if w.arm]

    def _song_record(self, item):
        for prop, where in (("record_mode", "arrangement"), ("session_record", "session")):
            value = bool(D.attr(self.song, prop, False))
            if value == bool(self._flags.get(prop)):
                continue
            self._flags[prop] = value
            armed = self._armed()
            fields = armed[0].fields() if len(armed) == 1 else None
            self.emit("recording_started" if value else "recording_stopped",
                      {prop: value, "record_kind": where, "armed_tracks": [w.name for w in armed]}, fields, item)

    def _changed_state(self, cached, names):
        now = self._read_many(names)
        changed = sorted(k for k in names if now.get(k) != cached.get(k))
        if not changed:
            return None
        payload = {}
        for key in changed:
            payload[key] = now.get(key)
            payload["previous_" + key] = cached.get(key)
            cached[key] = now.get(key)
        payload["changed"] = changed
        return payload

    def _song_record_state(self, item):
        payload = self._changed_state(self._record_state, list(self._record_state) or [
            "session_record_status", "arrangement_overdub", "session_automation_record",
            "re_enable_automation_enabled", "midi_recording_quantization"])
        if payload is not None:
            self.emit("recording_state_changed", payload, None, item)

    def _song_transport(self, item):
        payload = self._changed_state(self._transport, list(self._transport) or [
            "punch_in", "punch_out", "back_to_arranger", "clip_trigger_quantization", "count_in_duration"])
        if payload is not None:
            self.emit("transport_changed", payload, self._transport_fields(), item)

    def _song_counting(self, item):
        value = self._song_flag(item, "is_counting_in", "playback_state_changed")
        if value is not None:
            self.emit("playback_state_changed", {"is_counting_in": value}, self._transport_fields(), item)

    def _song_amount(self, item, prop, event_type, attribute):
        value = D.number(D.attr(self.song, prop))
        before = getattr(self, attribute)
        setattr(self, attribute, value)
        if value is None or value == before:
            return
        self.emit(event_type, {prop: value, "previous_" + prop: before}, None, item)

    def _song_swing(self, item):
        self._song_amount(item, "swing_amount", "swing_changed", "_swing")

    def _song_groove(self, item):
        self._song_amount(item, "groove_amount", "groove_changed", "_groove")

    def _song_scale(self, item):
        scale = D.scale_facts(self.song)
        before, self._scale = self._scale, scale
        if scale == before:
            return
        payload = dict(scale)
        for key in ("root_note", "root_note_name", "scale_name", "scale_intervals", "scale_mode"):
            if key in before:
                payload["previous_" + key] = before[key]
        self.emit("scale_changed", payload, None, item)

    def _song_capture(self, item):
        value = D.attr(self.song, "can_capture_midi")
        before, self._flags["can_capture_midi"] = self._flags.get("can_capture_midi"), value
        if before and not value:
            # Capture took what was played: the clip it makes is a recording.
            self._captured_at = self._clock()

    def _song_tracks(self, item):
        self._sync_tracks(item)

    def _song_visible(self, item):
        # A group folded shut or open: no event of its own, but the set's
        # description says which groups are folded.
        self._snapshot_soon()

    def _song_scenes(self, item):
        self._sync_scenes(item)

    def _song_cues(self, item):
        self._sync_cues(item)

    def _song_grooves(self, item):
        self._sync_grooves(item)

    def _song_selected_track(self, item):
        view = D.attr(self.song, "view")
        track = D.attr(view, "selected_track")
        key = D.live_id(track) if track is not None else None
        if key == self._selected_track:
            return
        self._selected_track = key
        watch = self._track_by_key(key)
        if watch is None:
            return
        fields = watch.fields()
        self.emit("track_selected", {"index": watch.index}, fields, item)
        facts = D.track_facts(track, watch.index, watch.is_return, watch.is_master, with_parameters=False)
        facts["available"] = True
        facts["clips"] = [dict(s["clip"], is_midi_clip=s["is_midi_clip"]) for s in facts.get("clip_slots", [])
                          if s.get("has_clip")]
        self.emit("selected_track_focus_snapshot", facts, fields, item)
        self.emit("focus_changed", {"reason": "selected_track", "view": self._document_view}, fields, item)
        if watch.kind == "group":
            self.emit("group_focused", {"index": watch.index}, fields, item)

    def _song_selected_scene(self, item):
        view = D.attr(self.song, "view")
        scene = D.attr(view, "selected_scene")
        key = D.live_id(scene) if scene is not None else None
        if key == self._selected_scene:
            return
        self._selected_scene = key
        for watch in self.scenes:
            if watch.key == key:
                self.emit("scene_changed", watch.payload(), None, item)
                return

    def _song_device(self, item):
        device = D.attr(self.song, "appointed_device")
        key = D.live_id(device) if device is not None else None
        if key == self._appointed:
            return
        self._appointed = key
        watch = self.device_index.get(key)
        if watch is None:
            return
        self.emit("device_selected", watch.device_payload(), dict(watch.track.fields(), **watch.device_fields()),
                  item)

    def _song_focus(self, item):
        app = live_application()
        shown = D.text(D.attr(D.attr(app, "view"), "focused_document_view")) if app is not None else None
        clip = D.attr(D.attr(self.song, "view"), "detail_clip")
        payload = {"reason": "view" if shown != self._document_view else "detail_clip", "view": shown}
        self._document_view = shown
        fields = None
        watch = self._track_by_key(self._selected_track)
        if watch is not None:
            fields = watch.fields()
        if clip is not None:
            payload["detail_clip_name"] = D.text(D.attr(clip, "name"))
        self.emit("focus_changed", payload, fields, item)

    def _track_by_key(self, key):
        for watch in self.tracks + self.returns + ([self.master] if self.master else []):
            if watch.key == key:
                return watch
        return None

    # ------------------------------------------------------------ structure

    def _sync_tracks(self, item, report=True):
        song = self.song
        entries = [(t, "track", i) for i, t in enumerate(D.listed(D.attr(song, "tracks")))]
        entries += [(t, "return", i) for i, t in enumerate(D.listed(D.attr(song, "return_tracks")))]
        old = dict((w.key, w) for w in self.tracks + self.returns)
        before_order = [w.key for w in self.tracks]
        tracks, returns, created = [], [], []
        for track, role, index in entries:
            key = D.live_id(track)
            watch = take_watch(old, key, lambda w: w.track)
            if watch is None or watch.role != role:
                if watch is not None:
                    old[key] = watch
                watch = TrackWatch(self, track, role, index)
                created.append(watch)
            watch.index = index
            (tracks if role == "track" else returns).append(watch)
        deleted = sorted(old.values(), key=lambda w: w.index)
        for watch in deleted:
            watch.dispose()
        if self.master is None:
            master = D.attr(song, "master_track")
            if master is not None:
                self.master = TrackWatch(self, master, "master", 0)
        self.tracks, self.returns = tracks, returns
        if not report:
            for watch in tracks:
                watch.group = watch.read_group()
            return
        self._report_tracks(item, created, deleted, before_order)
        self._snapshot_soon()

    def _report_tracks(self, item, created, deleted, before_order):
        by_key = dict((w.key, w) for w in self.tracks)
        # A frozen track flattened to audio in its place.
        flattened = []
        for gone in list(deleted):
            if not gone.frozen:
                continue
            for new in created:
                if new.role == gone.role and new.index == gone.index and new.name == gone.name and new.kind == "audio":
                    flattened.append(new)
                    deleted.remove(gone)
                    created.remove(new)
                    self.emit("track_flattened", {"is_frozen": False, "index": new.index,
                                                  "previous_track_id": gone.key}, new.fields(), item)
                    break
        for watch in deleted:
            self.emit("track_deleted", {"index": watch.index}, watch.fields(), item)
        for watch in created:
            if watch.role == "return":
                self.emit("return_track_added", {"index": watch.index}, watch.fields(), item)
                continue
            previous = self.tracks[watch.index - 1] if watch.index > 0 else None
            if previous is not None and previous not in created and self._same_track(previous, watch):
                self.emit("track_duplicated", {"index": watch.index, "source_track_name": previous.name,
                                               "source_track_id": previous.key}, watch.fields(), item)
            else:
                self.emit("track_created", {"index": watch.index}, watch.fields(), item)
            self._coverage(watch, item)
        names = dict((w.key, w.name) for w in self.tracks)
        for watch in self.tracks:
            group = watch.read_group()
            before = watch.group
            watch.group = group
            if group == before or watch in created and group is None:
                continue
            if group is not None:
                self.emit("tracks_grouped", {"group_track_name": names.get(group), "group_track_id": group},
                          watch.fields(), item)
            else:
                self.emit("track_ungrouped", {"previous_group_track_name": names.get(before),
                                              "previous_group_track_id": before}, watch.fields(), item)
        order = [w.key for w in self.tracks]
        survivors = [k for k in before_order if k in by_key]
        reordered = survivors != [k for k in order if k in set(survivors)]
        if created or deleted or reordered or flattened:
            self.emit("track_list_changed", {"track_count": len(self.tracks), "return_track_count": len(self.returns),
                                             "reordered": reordered, "track_names": [w.name for w in self.tracks]},
                      None, item)

    @staticmethod
    def _same_track(a, b):
        """Whether b looks like a copy of a (Live's Duplicate puts it right after)."""
        def shape(w):
            devices = [w.devices.devices[k].class_name for k in w.devices.order]
            clips = [(c.name, c.length, c.midi) for c in (s.clip for s in w.slots) if c is not None]
            return (w.kind, devices, clips, len(w.arranged))

        def bare(name):
            return (name or "").lstrip("0123456789-. ").strip()

        a_shape = shape(a)
        return bare(a.name) == bare(b.name) and a_shape == shape(b) and bool(a_shape[1] or a_shape[2] or a_shape[3])

    def _sync_scenes(self, item, report=True):
        scenes = D.listed(D.attr(self.song, "scenes"))
        old = dict((w.key, w) for w in self.scenes)
        fresh, created = [], []
        for index, scene in enumerate(scenes):
            key = D.live_id(scene)
            watch = take_watch(old, key, lambda w: w.scene)
            if watch is None:
                watch = SceneWatch(self, scene, index)
                created.append(watch)
            watch.index = index
            fresh.append(watch)
        for watch in old.values():
            watch.dispose()
        self.scenes = fresh
        if not report:
            return
        for watch in sorted(old.values(), key=lambda w: w.index):
            self.emit("scene_deleted", dict(watch.payload(), name=watch.name), None, item)
        for watch in created:
            self.emit("scene_created", watch.payload(), None, item)
        if created or old:
            self._snapshot_soon()

    def _sync_cues(self, item, report=True):
        cues = D.listed(D.attr(self.song, "cue_points"))
        old = dict((w.key, w) for w in self.cues)
        fresh, created = [], []
        for cue in cues:
            key = D.live_id(cue)
            watch = take_watch(old, key, lambda w: w.cue)
            if watch is None:
                watch = CueWatch(self, cue)
                created.append(watch)
            fresh.append(watch)
        for watch in old.values():
            watch.dispose()
        self.cues = fresh
        self.cues_moved()
        if not report:
            return
        for watch in old.values():
            self.emit("cue_point_deleted", watch.payload(), None, item)
        for watch in created:
            self.emit("cue_point_added", watch.payload(), None, item)
            self.emit("locator_added", watch.payload(), None, item)

    def _sync_grooves(self, item):
        """Watches the grooves in the set's Groove Pool; one added or taken
        out changes nothing yet: a clip playing with it is a clip's change."""
        grooves = D.listed(D.attr(D.attr(self.song, "groove_pool"), "grooves"))
        old = dict((w.key, w) for w in self.grooves)
        fresh = []
        for groove in grooves:
            watch = old.pop(D.live_id(groove), None)
            fresh.append(watch if watch is not None else GrooveWatch(self, groove))
        for watch in old.values():
            watch.dispose()
        self.grooves = fresh

    def _coverage(self, watch, item=None):
        """Says which track the script watches, and where it watches only
        part of a device's parameters."""
        truncated = []
        for key in watch.devices.order:
            for device in watch.devices.devices[key].every_device():
                if device.truncated:
                    truncated.append({"device_name": device.name, "watched": len(device.params),
                                      "available": len(device.params) + device.truncated})
        self.emit("focus_changed", {"reason": "watched", "truncated_devices": truncated}, watch.fields(), item,
                  keep=False, playhead=False)

    # ------------------------------------------------------------ the tick

    def _tick(self):
        now = self._clock()
        while self._link.statuses:
            self._log(self._link.statuses.popleft())
        serial = self._link.connection_serial
        if serial != self._seen_serial:
            self._seen_serial = serial
            self._guarded(self._announce, now)
        if now >= self._next_path_poll:
            self._next_path_poll = now + PATH_POLL_SECONDS
            self._guarded(self._check_path)
        self._take_file_news()
        self._guarded(self._watch_playhead, now)
        self._flush_pending(now)
        self._flush_later(now)
        self._guarded(self._finish_launches, now)
        if self._snapshot_due is not None and now >= self._snapshot_due and self._snapshot_job is None:
            self._start_snapshot(now)
        if self._snapshot_job is not None:
            self._guarded(self._advance_snapshot)
        if now >= self._next_heartbeat:
            self._next_heartbeat = now + HEARTBEAT_SECONDS
            self._guarded(self._heartbeat)
        if self._next_transport_snapshot is not None and now >= self._next_transport_snapshot:
            self._next_transport_snapshot = now + TRANSPORT_SNAPSHOT_SECONDS
            self._guarded(self._transport_snapshot, None)

    def _flush_pending(self, now):
        pending = self._pending
        due = []
        for key, item in list(pending.items()):
            if now - item[3] >= SETTLE.get(item[1], 0.0):
                del pending[key]
                due.append(item)
        if not due:
            return
        due.sort(key=lambda item: item[2])
        # A device's settled changes go together: a preset load or a
        # variation recall moves many of its parameters at once.
        groups, order = {}, []
        for item in due:
            watch, kind = item[0], item[1]
            device = None
            if kind == "value":
                device = getattr(watch, "device_watch", lambda: None)()
            elif kind in ("name", "preset") and hasattr(watch, "flush_group"):
                device = watch
            if device is None:
                order.append((None, item))
                continue
            if device not in groups:
                groups[device] = []
                order.append((device, None))
            groups[device].append(item)
        for device, item in order:
            if device is None:
                self._flush_one(item)
                continue
            items = groups[device]
            if len(items) == 1 and items[0][1] == "value":
                self._flush_one(items[0])
            elif device.alive:
                try:
                    device.flush_group(items)
                except Exception as error:
                    self._failed("a change of %s" % (device.name,), error)

    def _flush_one(self, item):
        watch = item[0]
        if not watch.alive:
            return
        try:
            watch.flush(item[1], item)
        except Exception as error:
            self._failed("a %s change" % item[1], error)

    def _flush_later(self, now):
        if not self._later:
            return
        due = [entry for entry in self._later if entry[0] <= now]
        self._later = [entry for entry in self._later if entry[0] > now]
        for when, watch, kind, wall in due:
            self._flush_one([watch, kind, when, when, wall])

    def _finish_launches(self, now):
        launches, self._launches = self._launches, {}
        for index, (tracks, scene) in sorted(launches.items()):
            if scene is None:
                if len(tracks) < 2 or index >= len(self.scenes):
                    continue
                scene = self.scenes[index]
            if now - self._launched_at.get(index, -1e9) < LAUNCH_REPEAT_SECONDS:
                continue
            self._launched_at[index] = now
            payload = scene.payload()
            payload["tracks_started"] = len(tracks)
            self.emit("scene_launched", payload)

    def _watch_playhead(self, now):
        beats = D.number(D.attr(self.song, "current_song_time"))
        if beats is None:
            return
        if self.playing():
            self._playhead = beats
            self._playhead_moved = None
            if not self._cue_times:
                return
            index = bisect.bisect_right([t for t, _ in self._cue_times], beats) - 1
            cue = self._cue_times[index][1] if index >= 0 else None
            key = cue.key if cue is not None else None
            if self._section is not None and key != self._section[0]:
                payload = {"section_name": cue.name if cue else None,
                           "section_start_beats": cue.time if cue else None,
                           "previous_section_name": self._section[1]}
                self.emit("arrangement_section_changed", payload, {
                    "observed_arrangement_beats": beats,
                    "observed_arrangement_position": D.position_text(self.song, beats)})
            self._section = (key, cue.name if cue else None)
            return
        self._section = None
        if beats != self._playhead:
            self._playhead = beats
            self._playhead_moved = now
        elif self._playhead_moved is not None and now - self._playhead_moved >= PLAYHEAD_SETTLE_SECONDS:
            self._playhead_moved = None
            self.emit("beat_time_changed", {}, {"observed_arrangement_beats": beats,
                                                "observed_arrangement_position": D.position_text(self.song, beats)})

    def _announce(self, now):
        reconnect = self._announced
        self._announced = True
        just_opened = self._just_opened and now - self._created_at <= JUST_OPENED_SECONDS
        self._just_opened = False
        # The bridge started when the set was loaded: a reconnect later on is
        # no set load, so it carries that first moment as its time.
        self.emit("bridge_started", {
            "script_version": SCRIPT_VERSION,
            "bridge_version": SCRIPT_VERSION,
            "live_version": live_version(),
            "ableton_just_opened": just_opened,
            "set_path_available": self._path_readable,
            "reconnect": reconnect,
            "started_at_ms": self._started_ms,
            "connected_at_ms": int(self._wall() * 1000),
        }, keep=False, timestamp_ms=self._started_ms, playhead=False)
        self._heartbeat()
        self._next_heartbeat = now + HEARTBEAT_SECONDS
        if self._path:
            self._project_context()
        for watch in self.tracks + self.returns + ([self.master] if self.master else []):
            self._coverage(watch)
        self._transport_snapshot(None, keep=False)
        self._snapshot_job = None
        self._start_snapshot(now)

    def _heartbeat(self):
        self.emit("heartbeat", {"bridge_version": SCRIPT_VERSION, "script_version": SCRIPT_VERSION,
                                "set_path_available": self._path_readable},
                  self._transport_fields(), keep=False, playhead=False)

    def _transport_snapshot(self, item, keep=True):
        song = self.song
        beats, position = D.playhead(song)
        self.emit("transport_snapshot", {
            "is_playing_now": self.playing(), "loop": bool(D.attr(song, "loop", False)),
            "record_mode": bool(D.attr(song, "record_mode", False)),
            "metronome": bool(D.attr(song, "metronome", False))},
            {"playing": self.playing(), "bpm": D.number(D.attr(song, "tempo")), "observed_arrangement_beats": beats,
             "observed_arrangement_position": position}, item, keep=keep)

    def _project_context(self):
        name = D.text(D.attr(self.song, "name")) or D.set_name(self._path)
        self.emit("project_context", {"project_name": name, "project_path": self._path}, None, keep=False,
                  playhead=False)

    def _snapshot_soon(self):
        now = self._clock()
        due = now + STRUCTURE_SETTLE_SECONDS
        if self._last_snapshot is not None:
            due = max(due, self._last_snapshot + SNAPSHOT_SPACING_SECONDS)
        if self._snapshot_due is None or due < self._snapshot_due:
            self._snapshot_due = due

    def _start_snapshot(self, now):
        self._snapshot_due = None
        self._last_snapshot = now
        self._snapshot_job = self._snapshot_steps("session_snapshot" if self._deep_snapshot else "live_set_snapshot")

    def _snapshot_steps(self, event_type):
        """The snapshot line, a bounded part per step; a set too large for one
        line is described again without its parameters, in steps as well."""
        for with_parameters in (True, False):
            text = None
            for text in D.snapshot_steps(self.song, self._path, with_parameters,
                                         SNAPSHOT_LIMIT_BYTES if with_parameters else None):
                if text is None:
                    yield None
            if text is None:
                yield None
                continue
            line = self._snapshot_line(text, event_type)
            if len(line) <= SNAPSHOT_LIMIT_BYTES or not with_parameters:
                yield event_type, line
                return
            yield None

    def _advance_snapshot(self):
        start = self._clock()
        job = self._snapshot_job
        while True:
            try:
                line = next(job)
            except StopIteration:
                self._snapshot_job = None
                return
            except Exception:
                self._snapshot_job = None
                self._deep_snapshot = False
                raise
            if line is not None:
                self._snapshot_job = None
                event_type, line = line
                if event_type == "live_set_snapshot":
                    self._link.send(line, event_class(event_type), keep=False)
                else:
                    # Asked for by the producer: held while Tarrow is away.
                    self._link.send(line, event_class(event_type))
                    self._deep_snapshot = False
                    self.emit("session_snapshot_completed", playhead=False)
                return
            if self._clock() - start >= TICK_BUDGET_SECONDS:
                return

    def _snapshot_line(self, payload, event_type):
        message = {"protocol": PROTOCOL, "source": SOURCE, "event_type": event_type,
                   "timestamp_ms": int(self._wall() * 1000), "bpm": D.number(D.attr(self.song, "tempo"))}
        if self._path:
            message["project_path"] = self._path
            message["project_name"] = D.set_name(self._path)
        # The payload is JSON already: the message is written around it.
        return (D.json_text(message)[:-1] + ',"payload":' + payload + "}\n").encode("ascii")

    def _check_path(self):
        if not self._path_readable:
            return
        path = self._read_path()
        if path == self._path or not path:
            return
        before = self._path
        self._path = path
        self._link.watch_path = path
        # Within one surface the path changes only when the set is saved: for
        # the first time, or under a new name.
        self._report_save(path, "save_as" if before else "first_save", before)
        self._project_context()

    def _saved(self, path):
        if path == self._path:
            self._report_save(path, "save", None)

    def _report_save(self, path, kind, before):
        payload = {"project_path": path, "project_name": D.set_name(path), "set_name": D.set_name(path),
                   "file_path": path, "save_kind": kind}
        if before:
            payload["previous_project_path"] = before
        self.emit("project_saved", payload, None, playhead=False)
        self._snapshot_soon()

    def _file_changed(self, path, exists):
        if path != self._path:
            return
        self.emit("project_file_changed", {"file_path": path, "project_path": path, "exists": exists,
                                           "change": "back" if exists else "missing"}, None, playhead=False)

    def _map_marks(self, midi_map_handle):
        forward = getattr(getattr(Live, "MidiMap", None), "forward_midi_note", None)
        if forward is None:
            return
        for note in (DECISION_NOTE, SNAPSHOT_NOTE):
            forward(self._c.handle(), midi_map_handle, MARK_CHANNEL, note)

    def _received_midi(self, midi_bytes):
        message = tuple(midi_bytes)
        if len(message) < 3 or message[0] != 0x90 | MARK_CHANNEL or message[2] == 0:
            return
        if message[1] == DECISION_NOTE:
            self.emit("creative_decision")
        elif message[1] == SNAPSHOT_NOTE and not self._deep_snapshot:
            self.emit("session_snapshot_started", playhead=False)
            self._deep_snapshot = True
            self._start_snapshot(self._clock())

    def _take_file_news(self):
        while self._link.saves:
            self._guarded(self._saved, self._link.saves.popleft())
        while self._link.file_changes:
            self._guarded(self._file_changed, *self._link.file_changes.popleft())

    def _disconnect(self):
        # A save noticed since the last tick is still this surface's to tell.
        self._take_file_news()
        self.emit("bridge_stopped", {"script_version": SCRIPT_VERSION}, playhead=False)
        for watch in self._watches():
            try:
                watch.dispose()
            except Exception as error:
                self._failed("removing listeners", error)
        self._pending.clear()
        self._later = []
        self._snapshot_job = None
        # The connection ends with the last surface: a reloaded script, or
        # the surface of the next set, starts on a connection of its own at
        # once instead of waiting behind one that has gone quiet.
        if self._shares_link:
            self._link.release()
        else:
            self._link.stop()
