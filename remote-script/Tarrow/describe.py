# Plain descriptions of Live's objects, in the shapes Tarrow Studio reads:
# tracks with their devices, racks and parameters for the set snapshot, one
# parameter's value as Live shows it, the notes of a MIDI clip, a position in
# the arrangement. Every read is guarded: an object Live has just deleted, or
# a property an older Live lacks, gives an absent value, never an exception.

from __future__ import absolute_import, division

import json
import os

from . import compat

NOTE_LIMIT = 512
PITCH_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
DEVICE_ROLES = {1: "instrument", 2: "audio_effect", 4: "midi_effect"}
WARP_MODES = ("Beats", "Tones", "Texture", "Re-Pitch", "Complex", "REX", "Complex Pro")
RACK_CLASSES = ("InstrumentGroupDevice", "DrumGroupDevice", "AudioEffectGroupDevice", "MidiEffectGroupDevice")
# Parameters watched per device; a plug-in can expose thousands.
PARAMETER_LIMIT = 512
# How much of a snapshot one step describes and encodes: a few dozen
# parameters, whatever the size of the set.
STEP_BYTES = 4000
STEP_ITEMS = 32


def attr(obj, name, default=None):
    try:
        return getattr(obj, name, default)
    except Exception:
        return default


def call(obj, name, *args):
    try:
        method = getattr(obj, name, None)
        return method(*args) if method is not None else None
    except Exception:
        return None


def live_id(obj):
    try:
        ptr = obj._live_ptr
    except Exception:
        ptr = None
    return str(ptr) if ptr is not None else str(id(obj))


def text(value):
    if value is None:
        return None
    if compat.is_text(value):
        return value
    try:
        shown = str(value)
    except Exception:
        return None
    # A description of a Python object is no value.
    return None if " object at 0x" in shown else shown


INFINITY = float("inf")


def number(value):
    # Read for every parameter of a set: the common case first.
    if type(value) is float:
        return value if value == value and -INFINITY < value < INFINITY else None
    if not compat.is_finite(value):
        return None
    return float(value)


def integer(value):
    if type(value) is int:
        return value
    return int(value) if compat.is_integer(value) else None


def flag(value, default=False):
    if isinstance(value, bool):
        return value
    if compat.is_integer(value):
        return value != 0
    return default


def listed(value):
    try:
        return list(value) if value is not None else []
    except Exception:
        return []


def set_name(path):
    if not path:
        return None
    name = os.path.basename(path.replace("\\", "/"))
    return name[:-4] if name.lower().endswith(".als") else name


def file_name(path):
    if not path:
        return None
    return os.path.basename(path.replace("\\", "/")) or None


