# A small stand-in for the objects of Live's Python API that the control
# surface reads: the song, tracks, devices, parameters, clip slots, clips and
# notes, with Live's listener methods (add_X_listener, remove_X_listener,
# X_has_listener). As in Live, adding the same callback twice is an error,
# and only the properties Live lets a script observe take listeners.

import itertools
import sys
import types

_pointers = itertools.count(0x7F0000)


class Observable(object):
    OBSERVABLE = ()

    def __init__(self):
        self._listeners = {}
        self._live_ptr = next(_pointers)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if name.startswith("add_") and name.endswith("_listener"):
            return self._adder(name[4:-9])
        if name.startswith("remove_") and name.endswith("_listener"):
            prop = name[7:-9]
            self._observable(prop)
            return lambda callback: self._listeners[prop].remove(callback)
        if name.endswith("_has_listener"):
            prop = name[:-13]
            self._observable(prop)
            return lambda callback: callback in self._listeners.get(prop, [])
        raise AttributeError(name)

    def _observable(self, prop):
        if prop not in self.OBSERVABLE:
            raise AttributeError("%s has no %s listener" % (type(self).__name__, prop))

    def _adder(self, prop):
        self._observable(prop)

        def add(callback):
            callbacks = self._listeners.setdefault(prop, [])
            if callback in callbacks:
                raise RuntimeError("Listener already connected")
            callbacks.append(callback)

        return add

    def fire(self, prop):
        for callback in list(self._listeners.get(prop, [])):
            callback()

    def change(self, prop, value):
        setattr(self, prop, value)
        self.fire(prop)

    def listener_count(self):
        return sum(len(callbacks) for callbacks in self._listeners.values())


class Parameter(Observable):
    OBSERVABLE = ("value",)

    def __init__(self, name, value=0.0, low=0.0, high=1.0, unit="", quantized=False, items=()):
        Observable.__init__(self)
        self.name = name
        self.value = value
        self.min = low
        self.max = high
        self.default_value = low
        self.is_quantized = quantized
        self.value_items = list(items)
        self.is_enabled = True
        self.automation_state = 0
        self._unit = unit

    def str_for_value(self, value):
        if self.is_quantized and self.value_items:
            return self.value_items[int(value)]
        return "%.1f%s" % (value, self._unit)

    def __str__(self):
        return self.str_for_value(self.value)


class Device(Observable):
    OBSERVABLE = ("parameters", "name", "is_active")

    def __init__(self, name, class_name, kind=2, parameters=()):
        Observable.__init__(self)
        self.name = name
        self.class_name = class_name
        self.class_display_name = name
        self.type = kind
        self.is_active = True
        self.parameters = list(parameters)
        self.can_have_chains = False
        self.can_have_drum_pads = False


class Note(object):
    def __init__(self, pitch, start_time, duration, velocity=100.0, mute=False, note_id=None):
        self.pitch = pitch
        self.start_time = start_time
        self.duration = duration
        self.velocity = velocity
        self.mute = mute
        self.probability = 1.0
        self.velocity_deviation = 0.0
        self.release_velocity = 64.0
        self.note_id = note_id


class Clip(Observable):
    OBSERVABLE = ("notes", "name", "playing_status")

    def __init__(self, name, midi=True, length=4.0, notes=()):
        Observable.__init__(self)
        self.name = name
        self.is_midi_clip = midi
        self.is_audio_clip = not midi
        self.is_arrangement_clip = False
        self.length = length
        self.loop_start = 0.0
        self.loop_end = length
        self.start_marker = 0.0
        self.end_marker = length
        self.notes = list(notes)

    def get_notes_extended(self, from_pitch, pitch_span, from_time, time_span):
        return [n for n in self.notes
                if from_pitch <= n.pitch < from_pitch + pitch_span and from_time <= n.start_time < from_time + time_span]


class ClipSlot(Observable):
    OBSERVABLE = ("has_clip", "is_triggered", "playing_status")

    def __init__(self, clip=None):
        Observable.__init__(self)
        self.clip = clip
        self.has_clip = clip is not None

    def put(self, clip):
        self.clip = clip
        self.change("has_clip", clip is not None)


