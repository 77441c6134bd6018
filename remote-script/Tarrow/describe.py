# Plain descriptions of Live's objects, in the shapes Tarrow Studio reads:
# tracks with their devices and parameters for the set snapshot, one
# parameter's value as Live shows it, and the notes of a MIDI clip. Every
# read is guarded: an object Live has just deleted, or a property an older
# Live lacks, gives an absent value, never an exception.

import os

NOTE_LIMIT = 512
PITCH_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
DEVICE_ROLES = {1: "instrument", 2: "audio_effect", 4: "midi_effect"}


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
    ptr = attr(obj, "_live_ptr")
    return str(ptr) if ptr is not None else str(id(obj))


def text(value):
    if value is None:
        return None
    try:
        return value if isinstance(value, str) else str(value)
    except Exception:
        return None


def number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return float(value)


def listed(value):
    try:
        return list(value) if value is not None else []
    except Exception:
        return []


def set_name(path):
    if not path:
        return None
    name = os.path.basename(path)
    return name[:-4] if name.lower().endswith(".als") else name


def pitch_name(pitch):
    return "%s%d" % (PITCH_NAMES[pitch % 12], pitch // 12 - 2)


# ---------------------------------------------------------------- parameters


def shown_value(parameter, value):
    shown = call(parameter, "str_for_value", value)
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
    facts = {
        "id": live_id(parameter),
        "name": text(attr(parameter, "name")),
        "value": value,
        "min": number(attr(parameter, "min")),
        "max": number(attr(parameter, "max")),
        "display_value": shown_value(parameter, value) if value is not None else None,
        "is_quantized": bool(attr(parameter, "is_quantized", False)),
        "is_enabled": bool(attr(parameter, "is_enabled", True)),
    }
    default = number(attr(parameter, "default_value"))
    if default is not None:
        facts["default_value"] = default
    state = attr(parameter, "automation_state")
    if isinstance(state, int):
        facts["automation_state"] = int(state)
    if facts["is_quantized"]:
        facts["value_items"] = [text(item) for item in listed(attr(parameter, "value_items"))]
    return facts


# ---------------------------------------------------------------- devices and tracks


def device_role(device):
    return DEVICE_ROLES.get(attr(device, "type"), "audio_effect")


def device_facts(device, with_parameters=True):
    facts = {
        "id": live_id(device),
        "name": text(attr(device, "name")),
        "class_name": text(attr(device, "class_name")),
        "class_display_name": text(attr(device, "class_display_name")),
        "role": device_role(device),
        "is_active": bool(attr(device, "is_active", True)),
    }
    parameters = listed(attr(device, "parameters"))
    facts["host_parameter_count"] = len(parameters)
    if with_parameters:
        facts["parameters"] = [parameter_facts(p) for p in parameters]
    if attr(device, "can_have_chains", False):
        facts["chains"] = [
            {
                "id": live_id(chain),
                "name": text(attr(chain, "name")),
                "index": index,
                "devices": [
                    {"id": live_id(d), "name": text(attr(d, "name")), "class_name": text(attr(d, "class_name"))}
                    for d in listed(attr(chain, "devices"))
                ],
            }
            for index, chain in enumerate(listed(attr(device, "chains")))
        ]
    if attr(device, "can_have_drum_pads", False):
        facts["drum_pads"] = [
            {"id": live_id(pad), "name": text(attr(pad, "name")), "note": attr(pad, "note")}
            for pad in listed(attr(device, "drum_pads"))
            if listed(attr(pad, "chains"))
        ]
    return facts


def track_kind(track, is_return=False, is_master=False):
    if is_master:
        return "master"
    if is_return:
        return "return"
    if attr(track, "is_foldable", False):
        return "group"
    return "midi" if attr(track, "has_midi_input", False) else "audio"


def track_facts(track, index, is_return=False, is_master=False, with_parameters=True):
    facts = {
        "id": live_id(track),
        "name": text(attr(track, "name")),
        "index": index,
        "color": attr(track, "color"),
        "is_foldable": bool(attr(track, "is_foldable", False)),
        "has_midi_input": bool(attr(track, "has_midi_input", False)),
        "mute": bool(attr(track, "mute", False)),
        "solo": bool(attr(track, "solo", False)),
        "devices": [device_facts(d, with_parameters) for d in listed(attr(track, "devices"))],
    }
    if not is_master and not is_return and attr(track, "can_be_armed", False):
        facts["arm"] = bool(attr(track, "arm", False))
    if attr(track, "is_grouped", False):
        group = attr(track, "group_track")
        if group is not None:
            facts["group_track_id"] = live_id(group)
    return facts


def device_chain_text(track):
    names = [text(attr(d, "name")) or "?" for d in listed(attr(track, "devices"))]
    return " > ".join(names)


def set_snapshot(song, path, with_parameters=True):
    master = attr(song, "master_track")
    snapshot = {
        "project_name": set_name(path),
        "project_path": path,
        "tempo": number(attr(song, "tempo")),
        "signature_numerator": attr(song, "signature_numerator"),
        "signature_denominator": attr(song, "signature_denominator"),
        "is_playing": bool(attr(song, "is_playing", False)),
        "tracks": [track_facts(t, i, with_parameters=with_parameters) for i, t in enumerate(listed(attr(song, "tracks")))],
        "return_tracks": [
            track_facts(t, i, is_return=True, with_parameters=with_parameters)
            for i, t in enumerate(listed(attr(song, "return_tracks")))
        ],
        "scene_count": len(listed(attr(song, "scenes"))),
    }
    if master is not None:
        snapshot["master_track"] = track_facts(master, 0, is_master=True, with_parameters=with_parameters)
    if not with_parameters:
        snapshot["parameters_omitted"] = True
    return snapshot


# ---------------------------------------------------------------- notes


def note_facts(note):
    if isinstance(note, (tuple, list)):
        pitch, start, duration, velocity, mute = (list(note) + [None] * 5)[:5]
        return {"pitch": int(pitch), "start_time": float(start), "duration": float(duration),
                "velocity": number(velocity), "mute": bool(mute)}
    facts = {
        "note_id": attr(note, "note_id"),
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
    start = min(0.0, number(attr(clip, "start_marker")) or 0.0, number(attr(clip, "loop_start")) or 0.0)
    end = max(number(attr(clip, "length")) or 0.0, number(attr(clip, "end_marker")) or 0.0,
              number(attr(clip, "loop_end")) or 0.0)
    span = end - start + 1.0
    try:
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
    return low, high, pitch_name(low) if low == high else "%s\u2013%s" % (pitch_name(low), pitch_name(high))


def note_edit_payload(track, clip, before, after):
    low, high, shown = _range(after)
    was_low, was_high, was_shown = _range(before or [])
    count, was = len(after), len(before) if before is not None else None
    if was is None or count == was:
        kind = "notes_edited"
    else:
        kind = "notes_added" if count > was else "notes_removed"
    velocities = [n["velocity"] for n in after if n.get("velocity") is not None]
    payload = {
        "track_name": text(attr(track, "name")),
        "track_id": live_id(track),
        "clip_name": text(attr(clip, "name")),
        "clip_id": live_id(clip),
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
        "length_beats": number(attr(clip, "length")),
        "midi_notes": after[:NOTE_LIMIT],
        "midi_notes_truncated": len(after) > NOTE_LIMIT,
        "note_snapshot_version": 1,
        "summary": "%s notes in %s" % (count if was is None else "%d \u2192 %d" % (was, count),
                                       text(attr(clip, "name")) or "the clip"),
    }
    if before is not None:
        payload["previous_midi_notes"] = before[:NOTE_LIMIT]
        payload["previous_midi_notes_truncated"] = len(before) > NOTE_LIMIT
    position = number(attr(clip, "start_time"))
    if position is not None and attr(clip, "is_arrangement_clip", False):
        payload["arrangement_start_beats"] = position
        end = number(attr(clip, "end_time"))
        if end is not None:
            payload["arrangement_end_beats"] = end
    return payload