def pitch_name(pitch):
    return "%s%d" % (PITCH_NAMES[pitch % 12], pitch // 12 - 2)


def signature_of(song):
    return (integer(attr(song, "signature_numerator")), integer(attr(song, "signature_denominator")))


def position_text(song, beats):
    """A position in the arrangement as bars.beats.sixteenths, 1-based, in the set's meter."""
    numerator, denominator = signature_of(song)
    if beats is None or not numerator or not denominator:
        return None
    beat = 4.0 / denominator
    bar = numerator * beat
    bars = int(beats // bar)
    within = beats - bars * bar
    beat_index = int(within // beat)
    sixteenth = int((within - beat_index * beat) // 0.25)
    return "%d.%d.%d" % (bars + 1, beat_index + 1, sixteenth + 1)


def playhead(song):
    beats = number(attr(song, "current_song_time"))
    return beats, position_text(song, beats)


# ---------------------------------------------------------------- parameters


def shown_value(parameter, value):
    if value is None:
        return None
    shown = text(call(parameter, "str_for_value", value))
    if shown is None:
        shown = text(parameter)
    return shown


def percent_of(parameter, value):
    low, high = number(attr(parameter, "min")), number(attr(parameter, "max"))
    if value is None or low is None or high is None or high <= low:
        return None
    return round((value - low) / (high - low) * 100.0, 3)


def parameter_facts(parameter):
    value = number(attr(parameter, "value"))
    low, high = number(attr(parameter, "min")), number(attr(parameter, "max"))
    quantized = bool(attr(parameter, "is_quantized", False))
    facts = {
        "id": live_id(parameter),
        "name": text(attr(parameter, "name")),
        "value": value,
        "min": low,
        "max": high,
        "display_value": shown_value(parameter, value),
        "is_quantized": quantized,
        "is_enabled": bool(attr(parameter, "is_enabled", True)),
    }
    if value is not None and low is not None and high is not None and high > low:
        facts["normalized_value"] = (value - low) / (high - low)
    if not quantized:
        default = number(attr(parameter, "default_value"))
        if default is not None:
            facts["default_value"] = default
    else:
        facts["value_items"] = [text(item) for item in listed(attr(parameter, "value_items"))]
    state = integer(attr(parameter, "automation_state"))
    if state is not None:
        facts["automation_state"] = state
    relevance = integer(attr(parameter, "state"))
    if relevance is not None:
        facts["state"] = relevance
    return facts


# ---------------------------------------------------------------- devices and tracks


def device_role(device):
    return DEVICE_ROLES.get(attr(device, "type"), "audio_effect")


def is_rack(device):
    return bool(attr(device, "can_have_chains", False))


def device_facts(device, with_parameters=True, depth=0):
    """A device with its parameters; a rack with its chains and their devices,
    however deep they nest."""
    return resolved(_device(device, with_parameters, depth))


def _device(device, with_parameters=True, depth=0):
    facts = Facts({
        "id": live_id(device),
        "name": text(attr(device, "name")),
        "class_name": text(attr(device, "class_name")),
        "class_display_name": text(attr(device, "class_display_name")),
        "role": device_role(device),
        "type": integer(attr(device, "type")),
        "is_active": bool(attr(device, "is_active", True)),
    })
    parameters = listed(attr(device, "parameters"))
    facts["host_parameter_count"] = len(parameters)
    if with_parameters:
        facts["parameters"] = Items(parameters[:PARAMETER_LIMIT], parameter_facts)
    if is_rack(device):
        notes = pad_notes(device)
        facts["chains"] = Items(enumerate(listed(attr(device, "chains"))),
                                lambda pair: _chain(pair[1], pair[0], with_parameters, depth + 1, notes))
        returns = listed(attr(device, "return_chains"))
        if returns:
            facts["return_chains"] = Items(enumerate(returns),
                                           lambda pair: _chain(pair[1], pair[0], with_parameters, depth + 1))
        macros = attr(device, "macros_mapped")
        if macros is not None:
            facts["macros_mapped"] = [bool(m) for m in listed(macros)]
        count = integer(attr(device, "variation_count"))
        if count is not None:
            facts["variation_count"] = count
    if attr(device, "can_have_drum_pads", False):
        facts["drum_pads"] = Items(listed(attr(device, "drum_pads")), _drum_pad)
    sample = attr(device, "sample")
    if sample is not None:
        path = text(attr(sample, "file_path"))
        if path:
            facts["sample_path"] = path
            facts["sample_name"] = file_name(path)
    return facts


def _drum_pad(pad):
    if not listed(attr(pad, "chains")):
        return SKIP
    return {"id": live_id(pad), "name": text(attr(pad, "name")), "note": integer(attr(pad, "note"))}


def pad_notes(rack):
    """The note of the drum pad each chain of a Drum Rack sits on, by the
    chain's id. A chain's own out_note is what it plays its devices (C3
    unless changed), not the pad's note."""
    notes = {}
    if not attr(rack, "can_have_drum_pads", False):
        return notes
    for pad in listed(attr(rack, "drum_pads")):
        chains = listed(attr(pad, "chains"))
        if chains:
            note = integer(attr(pad, "note"))
            for chain in chains:
                notes[live_id(chain)] = note
    return notes


def pad_note(notes, chain):
    # A nested Drum Rack lists no pads; from Live 12.3 its chains tell the
    # note they take in.
    note = notes.get(live_id(chain))
    return note if note is not None else integer(attr(chain, "in_note"))


def _chain(chain, index, with_parameters=True, depth=1, notes=None):
    facts = Facts({
        "id": live_id(chain),
        "name": text(attr(chain, "name")),
        "index": index,
        "mute": bool(attr(chain, "mute", False)),
        "solo": bool(attr(chain, "solo", False)),
        "devices": Items(listed(attr(chain, "devices")), lambda d: _device(d, with_parameters, depth)),
    })
    note = pad_note(notes or {}, chain)
    if note is not None:
        facts["note"] = note
    mixer = attr(chain, "mixer_device")
    if mixer is not None and with_parameters:
        facts["mixer"] = mixer_facts(mixer)
    return facts


def mixer_facts(mixer):
    facts = {}
    for key in ("volume", "panning", "left_split_stereo", "right_split_stereo", "crossfader", "cue_volume"):
        parameter = attr(mixer, key)
        if parameter is not None:
            facts[key] = parameter_facts(parameter)
    sends = listed(attr(mixer, "sends"))
    if sends:
        facts["sends"] = [parameter_facts(p) for p in sends]
    assign = integer(attr(mixer, "crossfade_assign"))
    if assign is not None:
        facts["crossfade_assign"] = assign
    return facts


def track_kind(track, is_return=False, is_master=False):
    if is_master:
        return "master"
    if is_return:
        return "return"
    if attr(track, "is_foldable", False):
        return "group"
    return "midi" if attr(track, "has_midi_input", False) else "audio"


def routing_text(track, name):
    """The display name of one of a track's routings (never the object itself)."""
    routing = attr(track, name)
    if routing is None:
        return None
    if compat.is_text(routing):
        return routing or None
    return text(attr(routing, "display_name"))


def track_facts(track, index, is_return=False, is_master=False, with_parameters=True):
    return resolved(_track(track, index, is_return, is_master, with_parameters))


def _track(track, index, is_return=False, is_master=False, with_parameters=True):
    facts = Facts({
        "id": live_id(track),
        "name": text(attr(track, "name")),
        "index": index,
        "type": track_kind(track, is_return, is_master),
        "color": integer(attr(track, "color")),
        "is_foldable": bool(attr(track, "is_foldable", False)),
        "has_midi_input": bool(attr(track, "has_midi_input", False)),
        "devices": Items(listed(attr(track, "devices")), lambda d: _device(d, with_parameters)),
    })
    if not is_master:
        facts["mute"] = bool(attr(track, "mute", False))
        facts["solo"] = bool(attr(track, "solo", False))
    if not is_master and not is_return and attr(track, "can_be_armed", False):
        facts["arm"] = bool(attr(track, "arm", False))
    if attr(track, "is_foldable", False):
        fold = integer(attr(track, "fold_state"))
        if fold is not None:
            facts["fold_state"] = fold
    if attr(track, "can_be_frozen", False):
        facts["is_frozen"] = bool(attr(track, "is_frozen", False))
    if attr(track, "is_grouped", False):
        group = attr(track, "group_track")
        if group is not None:
            facts["group_track_id"] = live_id(group)
    mixer = attr(track, "mixer_device")
    if mixer is not None and with_parameters:
        facts["mixer"] = mixer_facts(mixer)
    if not is_master and not is_return:
        facts["clip_slots"] = Items(listed(attr(track, "clip_slots")), _slot)
        arranged = listed(attr(track, "arrangement_clips"))
        if arranged:
            facts["arrangement_clips"] = Items(arranged, clip_facts)
        for key in ("input_routing_type", "input_routing_channel"):
            shown = routing_text(track, key)
            if shown is not None:
                facts[key] = shown
    if not is_master:
        for key in ("output_routing_type", "output_routing_channel"):
            shown = routing_text(track, key)
            if shown is not None:
                facts[key] = shown
    return facts


def _slot(slot):
    clip = attr(slot, "clip") if attr(slot, "has_clip", False) else None
    if clip is None:
        return {"has_clip": False}
    return {"has_clip": True, "is_midi_clip": bool(attr(clip, "is_midi_clip", False)), "clip": clip_facts(clip)}


def clip_facts(clip):
    facts = {
        "id": live_id(clip),
        "name": text(attr(clip, "name")),
        "is_midi_clip": bool(attr(clip, "is_midi_clip", False)),
        "length": number(attr(clip, "length")),
        "looping": bool(attr(clip, "looping", False)),
        "color": integer(attr(clip, "color")),
    }
    if attr(clip, "is_arrangement_clip", False):
        facts["start_time"] = number(attr(clip, "start_time"))
        facts["end_time"] = number(attr(clip, "end_time"))
    if attr(clip, "is_audio_clip", False):
        path = text(attr(clip, "file_path"))
        if path:
            facts["file_path"] = path
            facts["sample_name"] = file_name(path)
    return facts


def device_chain_text(names):
    return " > ".join(name or "?" for name in names)


def all_tracks(song):
    """(track, index, is_return, is_master) for every track, the main one last."""
    tracks = [(t, i, False, False) for i, t in enumerate(listed(attr(song, "tracks")))]
    tracks += [(t, i, True, False) for i, t in enumerate(listed(attr(song, "return_tracks")))]
    master = attr(song, "master_track")
    if master is not None:
        tracks.append((master, 0, False, True))
    return tracks


def song_facts(song, path):
    numerator, denominator = signature_of(song)
    facts = {
        "project_name": set_name(path),
        "project_path": path,
        "tempo": number(attr(song, "tempo")),
        "signature_numerator": numerator,
        "signature_denominator": denominator,
        "is_playing": bool(attr(song, "is_playing", False)),
        "scene_count": len(listed(attr(song, "scenes"))),
        "scenes": [{"id": live_id(s), "name": text(attr(s, "name")), "index": i}
                   for i, s in enumerate(listed(attr(song, "scenes")))],
        "cue_points": [{"id": live_id(c), "name": text(attr(c, "name")), "time": number(attr(c, "time"))}
                       for c in listed(attr(song, "cue_points"))],
        "loop": bool(attr(song, "loop", False)),
        "swing_amount": number(attr(song, "swing_amount")),
        "groove_amount": number(attr(song, "groove_amount")),
    }
    facts.update(scale_facts(song))
    master = attr(song, "master_track")
    tempo_parameter = attr(attr(master, "mixer_device"), "song_tempo") if master is not None else None
    if tempo_parameter is not None:
        state = integer(attr(tempo_parameter, "automation_state"))
        if state is not None:
            facts["tempo_automated"] = state != 0
    return facts


def scale_facts(song):
    facts = {}
    root = integer(attr(song, "root_note"))
    if root is not None:
        facts["root_note"] = root
        facts["root_note_name"] = PITCH_NAMES[root % 12]
    name = text(attr(song, "scale_name"))
    if name:
        facts["scale_name"] = name
    intervals = attr(song, "scale_intervals")
    if intervals is not None:
        facts["scale_intervals"] = [i for i in (integer(v) for v in listed(intervals)) if i is not None]
    mode = attr(song, "scale_mode")
    if isinstance(mode, bool):
        facts["scale_mode"] = mode
    return facts


def _snapshot(song, path, with_parameters):
    def described(entry):
        track, index, is_return, is_master = entry
        return _track(track, index, is_return, is_master, with_parameters)

    snapshot = Facts(song_facts(song, path))
    tracks = all_tracks(song)
    snapshot["tracks"] = Items([t for t in tracks if not t[2] and not t[3]], described)
    snapshot["return_tracks"] = Items([t for t in tracks if t[2]], described)
    for entry in tracks:
        if entry[3]:
            snapshot["master_track"] = described(entry)
    if not with_parameters:
        snapshot["parameters_omitted"] = True
    return snapshot


def snapshot_steps(song, path, with_parameters=True, limit=None):
    """The set snapshot's JSON text, made a bounded part at a time so that a
    large set is spread over several of Live's ticks: every step but the
    last yields None, the last the whole text. Past `limit` bytes it stops
    without one."""
    return encoding_steps(_snapshot(song, path, with_parameters), limit)


def set_snapshot(song, path, with_parameters=True):
    return resolved(_snapshot(song, path, with_parameters))


# ---------------------------------------------------------------- described in steps


class Facts(dict):
    """A description some of whose members are described only as they are
    reached: an Items, or Facts of their own."""


class Items(object):
    """A list whose elements are described one by one as they are reached."""

    __slots__ = ("sequence", "describe")

    def __init__(self, sequence, describe):
        self.sequence = sequence
        self.describe = describe


# What a describe of Items gives for an element that is left out.
SKIP = object()


def resolved(value):
    """A description with everything in it described: plain lists and dicts."""
    if isinstance(value, Items):
        out = []
        for item in value.sequence:
            facts = value.describe(item)
            if facts is not SKIP:
                out.append(resolved(facts))
        return out
    if isinstance(value, Facts):
        return dict((key, resolved(member)) for key, member in value.items())
    return value


def _plain(value):
    if isinstance(value, float) and not compat.is_finite(value):
        return None
    if isinstance(value, dict):
        return dict((k, _plain(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def json_text(value):
    """Compact JSON; a number JSON cannot hold is written as null."""
    try:
        return json.dumps(value, separators=(",", ":"), allow_nan=False)
    except ValueError:
        return json.dumps(_plain(value), separators=(",", ":"))


def encoding_steps(value, limit=None):
    parts = []
    work = [0, 0, 0]  # bytes and elements since the last step, bytes in all
    for _ in _encode(value, parts, work):
        if limit is not None and work[2] > limit:
            return
        yield None
    if limit is not None and work[2] > limit:
        return
    yield "".join(parts)


def _write(parts, work, piece):
    parts.append(piece)
    work[0] += len(piece)
    work[2] += len(piece)


def _encode(value, parts, work):
    # Steps are yielded from the deepest level and passed up by every level
    # (the Pythons Live embeds do not all have `yield from`).
    if isinstance(value, Items):
        _write(parts, work, "[")
        first = True
        for item in value.sequence:
            facts = value.describe(item)
            if facts is SKIP:
                continue
            if not first:
                _write(parts, work, ",")
            first = False
            for step in _encode(facts, parts, work):
                yield step
            work[1] += 1
            if work[0] >= STEP_BYTES or work[1] >= STEP_ITEMS:
                work[0] = work[1] = 0
                yield None
        _write(parts, work, "]")
    elif isinstance(value, Facts):
        plain, later = {}, []
        for key, member in value.items():
            if isinstance(member, (Items, Facts)):
                later.append((key, member))
            else:
                plain[key] = member
        head = json_text(plain)
        _write(parts, work, head[:-1])
        first = head == "{}"
        for key, member in later:
            _write(parts, work, ("" if first else ",") + json_text(key) + ":")
            first = False
            for step in _encode(member, parts, work):
                yield step
        _write(parts, work, "}")
    else:
        _write(parts, work, json_text(value))


# ---------------------------------------------------------------- notes


def note_facts(note):
    if isinstance(note, (tuple, list)):
        pitch, start, duration, velocity, mute = (list(note) + [None] * 5)[:5]
        return {"note_id": None, "pitch": int(pitch), "start_time": float(start), "duration": float(duration),
                "velocity": number(velocity), "mute": bool(mute)}
    facts = {
        "note_id": integer(attr(note, "note_id")),
        "pitch": int(attr(note, "pitch", 0)),
        "start_time": float(attr(note, "start_time", 0.0)),
        "duration": float(attr(note, "duration", 0.0)),
        "velocity": number(attr(note, "velocity")),
        "mute": bool(attr(note, "mute", False)),
    }
    for key in ("probability", "velocity_deviation", "release_velocity"):
        value = number(attr(note, key))
        if value is not None:
            facts[key] = value
    return facts


def read_notes(clip):
    """Every note of a MIDI clip in time order, or None when Live refuses."""
    try:
        if hasattr(clip, "get_all_notes_extended"):
            raw = clip.get_all_notes_extended()
        else:
            start = min(0.0, number(attr(clip, "start_marker")) or 0.0, number(attr(clip, "loop_start")) or 0.0)
            end = max(number(attr(clip, "length")) or 0.0, number(attr(clip, "end_marker")) or 0.0,
                      number(attr(clip, "loop_end")) or 0.0)
            span = end - start + 1.0
            if hasattr(clip, "get_notes_extended"):
                raw = clip.get_notes_extended(0, 128, start, span)
            else:
                raw = clip.get_notes(start, 0, span, 128)
        notes = [note_facts(n) for n in raw]
    except Exception:
        return None
    notes.sort(key=lambda n: (n["start_time"], n["pitch"]))
    return notes


def _range(notes):
    if not notes:
        return None, None, None
    low = min(n["pitch"] for n in notes)
    high = max(n["pitch"] for n in notes)
    return low, high, pitch_name(low) if low == high else u"%s\u2013%s" % (pitch_name(low), pitch_name(high))


def note_edit_payload(clip_name, before, after, length):
    low, high, shown = _range(after)
    was_low, was_high, was_shown = _range(before or [])
    count, was = len(after), len(before) if before is not None else None
    if was is not None and was > 0 and count == 0:
        kind = "cleared"
    elif was is None or count == was:
        kind = "notes_edited"
    else:
        kind = "notes_added" if count > was else "notes_removed"
    velocities = [n["velocity"] for n in after if n.get("velocity") is not None]
    payload = {
        "change_kind": kind,
        "note_count": count,
        "previous_note_count": was,
        "distinct_pitches": len(set(n["pitch"] for n in after)),
        "pitch_min": low,
        "pitch_max": high,
        "previous_pitch_min": was_low,
        "previous_pitch_max": was_high,
        "pitch_range": shown,
        "previous_pitch_range": was_shown,
        "velocity_mean": round(sum(velocities) / len(velocities), 3) if velocities else None,
        "length_beats": length,
        "midi_notes": after[:NOTE_LIMIT],
        "midi_notes_truncated": len(after) > NOTE_LIMIT,
        "note_snapshot_version": 1,
        "summary": u"%s notes in %s" % (count if was is None else u"%d \u2192 %d" % (was, count),
                                       clip_name or "the clip"),
    }
    if before is not None:
        payload["previous_midi_notes"] = before[:NOTE_LIMIT]
        payload["previous_midi_notes_truncated"] = len(before) > NOTE_LIMIT
    ids = [n["note_id"] for n in after if n.get("note_id") is not None]
    if before is not None and ids:
        kept = set(ids) & set(n["note_id"] for n in before if n.get("note_id") is not None)
        payload["notes_kept"] = len(kept)
    return payload