class Track(Observable):
    OBSERVABLE = ("name", "mute", "solo", "arm", "devices", "playing_slot_index", "clip_slots", "color")

    def __init__(self, name, midi=True, devices=(), slots=4):
        Observable.__init__(self)
        self.name = name
        self.has_midi_input = midi
        self.has_audio_input = not midi
        self.is_foldable = False
        self.is_grouped = False
        self.group_track = None
        self.color = 16725558
        self.mute = False
        self.solo = False
        self.arm = False
        self.can_be_armed = True
        self.devices = list(devices)
        self.clip_slots = [ClipSlot() for _ in range(slots)]
        self.playing_slot_index = -1

    def add_device(self, device):
        self.change("devices", self.devices + [device])


class MasterTrack(Track):
    OBSERVABLE = ("name", "devices", "color")

    def __init__(self, devices=()):
        Track.__init__(self, "Main", midi=False, devices=devices, slots=0)
        self.can_be_armed = False
        del self.playing_slot_index


class Song(Observable):
    OBSERVABLE = ("tempo", "signature_numerator", "signature_denominator", "is_playing", "tracks",
                  "return_tracks", "scenes", "file_path")

    def __init__(self, tracks=(), return_tracks=(), file_path=""):
        Observable.__init__(self)
        self.tempo = 120.0
        self.signature_numerator = 4
        self.signature_denominator = 4
        self.is_playing = False
        self.tracks = list(tracks)
        self.return_tracks = list(return_tracks)
        self.master_track = MasterTrack()
        self.scenes = [object()] * 4
        self.file_path = file_path

    def add_track(self, track):
        self.change("tracks", self.tracks + [track])

    def remove_track(self, track):
        self.change("tracks", [t for t in self.tracks if t is not track])

    def every_object(self):
        for track in self.tracks + self.return_tracks + [self.master_track]:
            yield track
            for device in track.devices:
                yield device
                for parameter in device.parameters:
                    yield parameter
            for slot in track.clip_slots:
                yield slot
                if slot.clip is not None:
                    yield slot.clip


class CInstance(object):
    """What Live hands to create_instance."""

    def __init__(self, song):
        self._song = song
        self.log = []

    def song(self):
        return self._song

    def log_message(self, text):
        self.log.append(text)

    def show_message(self, text):
        pass


def install_live_module(version=(12, 0, 5)):
    """Makes `import Live` give an Application that reports `version`."""

    class Application(object):
        def get_major_version(self):
            return version[0]

        def get_minor_version(self):
            return version[1]

        def get_bugfix_version(self):
            return version[2]

    live = types.ModuleType("Live")
    live.Application = types.SimpleNamespace(get_application=lambda: Application())
    sys.modules["Live"] = live


def a_small_set(file_path=""):
    """Two tracks: a MIDI track with an instrument and an effect and a clip, and an audio track."""
    cutoff = Parameter("Filter Freq", 0.5, 0.0, 1.0, " Hz")
    volume = Parameter("Volume", 0.85, 0.0, 1.0, " dB")
    wave = Parameter("Wave", 0.0, 0.0, 2.0, quantized=True, items=("Sine", "Saw", "Square"))
    synth = Device("Operator", "Operator", kind=1, parameters=[Parameter("Device On", 1.0), cutoff, volume, wave])
    reverb = Device("Reverb", "Reverb", kind=2, parameters=[Parameter("Device On", 1.0), Parameter("Dry/Wet", 0.3)])
    keys = Track("Keys", midi=True, devices=[synth, reverb])
    keys.clip_slots[0].clip = Clip("Chords", notes=[Note(60, 0.0, 1.0, note_id=1), Note(64, 1.0, 1.0, note_id=2)])
    keys.clip_slots[0].has_clip = True
    drums = Track("Drums", midi=False, devices=[Device("Glue Compressor", "GlueCompressor")])
    song = Song(tracks=[keys, drums], return_tracks=[Track("A-Reverb", midi=False, slots=0)], file_path=file_path)
    return song
