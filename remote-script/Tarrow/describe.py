# Plain descriptions of Live's objects, in the shapes Tarrow Studio reads:
# tracks with their devices, racks and parameters for the set snapshot, one
# parameter's value as Live shows it, the notes of a MIDI clip, a position in
# the arrangement. Every read is guarded: an object Live has just deleted, or
# a property an older Live lacks, gives an absent value, never an exception.

from __future__ import absolute_import, division

import os

from . import compat

NOTE_LIMIT = 512
PITCH_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
DEVICE_ROLES = {1: "instrument", 2: "audio_effect", 4: "midi_effect"}
WARP_MODES = ("Beats", "Tones", "Texture", "Re-Pitch", "Complex", "REX", "Complex Pro")
RACK_CLASSES = ("InstrumentGroupDevice", "DrumGroupDevice", "AudioEffectGroupDevice", "MidiEffectGroupDevice")
# Parameters watched per device; a plug-in can expose thousands.
PARAMETER_LIMIT = 512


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
    facts = {
        "id": live_id(device),
        "name": text(attr(device, "name")),
        "class_name": text(attr(device, "class_name")),
        "class_display_name": text(attr(device, "class_display_name")),
        "role": device_role(device),
        "type": integer(attr(device, "type")),
        "is_active": bool(attr(device, "is_active", True)),
    }
    parameters = listed(attr(device, "parameters"))
    facts["host_parameter_count"] = len(parameters)
    if with_parameters:
        facts["parameters"] = [parameter_facts(p) for p in parameters[:PARAMETER_LIMIT]]
    if is_rack(device):
        facts["chains"] = [chain_facts(chain, index, with_parameters, depth + 1)
                           for index, chain in enumerate(listed(attr(device, "chains")))]
        returns = listed(attr(device, "return_chains"))
        if returns:
            facts["return_chains"] = [chain_facts(chain, index, with_parameters, depth + 1)
                                      for index, chain in enumerate(returns)]
        macros = attr(device, "macros_mapped")
        if macros is not None:
            facts["macros_mapped"] = [bool(m) for m in listed(macros)]
        count = integer(attr(device, "variation_count"))
        if count is not None:
            facts["variation_count"] = count
    if attr(device, "can_have_drum_pads", False):
        facts["drum_pads"] = [
            {"id": live_id(pad), "name": text(attr(pad, "name")), "note": integer(attr(pad, "note"))}
            for pad in listed(attr(device, "drum_pads"))
            if listed(attr(pad, "chains"))
        ]
    sample = attr(device, "sample")
    if sample is not None:
        path = text(attr(sample, "file_path"))
        if path:
            facts["sample_path"] = path
            facts["sample_name"] = file_name(path)
    return facts


def chain_facts(chain, index, with_parameters=True, depth=1):
    facts = {
        "id": live_id(chain),
        "name": text(attr(chain, "name")),
        "index": index,
        "mute": bool(attr(chain, "mute", False)),
        "solo": bool(attr(chain, "solo", False)),
        "devices": [device_facts(d, with_parameters, depth) for d in listed(attr(chain, "devices"))],
    }
    note = integer(attr(chain, "out_note"))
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
    facts = {
        "id": live_id(track),
        "name": text(attr(track, "name")),
        "index": index,
        "type": track_kind(track, is_return, is_master),
        "color": integer(attr(track, "color")),
        "is_foldable": bool(attr(track, "is_foldable", False)),
        "has_midi_input": bool(attr(track, "has_midi_input", False)),
        "devices": [device_facts(d, with_parameters) for d in listed(attr(track, "devices"))],
    }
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
        slots = []
        for slot in listed(attr(track, "clip_slots")):
            clip = attr(slot, "clip") if attr(slot, "has_clip", False) else None
            if clip is None:
                slots.append({"has_clip": False})
            else:
                slots.append({"has_clip": True, "is_midi_clip": bool(attr(clip, "is_midi_clip", False)),
                              "clip": clip_facts(clip)})
        facts["clip_slots"] = slots
        arranged = listed(attr(track, "arrangement_clips"))
        if arranged:
            facts["arrangement_clips"] = [clip_facts(c) for c in arranged]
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


def snapshot_steps(song, path, with_parameters=True):
    """The set snapshot, built one track per step so that a large set is
    spread over several of Live's ticks. The last step yields the whole."""
    snapshot = song_facts(song, path)
    snapshot["tracks"], snapshot["return_tracks"] = [], []
    for track, index, is_return, is_master in all_tracks(song):
        facts = track_facts(track, index, is_return, is_master, with_parameters)
        if is_master:
            snapshot["master_track"] = facts
        elif is_return:
            snapshot["return_tracks"].append(facts)
        else:
            snapshot["tracks"].append(facts)
        yield None
    if not with_parameters:
        snapshot["parameters_omitted"] = True
    yield snapshot


def set_snapshot(song, path, with_parameters=True):
    result = None
    for result in snapshot_steps(song, path, with_parameters):
        pass
    return result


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
