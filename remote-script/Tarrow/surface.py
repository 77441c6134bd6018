# The control surface Live talks to. Everything here runs on Live's own
# thread, in Live's listeners and in update_display (about ten times a
# second), and does only quick work: it reads Live's objects, folds bursts
# (a knob turn, a tempo drag, a run of note edits) into one event once they
# settle, and hands finished lines to the link. Nothing here may raise into
# Live: every entry point is guarded.

import json
import math
import time

from . import SCRIPT_VERSION
from . import describe as D
from .link import shared_link

try:
    import Live
except ImportError:  # outside Live
    Live = None

PROTOCOL = "tarrow.protocol.v1"
SOURCE = "control_surface"
SETTLE_SECONDS = 0.25
HEARTBEAT_SECONDS = 1.0
STRUCTURE_SETTLE_SECONDS = 0.3
SNAPSHOT_SPACING_SECONDS = 2.0
PATH_POLL_SECONDS = 1.0
JUST_OPENED_SECONDS = 60.0
# Below the listener's line limit with room for the message around it.
SNAPSHOT_LIMIT_BYTES = 3500000
LOGGED_FAILURES = 20
AUTOMATION_PLAYING = 1

# The first surface of a Live process is the one created as Live opens.
_first_in_process = [True]


def _finite(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


def encode(message):
    try:
        text = json.dumps(message, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    except ValueError:
        text = json.dumps(_finite(message), separators=(",", ":"), ensure_ascii=False)
    return (text + "\n").encode("utf-8")


def live_version():
    try:
        app = Live.Application.get_application()
        return "%d.%d.%d" % (app.get_major_version(), app.get_minor_version(), app.get_bugfix_version())
    except Exception:
        return None


class Observers(object):
    """Listeners added to Live's objects, so that all of them can be removed again."""

    def __init__(self):
        self._added = []

    def add(self, subject, prop, callback):
        try:
            getattr(subject, "add_%s_listener" % prop)(callback)
            self._added.append((subject, prop, callback))
        except Exception:
            pass

    def remove_all(self):
        for subject, prop, callback in self._added:
            try:
                if getattr(subject, "%s_has_listener" % prop)(callback):
                    getattr(subject, "remove_%s_listener" % prop)(callback)
            except Exception:
                pass  # the object is gone already
        self._added = []


class TarrowSurface(object):
    def __init__(self, c_instance, link=None, clock=time.monotonic, wall_clock=time.time):
        self._c = c_instance
        self._song = c_instance.song()
        self._clock = clock
        self._wall = wall_clock
        self._failures = 0
        # A link handed in belongs to this surface alone and ends with it.
        self._owns_link = link is not None
        self._link = link if link is not None else shared_link()
        self._link.log = self._log
        self._just_opened = _first_in_process[0]
        _first_in_process[0] = False
        self._created_at = clock()
        self._song_observers = Observers()
        self._observers = Observers()
        self._seen_serial = 0
        self._next_heartbeat = 0.0
        self._next_path_poll = 0.0
        self._structure_due = None
        self._snapshot_due = None
        self._last_snapshot = None
        self._pending_parameters = {}
        self._parameter_values = {}
        self._pending_notes = {}
        self._notes = {}
        self._tracks = {}
        self._tempo = D.number(D.attr(self._song, "tempo"))
        self._pending_tempo = None
        self._signature = self._read_signature()
        self._pending_signature = None
        self._path_listened = hasattr(self._song, "add_file_path_listener")
        self._path = self._read_path()
        self._link.watch_path = self._path
        self._link.saves.clear()
        self._attach_song()
        self._rebuild(report=False)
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
        pass

    def receive_midi(self, midi_bytes):
        pass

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

    # ------------------------------------------------------------ plumbing

    def _log(self, text):
        try:
            self._c.log_message(text)
        except Exception:
            pass

    def _guarded(self, action, *args):
        try:
            action(*args)
        except Exception as error:
            self._failures += 1
            if self._failures <= LOGGED_FAILURES:
                self._log("Tarrow: %s failed: %r" % (getattr(action, "__name__", "a step"), error))

    def _listener(self, action, *args):
        return lambda: self._guarded(action, *args)

    def _now_ms(self):
        return int(self._wall() * 1000)

    def _message(self, event_type, payload=None, **fields):
        message = {"protocol": PROTOCOL, "source": SOURCE, "event_type": event_type, "timestamp_ms": self._now_ms()}
        if self._path:
            message["project_path"] = self._path
            message["project_name"] = D.set_name(self._path)
        for key, value in fields.items():
            if value is not None:
                message[key] = value
        if payload is not None:
            message["payload"] = payload
        return message

    def _send(self, event_type, payload=None, **fields):
        return self._link.send(encode(self._message(event_type, payload, **fields)))

    def _read_path(self):
        path = D.attr(self._song, "file_path")
        return path if isinstance(path, str) and path else None

    def _read_signature(self):
        return (D.attr(self._song, "signature_numerator"), D.attr(self._song, "signature_denominator"))

    def _all_tracks(self):
        song = self._song
        tracks = [(t, i, False, False) for i, t in enumerate(D.listed(D.attr(song, "tracks")))]
        tracks += [(t, i, True, False) for i, t in enumerate(D.listed(D.attr(song, "return_tracks")))]
        master = D.attr(song, "master_track")
        if master is not None:
            tracks.append((master, 0, False, True))
        return tracks

    def _track_fields(self, track, is_return=False, is_master=False):
        return {
            "track_name": D.text(D.attr(track, "name")),
            "track_id": D.live_id(track),
            "track_type": D.track_kind(track, is_return, is_master),
        }

    # ------------------------------------------------------------ the song

    def _attach_song(self):
        song, add = self._song, self._song_observers.add
        add(song, "tempo", self._listener(self._on_tempo))
        add(song, "signature_numerator", self._listener(self._on_signature))
        add(song, "signature_denominator", self._listener(self._on_signature))
        add(song, "is_playing", self._listener(self._on_playing))
        for prop in ("tracks", "return_tracks", "scenes"):
            add(song, prop, self._listener(self._structure_changed))
        if self._path_listened:
            add(song, "file_path", self._listener(self._check_path))

    def _on_tempo(self):
        if self._pending_tempo is None:
            self._pending_tempo = {"before": self._tempo}
        self._pending_tempo["at"] = self._clock()

    def _on_signature(self):
        if self._pending_signature is None:
            self._pending_signature = {"before": self._signature}
        self._pending_signature["at"] = self._clock()

    def _on_playing(self):
        playing = bool(D.attr(self._song, "is_playing", False))
        self._send("transport_play" if playing else "transport_stop", {"playing": playing}, playing=playing,
                   bpm=D.number(D.attr(self._song, "tempo")))

    def _structure_changed(self):
        self._structure_due = self._clock() + STRUCTURE_SETTLE_SECONDS

    def _check_path(self):
        path = self._read_path()
        if path == self._path:
            return
        before = self._path
        self._path = path
        self._link.watch_path = path
        if path:
            # Within one surface the path changes only when the set is saved
            # (for the first time, or under a new name).
            self._send("project_saved", {"project_path": path, "project_name": D.set_name(path),
                                         "previous_project_path": before,
                                         "save_kind": "save_as" if before else "first_save"})
            self._snapshot_soon()

    def _snapshot_soon(self):
        now = self._clock()
        due = now if self._last_snapshot is None else max(now, self._last_snapshot + SNAPSHOT_SPACING_SECONDS)
        if self._snapshot_due is None or due < self._snapshot_due:
            self._snapshot_due = due

    # ------------------------------------------------------------ tracks and devices

    def _rebuild(self, report):
        self._observers.remove_all()
        add = self._observers.add
        seen = {}
        live_parameters, live_clips = set(), set()
        for track, index, is_return, is_master in self._all_tracks():
            key = D.live_id(track)
            devices = D.listed(D.attr(track, "devices"))
            facts = {
                "index": index,
                "is_return": is_return,
                "is_master": is_master,
                "name": D.text(D.attr(track, "name")),
                "mute": bool(D.attr(track, "mute", False)),
                "solo": bool(D.attr(track, "solo", False)),
                "arm": bool(D.attr(track, "arm", False)),
                "devices": [(D.live_id(d), D.text(D.attr(d, "name"))) for d in devices],
                "playing": D.attr(track, "playing_slot_index", -1),
                "clips": {},
            }
            add(track, "name", self._listener(self._on_track_name, track, key))
            add(track, "mute", self._listener(self._on_track_flag, track, key, "mute", "track_muted", "track_unmuted"))
            add(track, "solo", self._listener(self._on_track_flag, track, key, "solo", "track_soloed", "track_unsoloed"))
            if not is_return and not is_master and D.attr(track, "can_be_armed", False):
                add(track, "arm", self._listener(self._on_track_flag, track, key, "arm", "track_armed", "track_unarmed"))
            add(track, "devices", self._listener(self._structure_changed))
            for device in devices:
                add(device, "parameters", self._listener(self._structure_changed))
                for parameter in D.listed(D.attr(device, "parameters")):
                    pkey = (key, D.live_id(device), D.live_id(parameter))
                    live_parameters.add(pkey)
                    if pkey not in self._parameter_values:
                        self._parameter_values[pkey] = D.number(D.attr(parameter, "value"))
                    add(parameter, "value", self._listener(self._on_parameter, track, device, parameter, pkey))
            if not is_return and not is_master:
                add(track, "playing_slot_index", self._listener(self._on_playing_slot, track, key))
                for slot_index, slot in enumerate(D.listed(D.attr(track, "clip_slots"))):
                    add(slot, "has_clip", self._listener(self._structure_changed))
                    clip = D.attr(slot, "clip") if D.attr(slot, "has_clip", False) else None
                    if clip is None:
                        continue
                    ckey = D.live_id(clip)
                    facts["clips"][ckey] = (slot_index, bool(D.attr(clip, "is_midi_clip", False)), D.text(D.attr(clip, "name")))
                    if D.attr(clip, "is_midi_clip", False):
                        live_clips.add(ckey)
                        if ckey not in self._notes:
                            self._notes[ckey] = D.read_notes(clip)
                        add(clip, "notes", self._listener(self._on_notes, track, clip, ckey))
            if report:
                self._report_track(track, key, facts, self._tracks.get(key), is_return, is_master)
            seen[key] = facts
        if report:
            gone = [k for k in self._tracks if k not in seen]
            for k in gone:
                old = self._tracks[k]
                self._send("track_deleted", {"index": old["index"]}, track_name=old["name"], track_id=k)
            if gone or any(k not in self._tracks for k in seen):
                self._send("track_list_changed", {"track_count": len([f for f in seen.values() if not f["is_return"]
                                                                      and not f["is_master"]])})
        self._tracks = seen
        for pkey in [k for k in self._parameter_values if k not in live_parameters]:
            del self._parameter_values[pkey]
        for ckey in [k for k in self._notes if k not in live_clips]:
            del self._notes[ckey]

    def _report_track(self, track, key, facts, old, is_return, is_master):
        fields = self._track_fields(track, is_return, is_master)
        if old is None:
            self._send("return_track_added" if is_return else "track_created", {"index": facts["index"]}, **fields)
            return
        before = dict(old["devices"])
        after = dict(facts["devices"])
        changed = False
        for device_id, name in facts["devices"]:
            if device_id not in before:
                changed = True
                self._send("device_added", {"device_chain": D.device_chain_text(track)}, device_name=name,
                           device_id=device_id, device_chain=D.device_chain_text(track), **fields)
        for device_id, name in old["devices"]:
            if device_id not in after:
                changed = True
                self._send("device_removed", {"device_chain": D.device_chain_text(track)}, device_name=name,
                           device_id=device_id, device_chain=D.device_chain_text(track), **fields)
        if changed or [d for d, _ in old["devices"]] != [d for d, _ in facts["devices"]]:
            self._send("device_chain_changed", {"devices": [name for _, name in facts["devices"]]},
                       device_chain=D.device_chain_text(track), **fields)
        for ckey, (slot_index, is_midi, name) in facts["clips"].items():
            if ckey not in old["clips"]:
                self._send("midi_clip_created" if is_midi else "clip_created",
                           {"slot_index": slot_index, "is_midi_clip": is_midi}, clip_name=name, **fields)
        for ckey, (slot_index, is_midi, name) in old["clips"].items():
            if ckey not in facts["clips"]:
                self._send("clip_deleted", {"slot_index": slot_index, "is_midi_clip": is_midi}, clip_name=name, **fields)

    def _on_track_name(self, track, key):
        facts = self._tracks.get(key)
        name = D.text(D.attr(track, "name"))
        if facts is None or facts["name"] == name:
            return
        before, facts["name"] = facts["name"], name
        self._send("track_name_changed", {"previous_name": before},
                   **self._track_fields(track, facts["is_return"], facts["is_master"]))

    def _on_track_flag(self, track, key, prop, on_event, off_event):
        facts = self._tracks.get(key)
        value = bool(D.attr(track, prop, False))
        if facts is None or facts[prop] == value:
            return
        facts[prop] = value
        self._send(on_event if value else off_event, {prop: value},
                   **self._track_fields(track, facts["is_return"], facts["is_master"]))

    def _on_playing_slot(self, track, key):
        facts = self._tracks.get(key)
        index = D.attr(track, "playing_slot_index", -1)
        if facts is None or facts["playing"] == index:
            return
        before, facts["playing"] = facts["playing"], index
        fields = self._track_fields(track)
        if isinstance(index, int) and index >= 0:
            slots = D.listed(D.attr(track, "clip_slots"))
            clip = D.attr(slots[index], "clip") if index < len(slots) else None
            self._send("clip_launched", {"slot_index": index, "scene_index": index,
                                         "clip_id": D.live_id(clip) if clip is not None else None,
                                         "is_midi_clip": bool(D.attr(clip, "is_midi_clip", False))},
                       clip_name=D.text(D.attr(clip, "name")), **fields)
        elif isinstance(before, int) and before >= 0:
            self._send("clip_stopped", {"slot_index": before}, **fields)

    def _on_parameter(self, track, device, parameter, pkey):
        value = D.number(D.attr(parameter, "value"))
        if D.attr(self._song, "is_playing", False) and D.attr(parameter, "automation_state") == AUTOMATION_PLAYING:
            # Automation playing back is not the producer's hand.
            if pkey not in self._pending_parameters:
                self._parameter_values[pkey] = value
            return
        pending = self._pending_parameters.get(pkey)
        if pending is None:
            pending = {"track": track, "device": device, "parameter": parameter,
                       "before": self._parameter_values.get(pkey)}
            self._pending_parameters[pkey] = pending
        pending["after"] = value
        pending["at"] = self._clock()

    def _on_notes(self, track, clip, ckey):
        self._pending_notes[ckey] = {"track": track, "clip": clip, "at": self._clock()}

    # ------------------------------------------------------------ the tick

    def _tick(self):
        now = self._clock()
        serial = self._link.connection_serial
        if serial != self._seen_serial:
            self._seen_serial = serial
            self._announce(now)
        if not self._path_listened and now >= self._next_path_poll:
            self._next_path_poll = now + PATH_POLL_SECONDS
            self._check_path()
        while self._link.saves:
            saved = self._link.saves.popleft()
            if saved == self._path:
                self._send("project_saved", {"project_path": saved, "project_name": D.set_name(saved),
                                             "save_kind": "save"})
                self._snapshot_soon()
        if self._structure_due is not None and now >= self._structure_due:
            self._structure_due = None
            self._rebuild(report=True)
            self._snapshot_soon()
        self._flush_tempo(now)
        self._flush_signature(now)
        self._flush_parameters(now)
        self._flush_notes(now)
        if self._snapshot_due is not None and now >= self._snapshot_due:
            self._send_snapshot(now)
        if now >= self._next_heartbeat:
            self._next_heartbeat = now + HEARTBEAT_SECONDS
            self._heartbeat()

    def _announce(self, now):
        just_opened = self._just_opened and now - self._created_at <= JUST_OPENED_SECONDS
        self._just_opened = False
        version = live_version()
        self._send("bridge_started", {
            "script_version": SCRIPT_VERSION,
            "bridge_version": SCRIPT_VERSION,
            "live_version": version,
            "ableton_just_opened": just_opened,
            "set_path_available": self._path is not None or hasattr(self._song, "file_path"),
        })
        self._heartbeat()
        self._next_heartbeat = now + HEARTBEAT_SECONDS
        self._send_snapshot(now)

    def _heartbeat(self):
        self._send("heartbeat", {"bridge_version": SCRIPT_VERSION, "script_version": SCRIPT_VERSION},
                   playing=bool(D.attr(self._song, "is_playing", False)), bpm=D.number(D.attr(self._song, "tempo")))

    def _send_snapshot(self, now):
        self._snapshot_due = None
        self._last_snapshot = now
        snapshot = D.set_snapshot(self._song, self._path)
        line = encode(self._message("live_set_snapshot", snapshot, bpm=snapshot.get("tempo")))
        if len(line) > SNAPSHOT_LIMIT_BYTES:
            # A very large set still gets its tracks and devices across.
            snapshot = D.set_snapshot(self._song, self._path, with_parameters=False)
            line = encode(self._message("live_set_snapshot", snapshot, bpm=snapshot.get("tempo")))
        self._link.send(line)

    def _flush_tempo(self, now):
        pending = self._pending_tempo
        if pending is None or now - pending["at"] < SETTLE_SECONDS:
            return
        self._pending_tempo = None
        tempo = D.number(D.attr(self._song, "tempo"))
        self._tempo = tempo
        if tempo != pending["before"]:
            self._send("tempo_changed", {"bpm": tempo, "previous_bpm": pending["before"]}, bpm=tempo)

    def _flush_signature(self, now):
        pending = self._pending_signature
        if pending is None or now - pending["at"] < SETTLE_SECONDS:
            return
        self._pending_signature = None
        signature = self._read_signature()
        self._signature = signature
        if signature != pending["before"]:
            numerator, denominator = signature
            self._send("signature_changed", {"numerator": numerator, "denominator": denominator,
                                             "signature": "%s/%s" % (numerator, denominator),
                                             "previous_signature": "%s/%s" % pending["before"]})

    def _flush_parameters(self, now):
        for pkey, pending in list(self._pending_parameters.items()):
            if now - pending["at"] < SETTLE_SECONDS:
                continue
            del self._pending_parameters[pkey]
            before, after = pending["before"], pending["after"]
            self._parameter_values[pkey] = after
            if before == after:
                continue
            track, device, parameter = pending["track"], pending["device"], pending["parameter"]
            facts = self._tracks.get(pkey[0], {})
            fields = self._track_fields(track, facts.get("is_return", False), facts.get("is_master", False))
            self._send(
                "parameter_changed",
                {"parameter_id": pkey[2], "min": D.number(D.attr(parameter, "min")),
                 "max": D.number(D.attr(parameter, "max"))},
                device_name=D.text(D.attr(device, "name")),
                device_id=pkey[1],
                parameter_name=D.text(D.attr(parameter, "name")),
                parameter_value=after,
                previous_parameter_value=before,
                parameter_value_percent=D.percent_of(parameter, after),
                previous_parameter_value_percent=D.percent_of(parameter, before),
                parameter_display_value=D.shown_value(parameter, after) if after is not None else None,
                previous_parameter_display_value=D.shown_value(parameter, before) if before is not None else None,
                parameter_is_quantized=bool(D.attr(parameter, "is_quantized", False)),
                device_chain=D.device_chain_text(track),
                **fields)

    def _flush_notes(self, now):
        for ckey, pending in list(self._pending_notes.items()):
            if now - pending["at"] < SETTLE_SECONDS:
                continue
            del self._pending_notes[ckey]
            track, clip = pending["track"], pending["clip"]
            notes = D.read_notes(clip)
            if notes is None:
                continue
            before = self._notes.get(ckey)
            self._notes[ckey] = notes
            if before == notes:
                continue
            self._send("clip_notes_changed", D.note_edit_payload(track, clip, before, notes),
                       clip_name=D.text(D.attr(clip, "name")), **self._track_fields(track))

    def _disconnect(self):
        self._send("bridge_stopped", {"script_version": SCRIPT_VERSION})
        self._song_observers.remove_all()
        self._observers.remove_all()
        if self._owns_link:
            self._link.stop()
