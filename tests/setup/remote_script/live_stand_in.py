# A stand-in for the part of Live's Python API the control surface uses:
# the song and its view, tracks of every kind with their mixers, devices,
# racks with chains and drum pads, parameters, clip slots, Session and
# Arrangement clips with notes and note ids, scenes, locators and take lanes.
#
# It behaves as Live does where a script can tell: only observable properties
# take listeners (add_X_listener, remove_X_listener, X_has_listener; anything
# else is an AttributeError), a second add of the same callback and removing
# one that is not there are RuntimeErrors, bound methods are held weakly,
# listeners are called synchronously with no arguments, changing the set from
# inside a notification is refused, a deleted object equals None and raises
# on every read, and members an older Live lacks are missing (use_version).
# The producer's side (methods that act as someone working in Live) fires the
# notifications Live fires for the same action.

import functools
import itertools
import math
import os
import sys
import types
import weakref

_pointers = itertools.count(0x7F0000)
VERSION = [(12, 0, 5)]
# Every listener connected anywhere, and what listeners raised (Live logs it
# and carries on with the next one).
_LISTENERS = [0]
LISTENER_ERRORS = []
_NOTIFYING = [0]
NOTIFICATION_ERROR = "Changes cannot be triggered by notifications. You will need to defer your response."
ALWAYS = (0, 0, 0)


def use_version(version):
    """Objects made from now on look like this version of Live's."""
    VERSION[0] = tuple(version)


def since(version):
    return VERSION[0] >= tuple(version)


def total_listeners():
    return _LISTENERS[0]


def listener_count(obj):
    listeners = object.__getattribute__(obj, "_listeners")
    return sum(len(callbacks) for callbacks in listeners.values())


def _find(callbacks, callback):
    """Where a callback is among those held, or -1; bound methods of one
    object and function are the same callback."""
    if isinstance(callback, types.MethodType):
        owner, func = callback.__self__, callback.__func__
        for index, held in enumerate(callbacks):
            if isinstance(held, tuple) and held[1] is func and held[0]() is owner:
                return index
        return -1
    for index, held in enumerate(callbacks):
        if held is callback or held == callback:
            return index
    return -1


class Deleted(object):
    """What a Live object becomes once Live has deleted it."""

    def __getattribute__(self, name):
        if name in ("__class__", "__dict__", "__eq__", "__ne__", "__hash__", "__repr__"):
            return object.__getattribute__(self, name)
        raise RuntimeError("Object has been deleted")

    def __eq__(self, other):
        return other is None or other is self

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return object.__hash__(self)

    def __repr__(self):
        return "<deleted Live object>"


def reusing_pointer(gone, made):
    """Live reuses the memory of what it deleted: an object made after a
    delete may sit where the deleted one sat, and have its pointer."""
    made._live_ptr = object.__getattribute__(gone, "__dict__")["_live_ptr"]
    return made


class LiveObject(object):
    # Observable properties and the version they became observable in.
    OBSERVABLE = {}

    def __init__(self):
        self._listeners = {}
        self._live_ptr = next(_pointers)
        self.canonical_parent = None

    # -------------------------------------------------------------- listeners

    def _observable(self, prop):
        allowed = type(self).OBSERVABLE.get(prop)
        if allowed is None or not since(allowed) or not self._observes(prop):
            raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, prop))

    def _observes(self, prop):
        return True

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if name.startswith("add_") and name.endswith("_listener"):
            prop = name[4:-9]
            self._observable(prop)
            return lambda callback: self._add_listener(prop, callback)
        if name.startswith("remove_") and name.endswith("_listener"):
            prop = name[7:-9]
            self._observable(prop)
            return lambda callback: self._remove_listener(prop, callback)
        if name.endswith("_has_listener"):
            prop = name[:-13]
            self._observable(prop)
            return lambda callback: self._has_listener(prop, callback)
        raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, name))

    def _allows(self, prop):
        allowed = type(self).OBSERVABLE.get(prop)
        return allowed is not None and VERSION[0] >= allowed and self._observes(prop)

    def _add_listener(self, prop, callback):
        callbacks = self._listeners.get(prop)
        if callbacks is None:
            callbacks = self._listeners[prop] = []
        elif _find(callbacks, callback) >= 0:
            raise RuntimeError("Listener already connected")
        # A bound method is held by a weak reference to its object.
        callbacks.append((weakref.ref(callback.__self__), callback.__func__)
                         if isinstance(callback, types.MethodType) else callback)
        _LISTENERS[0] += 1

    def _remove_listener(self, prop, callback):
        callbacks = self._listeners.get(prop, [])
        index = _find(callbacks, callback)
        if index < 0:
            raise RuntimeError("Listener not connected")
        del callbacks[index]
        _LISTENERS[0] -= 1

    def _has_listener(self, prop, callback):
        return _find(self._listeners.get(prop, ()), callback) >= 0

    def fire(self, prop):
        _NOTIFYING[0] += 1
        try:
            for held in list(self._listeners.get(prop, [])):
                if isinstance(held, tuple):
                    owner = held[0]()
                    if owner is None:
                        continue
                    call = types.MethodType(held[1], owner)
                else:
                    call = held
                try:
                    call()
                except Exception as error:  # Live logs it and goes on
                    LISTENER_ERRORS.append((type(self).__name__, prop, error))
        finally:
            _NOTIFYING[0] -= 1

    # -------------------------------------------------------------- changes

    def set(self, prop, value):
        """The producer changes a property; Live notifies its listeners."""
        if _NOTIFYING[0]:
            raise RuntimeError(NOTIFICATION_ERROR)
        object.__setattr__(self, prop, value)
        self.fire(prop)

    def delete(self):
        """Live deletes the object: its listeners go with it."""
        for child in self._children():
            if not isinstance(child, Deleted):
                child.delete()
        _LISTENERS[0] -= listener_count(self)
        self._listeners.clear()
        self.__class__ = Deleted

    def _children(self):
        return ()


class _ListenerCall(object):
    """add_X_listener, remove_X_listener and X_has_listener of one observable
    property: there only where that Live lets a script observe it."""

    def __init__(self, prop, method):
        self.prop = prop

        def call(obj, callback):
            return method(obj, prop, callback)

        self.call = call

    def __get__(self, obj, cls):
        if obj is None:
            return self
        if VERSION[0] < cls.OBSERVABLE[self.prop] or (
                cls._observes is not LiveObject._observes and not obj._observes(self.prop)):
            raise AttributeError("'%s' object has no attribute for listening to '%s'" % (cls.__name__, self.prop))
        return types.MethodType(self.call, obj)


def _give_listener_calls(cls):
    for klass in [cls] + cls.__subclasses__():
        for prop in klass.OBSERVABLE:
            for name, method in (("add_%s_listener", LiveObject._add_listener),
                                 ("remove_%s_listener", LiveObject._remove_listener),
                                 ("%s_has_listener", LiveObject._has_listener)):
                if (name % prop) not in klass.__dict__:
                    setattr(klass, name % prop, _ListenerCall(prop, method))
        for sub in klass.__subclasses__():
            _give_listener_calls(sub)


def _busy():
    if _NOTIFYING[0]:
        raise RuntimeError(NOTIFICATION_ERROR)


# ---------------------------------------------------------------- parameters


class DeviceParameter(LiveObject):
    OBSERVABLE = {"value": ALWAYS, "name": ALWAYS, "automation_state": ALWAYS, "state": ALWAYS,
                  "display_value": (12, 2, 0)}

    def __init__(self, name, value=0.0, low=0.0, high=1.0, unit="", quantized=False, items=(), default=None):
        LiveObject.__init__(self)
        self.name = name
        self.original_name = name
        self.value = float(value)
        self.min = float(low)
        self.max = float(high)
        self.is_quantized = quantized
        self._items = list(items)
        if not quantized:
            self.default_value = float(low if default is None else default)
        self.is_enabled = True
        self.state = 0
        self.automation_state = 0
        self._unit = unit

    @property
    def value_items(self):
        if not self.is_quantized:
            raise RuntimeError("value_items are only available for quantized parameters")
        return tuple(self._items)

    def str_for_value(self, value):
        if self.is_quantized and self._items:
            return self._items[int(value)]
        return "%.1f%s" % (value, self._unit)

    def __str__(self):
        return self.str_for_value(self.value)

    def rename(self, name):
        """The producer relabels a macro (a Max device can rename its own)."""
        self.set("name", name)

    def move(self, value):
        """The producer turns the control."""
        _busy()
        self.value = float(value)
        if self.automation_state == 1:
            self.automation_state = 2
            self.fire("automation_state")
        self.fire("value")

    def play_automation(self, value):
        """The envelope moves the control while the song plays."""
        self.value = float(value)
        self.fire("value")

    def automate(self, state):
        self.set("automation_state", state)


class LevelParameter(DeviceParameter):
    """A mixer's level as Live shows it: minus infinity at the bottom, 0 dB at
    `unity` (0.85 of a track's fader, the top of a send), +6 dB at the top."""

    def __init__(self, name, value, unity=0.85):
        DeviceParameter.__init__(self, name, value, 0.0, 1.0, " dB", default=value)
        self._unity = unity

    def str_for_value(self, value):
        if value <= 0.0:
            return "-inf dB"
        if value > self._unity:
            return "%.1f dB" % ((value - self._unity) / (1.0 - self._unity) * 6.0)
        return "%.1f dB" % (40.0 * math.log10(value / self._unity))


class PanParameter(DeviceParameter):
    """A pan knob as Live shows it: 50L, C, 50R."""

    def __init__(self, name, value=0.0):
        DeviceParameter.__init__(self, name, value, -1.0, 1.0, default=0.0)

    def str_for_value(self, value):
        amount = int(math.floor(abs(value) * 50 + 0.5))
        return "C" if amount == 0 else "%d%s" % (amount, "L" if value < 0 else "R")


# ---------------------------------------------------------------- devices


class DeviceView(LiveObject):
    OBSERVABLE = {"is_collapsed": ALWAYS}

    def __init__(self):
        LiveObject.__init__(self)
        self.is_collapsed = False


class Device(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "is_active": ALWAYS, "parameters": ALWAYS,
                  "latency_in_ms": (11, 3, 2), "latency_in_samples": (11, 3, 2)}

    def __init__(self, name, class_name=None, kind=2, parameters=(), display_name=None):
        LiveObject.__init__(self)
        self.name = name
        self.class_name = class_name or name
        self.class_display_name = display_name or name
        self.type = kind
        self.is_active = True
        self.parameters = [DeviceParameter("Device On", 1.0, 0.0, 1.0, quantized=True, items=("Off", "On"))]
        self.parameters += list(parameters)
        for p in self.parameters:
            p.canonical_parent = self
        self.can_have_chains = False
        self.can_have_drum_pads = False
        self.view = DeviceView()
        if since((11, 3, 2)):
            self.latency_in_ms = 0.0
            self.latency_in_samples = 0

    def _children(self):
        return list(self.parameters) + [self.view]

    def switch(self, on):
        self.parameters[0].move(1.0 if on else 0.0)
        self.set("is_active", bool(on))

    def load_preset(self, name, values):
        """A preset loads: the title becomes its name and its parameters jump."""
        _busy()
        for param, value in zip(self.parameters[1:], values):
            param.value = float(value)
            param.fire("value")
        self.set("name", name)

    def replace_parameters(self, parameters):
        for p in self.parameters[1:]:
            p.delete()
        self.parameters = self.parameters[:1] + list(parameters)
        self.fire("parameters")


class SimplerDevice(Device):
    OBSERVABLE = dict(Device.OBSERVABLE, sample=ALWAYS, playback_mode=ALWAYS)

    def __init__(self, name="Simpler", sample_path=None, parameters=()):
        params = list(parameters) or [DeviceParameter("Filter Freq", 0.8, 0.0, 1.0, " Hz"),
                                      DeviceParameter("Filter Res", 0.2), DeviceParameter("Volume", 0.7)]
        Device.__init__(self, name, "OriginalSimpler", 1, params, display_name="Simpler")
        self.playback_mode = 0
        self.sample = Sample(sample_path) if sample_path else None

    def load_sample(self, path):
        self.set("sample", Sample(path))


class Sample(LiveObject):
    OBSERVABLE = {"file_path": ALWAYS, "warp_mode": ALWAYS, "warping": ALWAYS, "gain": ALWAYS}

    def __init__(self, path):
        LiveObject.__init__(self)
        self.file_path = path
        self.warp_mode = 0
        self.warping = False
        self.gain = 0.5


class PluginDevice(Device):
    OBSERVABLE = dict(Device.OBSERVABLE, presets=ALWAYS, selected_preset_index=ALWAYS)

    def __init__(self, name, presets=(), parameters=()):
        Device.__init__(self, name, "PluginDevice", 1, parameters)
        self.presets = list(presets)
        self.selected_preset_index = 0

    def choose_program(self, index, values=()):
        _busy()
        for param, value in zip(self.parameters[1:], values):
            param.value = float(value)
            param.fire("value")
        self.set("selected_preset_index", index)


class ChainMixerDevice(LiveObject):
    OBSERVABLE = {"sends": ALWAYS}

    def __init__(self, sends=0):
        LiveObject.__init__(self)
        self.volume = LevelParameter("Chain Volume", 0.85)
        self.panning = PanParameter("Chain Pan")
        self.chain_activator = DeviceParameter("Chain Activator", 1.0, 0.0, 1.0, quantized=True, items=("Off", "On"))
        self.sends = [LevelParameter("Send %s" % chr(65 + i), 0.0, unity=1.0) for i in range(sends)]

    def _children(self):
        return [self.volume, self.panning, self.chain_activator] + list(self.sends)


class Chain(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "color": ALWAYS, "color_index": ALWAYS, "is_auto_colored": ALWAYS, "mute": ALWAYS,
                  "solo": ALWAYS, "muted_via_solo": ALWAYS, "devices": ALWAYS}

    def __init__(self, name, devices=()):
        LiveObject.__init__(self)
        self.name = name
        self.color = 0x3C6E
        self.color_index = 3
        self.is_auto_colored = True
        self.mute = False
        self.solo = False
        self.muted_via_solo = False
        self.devices = list(devices)
        for d in self.devices:
            d.canonical_parent = self
        self.mixer_device = ChainMixerDevice()

    def _children(self):
        return list(self.devices) + [self.mixer_device]

    def insert_device(self, device, index=None):
        _busy()
        device.canonical_parent = self
        devices = list(self.devices)
        devices.insert(len(devices) if index is None else index, device)
        self.set("devices", devices)


class DrumChain(Chain):
    OBSERVABLE = dict(Chain.OBSERVABLE, out_note=ALWAYS, choke_group=ALWAYS, in_note=(12, 3, 0))

    def __init__(self, name, note, devices=()):
        Chain.__init__(self, name, devices)
        # What the chain plays its devices: C3 whatever pad it sits on.
        self.out_note = 60
        self.choke_group = 0
        if since((12, 3, 0)):
            self.in_note = note


class DrumPad(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "mute": ALWAYS, "solo": ALWAYS, "chains": ALWAYS}

    def __init__(self, note):
        LiveObject.__init__(self)
        self.note = note
        self.name = "Empty"
        self.mute = False
        self.solo = False
        self.chains = []


class RackDevice(Device):
    OBSERVABLE = dict(Device.OBSERVABLE, chains=ALWAYS, return_chains=ALWAYS, drum_pads=ALWAYS,
                      visible_drum_pads=ALWAYS, has_drum_pads=ALWAYS, has_macro_mappings=ALWAYS,
                      macros_mapped=(11, 0, 0), visible_macro_count=(11, 3, 2), variation_count=(11, 0, 0),
                      is_showing_chains=ALWAYS)
    CLASSES = {"instrument": ("InstrumentGroupDevice", 1), "audio_effect": ("AudioEffectGroupDevice", 2),
               "midi_effect": ("MidiEffectGroupDevice", 4), "drum": ("DrumGroupDevice", 1)}

    def __init__(self, name, kind="instrument", chains=(), macros=8):
        class_name, device_type = self.CLASSES[kind]
        params = [DeviceParameter("Macro %d" % (i + 1), 0.0, 0.0, 127.0) for i in range(macros)]
        Device.__init__(self, name, class_name, device_type, params,
                        display_name="Drum Rack" if kind == "drum" else name)
        self.can_have_chains = True
        self.can_have_drum_pads = kind == "drum"
        self.chains = list(chains)
        for c in self.chains:
            c.canonical_parent = self
        self.return_chains = []
        self.drum_pads = [DrumPad(n) for n in range(128)] if kind == "drum" else []
        self.visible_drum_pads = self.drum_pads[36:52]
        self.has_drum_pads = kind == "drum"
        self.has_macro_mappings = False
        self.is_showing_chains = False
        self._variations = []
        self._selected_variation = -1
        if since((11, 0, 0)):
            self.macros_mapped = tuple(False for _ in range(macros))
            self.variation_count = 0
        if since((11, 3, 2)):
            self.visible_macro_count = macros

    def _children(self):
        return Device._children(self) + list(self.chains) + list(self.return_chains) + list(self.drum_pads)

    def insert_chain(self, chain, index=None):
        _busy()
        chain.canonical_parent = self
        chains = list(self.chains)
        chains.insert(len(chains) if index is None else index, chain)
        self.set("chains", chains)

    def add_pad(self, note, name, devices=()):
        """Drops devices (a sample's Simpler) onto a pad of this Drum Rack."""
        _busy()
        chain = DrumChain(name, note, devices)
        chain.canonical_parent = self
        pad = self.drum_pads[note]
        pad.chains = [chain]
        pad.name = name
        self.chains = self.chains + [chain]
        pad.fire("chains")
        pad.fire("name")
        self.fire("chains")
        return chain

    def map_macro(self, index, parameter):
        """Maps macro `index` (0-based) to a parameter inside the rack."""
        _busy()
        parameter.is_enabled = False  # no listener: a macro drives it now
        if since((11, 0, 0)):
            mapped = list(self.macros_mapped)
            mapped[index] = True
            self.macros_mapped = tuple(mapped)
            self.fire("macros_mapped")
        if not self.has_macro_mappings:
            self.has_macro_mappings = True
            self.fire("has_macro_mappings")
        self._targets = getattr(self, "_targets", {})
        self._targets.setdefault(index, []).append(parameter)

    def turn_macro(self, index, value):
        """The macro moves; so do the parameters mapped to it."""
        _busy()
        macro = self.parameters[index + 1]
        macro.value = float(value)
        macro.fire("value")
        for target in getattr(self, "_targets", {}).get(index, []):
            target.value = target.min + (target.max - target.min) * float(value) / 127.0
            target.fire("value")

    @property
    def selected_variation_index(self):
        if not since((11, 0, 0)):
            raise AttributeError("selected_variation_index")
        if not self._variations:
            raise RuntimeError("No variation stored")
        return self._selected_variation

    def store_variation(self):
        self._variations.append([p.value for p in self.parameters[1:]])
        self._selected_variation = len(self._variations) - 1
        self.set("variation_count", len(self._variations))

    def recall_variation(self, index):
        _busy()
        self._selected_variation = index
        for param, value in zip(self.parameters[1:], self._variations[index]):
            if param.value != value:
                param.value = value
                param.fire("value")

    def delete_variation(self, index):
        del self._variations[index]
        self.set("variation_count", len(self._variations))


# ---------------------------------------------------------------- mixer and routing


class RoutingType(object):
    def __init__(self, display_name, category=4):
        self.display_name = display_name
        self.category = category
        self.attached_object = None


class RoutingChannel(object):
    def __init__(self, display_name, layout=2):
        self.display_name = display_name
        self.layout = layout


class MixerDevice(LiveObject):
    OBSERVABLE = {"sends": ALWAYS, "crossfade_assign": ALWAYS, "panning_mode": ALWAYS}

    def __init__(self, sends=0, master=False):
        LiveObject.__init__(self)
        self._master = master
        self.volume = LevelParameter("Track Volume", 0.85)
        self.panning = PanParameter("Track Panning")
        self.left_split_stereo = PanParameter("Left Split Stereo Pan", -1.0)
        self.right_split_stereo = PanParameter("Right Split Stereo Pan", 1.0)
        self.panning_mode = 0
        self.track_activator = DeviceParameter("Speaker On", 1.0, 0.0, 1.0, quantized=True, items=("Off", "On"))
        self.sends = [LevelParameter("%s-Send" % chr(65 + i), 0.0, unity=1.0) for i in range(sends)]
        if master:
            self.crossfader = DeviceParameter("Crossfade", 0.0, -1.0, 1.0)
            self.cue_volume = LevelParameter("Cue Volume", 0.85)
            self.song_tempo = DeviceParameter("Song Tempo", 120.0, 20.0, 999.0, " BPM")
        else:
            self.crossfade_assign = 1

    def _observes(self, prop):
        return not (self._master and prop == "crossfade_assign")

    def _children(self):
        out = [self.volume, self.panning, self.left_split_stereo, self.right_split_stereo,
               self.track_activator] + list(self.sends)
        if self._master:
            out += [self.crossfader, self.cue_volume, self.song_tempo]
        return out

    def add_send(self):
        self.sends = self.sends + [LevelParameter("%s-Send" % chr(65 + len(self.sends)), 0.0, unity=1.0)]
        self.fire("sends")

    def remove_send(self, index):
        gone = self.sends[index]
        self.sends = [s for i, s in enumerate(self.sends) if i != index]
        gone.delete()
        self.fire("sends")


# ---------------------------------------------------------------- clips


class MidiNote(object):
    def __init__(self, pitch, start_time, duration, velocity=100.0, mute=False, note_id=None, probability=1.0,
                 velocity_deviation=0.0, release_velocity=64.0):
        self.note_id = note_id
        self.pitch = pitch
        self.start_time = start_time
        self.duration = duration
        self.velocity = velocity
        self.mute = mute
        self.probability = probability
        self.velocity_deviation = velocity_deviation
        self.release_velocity = release_velocity


# What tests and old callers use to write a note.
Note = MidiNote


class WarpMarker(object):
    def __init__(self, beat_time, sample_time):
        self.beat_time = beat_time
        self.sample_time = sample_time


class Clip(LiveObject):
    OBSERVABLE = {
        "name": ALWAYS, "color": ALWAYS, "color_index": ALWAYS, "start_time": (12, 2, 0), "end_time": ALWAYS,
        "start_marker": ALWAYS, "end_marker": ALWAYS, "loop_start": ALWAYS, "loop_end": ALWAYS, "position": ALWAYS,
        "looping": ALWAYS, "muted": ALWAYS, "signature_numerator": ALWAYS, "signature_denominator": ALWAYS,
        "is_recording": ALWAYS, "is_overdubbing": ALWAYS, "playing_position": ALWAYS, "playing_status": ALWAYS,
        "loop_jump": ALWAYS, "notes": ALWAYS, "has_envelopes": ALWAYS, "launch_mode": (11, 0, 0),
        "launch_quantization": (11, 0, 0), "legato": (11, 0, 0), "velocity_amount": (11, 0, 0),
        "groove": (11, 0, 0),
        "file_path": ALWAYS, "gain": ALWAYS, "pitch_coarse": ALWAYS, "pitch_fine": ALWAYS, "warping": ALWAYS,
        "warp_mode": ALWAYS, "warp_markers": ALWAYS, "ram_mode": ALWAYS,
    }
    AUDIO_ONLY = ("file_path", "gain", "pitch_coarse", "pitch_fine", "warping", "warp_mode", "warp_markers",
                  "ram_mode")
    _ids = itertools.count(1)

    def __init__(self, name, midi=True, length=4.0, notes=(), file_path=None, start=None):
        LiveObject.__init__(self)
        self.name = name
        self.color = 0xFF3636
        self.color_index = 1
        self.is_midi_clip = midi
        self.is_audio_clip = not midi
        self.is_arrangement_clip = start is not None
        if since((12, 2, 0)):
            self.is_session_clip = start is None
            self.is_take_lane_clip = False
        self.start_marker = 0.0
        self.end_marker = float(length)
        self.loop_start = 0.0
        self.loop_end = float(length)
        self.position = 0.0
        self.looping = True
        self.muted = False
        self.signature_numerator = 4
        self.signature_denominator = 4
        self.is_playing = False
        self.is_triggered = False
        self.is_recording = False
        self.is_overdubbing = False
        self.will_record_on_start = False
        self.has_envelopes = False
        self._start = float(start) if start is not None else 0.0
        if since((11, 0, 0)):
            self.launch_mode = 0
            self.launch_quantization = 0
            self.legato = False
            self.velocity_amount = 0.0
            self.groove = None
            self.has_groove = False
        self._notes = []
        self._next_note = 1
        if midi:
            self.add_new_notes(notes, quiet=True)
        else:
            self.file_path = file_path
            self.gain = 0.4
            self.gain_display_string = "0.0 dB"
            self.pitch_coarse = 0
            self.pitch_fine = 0.0
            self.warping = True
            self.warp_mode = 0
            self._warp_markers = [WarpMarker(0.0, 0.0), WarpMarker(float(length), 2.0)]
            self.ram_mode = False
            self.sample_length = 88200
        if since((11, 1, 0)):
            self.get_all_notes_extended = self._all_notes

    def _observes(self, prop):
        if prop in self.AUDIO_ONLY:
            return self.is_audio_clip
        if prop == "notes":
            return self.is_midi_clip
        return True

    # Where the clip stands: the left edge in the Arrangement, its loop length.
    @property
    def length(self):
        return self.loop_end - self.loop_start if self.looping else self.end_marker - self.start_marker

    @property
    def start_time(self):
        return self._start

    @property
    def end_time(self):
        return self._start + self.length if self.is_arrangement_clip else self.loop_end

    @property
    def warp_markers(self):
        if self.is_midi_clip:
            raise RuntimeError("MIDI clips have no warp markers")
        if not since((11, 0, 0)):
            raise RuntimeError("warp markers cannot be read")
        return tuple(self._warp_markers)

    # ---------------------------------------------------------- notes

    def _note_tuple(self, note):
        return (note.pitch, note.start_time, note.duration, note.velocity, note.mute)

    def get_notes(self, from_time, from_pitch, time_span, pitch_span):
        return tuple(self._note_tuple(n) for n in self._notes
                     if from_pitch <= n.pitch < from_pitch + pitch_span and
                     from_time <= n.start_time < from_time + time_span)

    def __getattr__(self, name):
        # The note calls with ids arrived in Live 11.
        if name in ("get_notes_extended", "apply_note_modifications", "remove_notes_extended") and since((11, 0, 0)):
            return getattr(self, "_" + name)
        return LiveObject.__getattr__(self, name)

    def _get_notes_extended(self, from_pitch, pitch_span, from_time, time_span):
        return [self._copy(n) for n in self._notes
                if from_pitch <= n.pitch < from_pitch + pitch_span and from_time <= n.start_time < from_time + time_span]

    def _all_notes(self):
        return [self._copy(n) for n in self._notes]

    def _copy(self, note):
        return MidiNote(note.pitch, note.start_time, note.duration, note.velocity, note.mute,
                        note.note_id if since((11, 0, 0)) else None, note.probability, note.velocity_deviation,
                        note.release_velocity)

    def add_new_notes(self, notes, quiet=False):
        _busy()
        ids = []
        for note in notes:
            copy = MidiNote(note.pitch, note.start_time, note.duration, note.velocity, note.mute, self._next_note,
                            note.probability, note.velocity_deviation, note.release_velocity)
            self._next_note += 1
            self._notes.append(copy)
            ids.append(copy.note_id)
        if not quiet:
            self.fire("notes")
        return tuple(ids)

    def _apply_note_modifications(self, notes):
        _busy()
        by_id = dict((n.note_id, n) for n in notes)
        for note in self._notes:
            changed = by_id.get(note.note_id)
            if changed is not None:
                for key in ("pitch", "start_time", "duration", "velocity", "mute", "probability",
                            "velocity_deviation", "release_velocity"):
                    setattr(note, key, getattr(changed, key))
        self.fire("notes")

    def _remove_notes_extended(self, from_pitch, pitch_span, from_time, time_span):
        _busy()
        self._notes = [n for n in self._notes if not (from_pitch <= n.pitch < from_pitch + pitch_span and
                                                      from_time <= n.start_time < from_time + time_span)]
        self.fire("notes")

    def edit_note(self, note_id, **changes):
        """The producer drags a note in the editor: the note keeps its id."""
        _busy()
        for note in self._notes:
            if note.note_id == note_id:
                for key, value in changes.items():
                    setattr(note, key, value)
        self.fire("notes")

    def remove_note(self, note_id):
        _busy()
        self._notes = [n for n in self._notes if n.note_id != note_id]
        self.fire("notes")

    # ---------------------------------------------------------- shape

    def move_to(self, start):
        """The producer drags the clip along the Arrangement."""
        _busy()
        self._start = float(start)
        if since((12, 2, 0)):
            self.fire("start_time")
        self.fire("end_time")

    def resize(self, length):
        """The producer drags the clip's right edge."""
        _busy()
        self.loop_end = self.loop_start + float(length)
        self.end_marker = self.start_marker + float(length)
        self.fire("loop_end")
        self.fire("end_marker")
        self.fire("end_time")

    def set_loop(self, start, end):
        _busy()
        self.loop_start, self.loop_end = float(start), float(end)
        self.fire("loop_start")
        self.fire("loop_end")
        if not self.is_arrangement_clip:
            return
        self.fire("end_time")

    def set_marker(self, start=None, end=None):
        _busy()
        if start is not None:
            self.start_marker = float(start)
            self.fire("start_marker")
        if end is not None:
            self.end_marker = float(end)
            self.fire("end_marker")

    def set_groove(self, groove):
        """The producer picks a groove from the pool for the clip (None: none)."""
        _busy()
        self.groove = groove
        self.has_groove = groove is not None
        self.fire("groove")

    def set_gain(self, gain, shown):
        _busy()
        self.gain = gain
        self.gain_display_string = shown
        self.fire("gain")

    def warp(self, markers):
        _busy()
        self._warp_markers = [WarpMarker(b, s) for b, s in markers]
        self.fire("warp_markers")


class ClipSlot(LiveObject):
    OBSERVABLE = {"has_clip": ALWAYS, "has_stop_button": ALWAYS, "is_triggered": ALWAYS, "playing_status": ALWAYS,
                  "controls_other_clips": ALWAYS, "color": ALWAYS, "color_index": ALWAYS}

    def __init__(self, clip=None, group=False):
        LiveObject.__init__(self)
        self.clip = clip
        self.has_clip = clip is not None
        self.has_stop_button = True
        self.is_triggered = False
        self.playing_status = 0
        self.is_group_slot = group
        self.controls_other_clips = False
        self.color = None
        self.color_index = None
        if clip is not None:
            clip.canonical_parent = self

    def _children(self):
        return [self.clip] if self.clip is not None else []

    @property
    def is_playing(self):
        return self.playing_status == 1

    @property
    def is_recording(self):
        return self.playing_status == 2

    def create_clip(self, length, name="", notes=()):
        _busy()
        if self.clip is not None:
            raise RuntimeError("Clip slot is not empty")
        track = self.canonical_parent
        if track is not None and not track.has_midi_input:
            raise RuntimeError("Can only create MIDI clips on MIDI tracks")
        clip = Clip(name, True, length, notes)
        self.put(clip)
        return clip

    def put(self, clip):
        _busy()
        old = self.clip
        if clip is not None:
            clip.canonical_parent = self
        self.clip = clip
        self.has_clip = clip is not None
        if old is not None and old is not clip:
            old.delete()
        self.fire("has_clip")

    def delete_clip(self):
        self.put(None)


# ---------------------------------------------------------------- tracks


class TrackView(LiveObject):
    OBSERVABLE = {"selected_device": ALWAYS, "is_collapsed": ALWAYS, "device_insert_mode": (11, 0, 0)}

    def __init__(self):
        LiveObject.__init__(self)
        self.selected_device = None
        self.is_collapsed = False


class TakeLane(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "arrangement_clips": ALWAYS}

    def __init__(self, name):
        LiveObject.__init__(self)
        self.name = name
        self.arrangement_clips = []


class Track(LiveObject):
    OBSERVABLE = {
        "name": ALWAYS, "color": ALWAYS, "color_index": ALWAYS, "mute": ALWAYS, "solo": ALWAYS, "arm": ALWAYS,
        "implicit_arm": ALWAYS, "is_frozen": ALWAYS, "has_midi_input": ALWAYS, "has_audio_input": ALWAYS,
        "has_midi_output": ALWAYS, "has_audio_output": ALWAYS, "muted_via_solo": ALWAYS,
        "playing_slot_index": ALWAYS, "fired_slot_index": ALWAYS, "current_monitoring_state": ALWAYS,
        "input_routing_type": ALWAYS, "input_routing_channel": ALWAYS, "output_routing_type": ALWAYS,
        "output_routing_channel": ALWAYS, "devices": ALWAYS, "clip_slots": ALWAYS, "arrangement_clips": (11, 0, 0),
        "take_lanes": (12, 2, 0), "data": ALWAYS, "performance_impact": (11, 1, 0), "back_to_arranger": (12, 0, 5),
    }
    # What a kind of track lacks, and which of its properties raise on a read.
    ROLE_LACKS = {"return": ("playing_slot_index", "fired_slot_index", "input_routing_type",
                             "input_routing_channel", "arrangement_clips", "take_lanes", "implicit_arm"),
                  "master": ("mute", "solo", "playing_slot_index", "fired_slot_index", "input_routing_type",
                             "input_routing_channel", "output_routing_type", "output_routing_channel",
                             "arrangement_clips", "take_lanes", "implicit_arm", "muted_via_solo")}

    def __init__(self, name, midi=True, devices=(), slots=4, role="track", group=False, sends=0):
        LiveObject.__init__(self)
        self._role = role
        self.name = name
        self.color = 16725558
        self.color_index = 12
        self.is_foldable = group
        if group:
            self.fold_state = 0
        self.is_grouped = False
        self.group_track = None
        self.is_visible = True
        self.has_midi_input = midi and not group and role == "track"
        self.has_audio_input = not midi and not group and role == "track"
        self.has_midi_output = False
        self.has_audio_output = True
        self.can_be_armed = role == "track" and not group
        self._arm = False
        self.implicit_arm = False
        self.is_frozen = False
        self.can_be_frozen = role == "track" and not group
        self.muted_via_solo = False
        self.current_monitoring_state = 1
        self.devices = list(devices)
        for d in self.devices:
            d.canonical_parent = self
        self.mixer_device = MixerDevice(sends, master=role == "master")
        self.view = TrackView()
        if role != "master":
            self.mute = False
            self.solo = False
            self.output_routing_type = RoutingType("Main", 3)
            self.output_routing_channel = RoutingChannel("Track In")
        if role == "track":
            self.clip_slots = [ClipSlot(group=group) for _ in range(slots)]
            for s in self.clip_slots:
                s.canonical_parent = self
            self.playing_slot_index = -1
            self.fired_slot_index = -1
            self.input_routing_type = RoutingType("All Ins" if midi else "Ext. In", 0)
            self.input_routing_channel = RoutingChannel("All Channels" if midi else "1/2")
            if since((11, 0, 0)):
                self.arrangement_clips = []
            if since((12, 2, 0)):
                self.take_lanes = []
        else:
            self.clip_slots = []
        if since((12, 0, 5)) and role == "track":
            self.back_to_arranger = False

    def _observes(self, prop):
        if prop in self.ROLE_LACKS.get(self._role, ()):
            return False
        if prop in ("arm", "is_frozen") and not self.can_be_armed:
            return prop == "is_frozen" and self.can_be_frozen
        return True

    @property
    def arm(self):
        if self._role != "track":
            raise RuntimeError("Master or return tracks have no arm state")
        return self._arm

    def _children(self):
        out = list(self.devices) + list(self.clip_slots) + [self.mixer_device, self.view]
        out += list(getattr(self, "arrangement_clips", []))
        return out

    def set(self, prop, value):
        if prop == "arm":
            _busy()
            if not self.can_be_armed:
                raise RuntimeError("Track cannot be armed")
            self._arm = value
            self.fire("arm")
            return
        LiveObject.set(self, prop, value)

    # ---------------------------------------------------------- devices

    def insert_device(self, device, index=None):
        _busy()
        device.canonical_parent = self
        devices = list(self.devices)
        devices.insert(len(devices) if index is None else index, device)
        self.set("devices", devices)
        return device

    # What older callers use.
    add_device = insert_device

    def delete_device(self, index):
        _busy()
        gone = self.devices[index]
        self.devices = [d for i, d in enumerate(self.devices) if i != index]
        gone.delete()
        self.fire("devices")

    def move_device(self, device, index):
        devices = [d for d in self.devices if d is not device]
        devices.insert(index, device)
        self.set("devices", devices)

    # ---------------------------------------------------------- Session

    def launch(self, index):
        _busy()
        self.playing_slot_index = index
        if index >= 0 and self.clip_slots[index].clip is not None:
            self.clip_slots[index].clip.is_playing = True
            self.clip_slots[index].clip.fire("playing_status")
        self.fire("playing_slot_index")

    def stop_clips(self):
        _busy()
        playing = self.playing_slot_index
        if playing >= 0 and self.clip_slots[playing].clip is not None:
            self.clip_slots[playing].clip.is_playing = False
            self.clip_slots[playing].clip.fire("playing_status")
        self.playing_slot_index = -2
        self.fire("playing_slot_index")

    # ---------------------------------------------------------- Arrangement

    def create_arrangement_clip(self, start, length, midi=None, name="", notes=(), file_path=None, recording=False):
        _busy()
        if not since((11, 0, 0)):
            raise AttributeError("'Track' object has no attribute 'arrangement_clips'")
        midi = self.has_midi_input if midi is None else midi
        clip = Clip(name, midi, length, notes, file_path, start=start)
        clip.is_recording = recording
        clip.canonical_parent = self
        self.arrangement_clips = sorted(self.arrangement_clips + [clip], key=lambda c: c.start_time)
        self.fire("arrangement_clips")
        return clip

    def delete_arrangement_clip(self, clip):
        _busy()
        self.arrangement_clips = [c for c in self.arrangement_clips if c is not clip]
        clip.delete()
        self.fire("arrangement_clips")

    def consolidate(self, clips, name):
        """Consolidate: the clips go, one clip over their span takes their place."""
        _busy()
        start = min(c.start_time for c in clips)
        end = max(c.end_time for c in clips)
        notes = []
        for c in clips:
            for n in c._notes:
                notes.append(MidiNote(n.pitch, n.start_time + c.start_time - start, n.duration, n.velocity))
        clip = Clip(name, clips[0].is_midi_clip, end - start, notes, start=start)
        clip.canonical_parent = self
        keep = [c for c in self.arrangement_clips if c not in clips]
        for c in clips:
            c.delete()
        self.arrangement_clips = sorted(keep + [clip], key=lambda c: c.start_time)
        self.fire("arrangement_clips")
        return clip

    def create_take_lane(self, name="Take 1"):
        lane = TakeLane(name)
        self.take_lanes = self.take_lanes + [lane]
        self.fire("take_lanes")
        return lane

    # ---------------------------------------------------------- freezing

    def freeze(self):
        self.set("is_frozen", True)

    def unfreeze(self):
        self.set("is_frozen", False)

    def flatten(self):
        """The frozen track becomes audio: its devices go and it takes audio."""
        _busy()
        for device in self.devices:
            device.delete()
        self.devices = []
        self.fire("devices")
        self.has_midi_input = False
        self.has_audio_input = True
        self.fire("has_midi_input")
        self.fire("has_audio_input")
        self.is_frozen = False
        self.fire("is_frozen")

    def route(self, direction, kind, channel=None):
        _busy()
        setattr(self, direction + "_routing_type", RoutingType(kind))
        self.fire(direction + "_routing_type")
        if channel is not None:
            setattr(self, direction + "_routing_channel", RoutingChannel(channel))
            self.fire(direction + "_routing_channel")


def midi_track(name, devices=(), slots=4):
    return Track(name, True, devices, slots)


def audio_track(name, devices=(), slots=4):
    return Track(name, False, devices, slots)


def group_track(name, slots=4):
    return Track(name, False, (), slots, group=True)


def return_track(name, devices=()):
    return Track(name, False, devices, 0, role="return")


class MasterTrack(Track):
    def __init__(self, devices=(), sends=0):
        Track.__init__(self, "Main", midi=False, devices=devices, slots=0, role="master")


# ---------------------------------------------------------------- scenes, locators, the song


class Scene(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "color": ALWAYS, "color_index": ALWAYS, "clip_slots": ALWAYS,
                  "is_triggered": ALWAYS, "tempo": (11, 1, 0), "tempo_enabled": (11, 1, 0),
                  "time_signature_numerator": (11, 1, 0), "time_signature_denominator": (11, 1, 0),
                  "time_signature_enabled": (11, 1, 0)}

    def __init__(self, name=""):
        LiveObject.__init__(self)
        self.name = name
        self.color = 0x888888
        self.color_index = 0
        self.is_triggered = False
        self.tempo = -1.0
        if since((11, 1, 0)):
            self.tempo_enabled = False
            self.time_signature_numerator = -1
            self.time_signature_denominator = -1
            self.time_signature_enabled = False

    @property
    def clip_slots(self):
        song = self.canonical_parent
        index = song.scenes.index(self)
        return [t.clip_slots[index] for t in song.tracks if len(t.clip_slots) > index]

    @property
    def is_empty(self):
        return not any(s.has_clip for s in self.clip_slots)


class Groove(LiveObject):
    """A groove of the set's Groove Pool (Live 11 on)."""
    OBSERVABLE = {"name": ALWAYS, "quantization_amount": ALWAYS, "timing_amount": ALWAYS,
                  "random_amount": ALWAYS, "velocity_amount": ALWAYS}

    def __init__(self, name, base=3):
        LiveObject.__init__(self)
        self.name = name
        self.base = base
        self.quantization_amount = 0.0
        self.timing_amount = 1.0
        self.random_amount = 0.0
        self.velocity_amount = 0.0


class GroovePool(LiveObject):
    OBSERVABLE = {"grooves": ALWAYS}

    def __init__(self):
        LiveObject.__init__(self)
        self.grooves = []

    def _children(self):
        return list(self.grooves)

    def add_groove(self, name):
        """The producer drops a groove from the browser into the pool."""
        _busy()
        groove = Groove(name)
        groove.canonical_parent = self
        self.grooves = self.grooves + [groove]
        self.fire("grooves")
        return groove

    def remove_groove(self, groove):
        _busy()
        self.grooves = [g for g in self.grooves if g is not groove]
        groove.delete()
        self.fire("grooves")


class CuePoint(LiveObject):
    OBSERVABLE = {"name": ALWAYS, "time": ALWAYS}

    def __init__(self, name, time):
        LiveObject.__init__(self)
        self.name = name
        self.time = float(time)

    def jump(self):
        song = self.canonical_parent
        song.current_song_time = self.time

    def move(self, time):
        """The producer drags the locator along the Arrangement (onto another
        one, if need be: Live lets two locators share a beat)."""
        self.set("time", float(time))


class SongView(LiveObject):
    OBSERVABLE = {"selected_track": ALWAYS, "selected_scene": ALWAYS, "detail_clip": ALWAYS,
                  "selected_parameter": ALWAYS, "selected_chain": ALWAYS, "draw_mode": ALWAYS,
                  "follow_song": ALWAYS}

    def __init__(self):
        LiveObject.__init__(self)
        self.selected_track = None
        self.selected_scene = None
        self.detail_clip = None
        self.selected_parameter = None
        self.selected_chain = None
        self.draw_mode = False
        self.follow_song = False


class BeatTime(object):
    def __init__(self, bars, beats, sub_division, ticks):
        self.bars, self.beats, self.sub_division, self.ticks = bars, beats, sub_division, ticks


class Song(LiveObject):
    OBSERVABLE = {
        "tempo": ALWAYS, "signature_numerator": ALWAYS, "signature_denominator": ALWAYS, "is_playing": ALWAYS,
        "current_song_time": ALWAYS, "start_time": (11, 2, 0), "loop": ALWAYS, "loop_start": ALWAYS,
        "loop_length": ALWAYS, "metronome": ALWAYS, "record_mode": ALWAYS, "session_record": ALWAYS,
        "session_record_status": ALWAYS, "arrangement_overdub": ALWAYS, "overdub": ALWAYS,
        "session_automation_record": ALWAYS, "punch_in": ALWAYS, "punch_out": ALWAYS, "back_to_arranger": ALWAYS,
        "re_enable_automation_enabled": ALWAYS, "can_capture_midi": ALWAYS, "count_in_duration": ALWAYS,
        "is_counting_in": ALWAYS, "nudge_up": ALWAYS, "nudge_down": ALWAYS, "clip_trigger_quantization": ALWAYS,
        "midi_recording_quantization": ALWAYS, "swing_amount": ALWAYS, "groove_amount": ALWAYS,
        "root_note": ALWAYS, "scale_name": ALWAYS, "scale_intervals": ALWAYS, "scale_mode": (12, 0, 5),
        "scale_information": (12, 1, 0), "tempo_follower_enabled": (11, 0, 0), "appointed_device": ALWAYS,
        "song_length": ALWAYS, "exclusive_arm": ALWAYS, "tracks": ALWAYS, "return_tracks": ALWAYS,
        "visible_tracks": ALWAYS, "scenes": ALWAYS, "cue_points": ALWAYS, "data": ALWAYS,
    }

    def __init__(self, tracks=(), return_tracks=(), file_path="", scenes=4, cue_points=()):
        LiveObject.__init__(self)
        self.tempo = 120.0
        self.signature_numerator = 4
        self.signature_denominator = 4
        self.is_playing = False
        self.current_song_time = 0.0
        if since((11, 2, 0)):
            self.start_time = 0.0
        self.loop = False
        self.loop_start = 0.0
        self.loop_length = 16.0
        self.metronome = False
        self.record_mode = False
        self.session_record = False
        self.session_record_status = 0
        self.arrangement_overdub = False
        self.overdub = False
        self.session_automation_record = False
        self.punch_in = False
        self.punch_out = False
        self.back_to_arranger = False
        self.re_enable_automation_enabled = False
        self.can_capture_midi = False
        self.count_in_duration = 0
        self.is_counting_in = False
        self.nudge_up = False
        self.nudge_down = False
        self.clip_trigger_quantization = 4
        self.midi_recording_quantization = 0
        self.swing_amount = 0.0
        self.groove_amount = 1.0
        self.root_note = 0
        self.scale_name = "Major"
        self.scale_intervals = (0, 2, 4, 5, 7, 9, 11)
        if since((12, 0, 5)):
            self.scale_mode = False
        self.appointed_device = None
        self.song_length = 64.0
        self.exclusive_arm = True
        self.can_undo = True
        self.can_redo = False
        self.view = SongView()
        self.tracks = []
        self.return_tracks = []
        self.master_track = MasterTrack()
        self.master_track.canonical_parent = self
        for t in return_tracks:
            self._adopt_return(t)
        for t in tracks:
            self._adopt(t)
        self.scenes = []
        for i in range(scenes):
            scene = Scene("")
            scene.canonical_parent = self
            self.scenes.append(scene)
        self.cue_points = []
        for name, time in cue_points:
            cue = CuePoint(name, time)
            cue.canonical_parent = self
            self.cue_points.append(cue)
        if since((11, 0, 0)):
            self.groove_pool = GroovePool()
            self.groove_pool.canonical_parent = self
        if since((11, 3, 25)):
            self.file_path = file_path
            self.name = os.path.splitext(os.path.basename(file_path))[0] if file_path else ""
        self._path = file_path
        self._save_count = 0
        if self.tracks:
            self.view.selected_track = self.tracks[0]
        if self.scenes:
            self.view.selected_scene = self.scenes[0]

    def _adopt(self, track):
        track.canonical_parent = self
        while track.mixer_device.sends.__len__() < len(self.return_tracks):
            track.mixer_device.sends.append(LevelParameter(
                "%s-Send" % chr(65 + len(track.mixer_device.sends)), 0.0, unity=1.0))
        self.tracks.append(track)

    def _adopt_return(self, track):
        track.canonical_parent = self
        self.return_tracks.append(track)
        for t in self.tracks + self.return_tracks + [self.master_track]:
            while len(t.mixer_device.sends) < len(self.return_tracks):
                t.mixer_device.sends.append(LevelParameter(
                    "%s-Send" % chr(65 + len(t.mixer_device.sends)), 0.0, unity=1.0))

    def _children(self):
        pool = [self.groove_pool] if since((11, 0, 0)) else []
        return list(self.tracks) + list(self.return_tracks) + [self.master_track] + list(self.scenes) + \
            list(self.cue_points) + [self.view] + pool

    @property
    def visible_tracks(self):
        return [t for t in self.tracks if t.is_visible]

    def get_current_beats_song_time(self):
        beat = 4.0 / self.signature_denominator
        bar = beat * self.signature_numerator
        t = self.current_song_time
        bars = int(t // bar)
        within = t - bars * bar
        beats = int(within // beat)
        rest = within - beats * beat
        return BeatTime(bars + 1, beats + 1, int(rest // 0.25) + 1, 0)

    def every_object(self):
        """Every object of the set, for tests that look at all of them."""
        seen = []

        def walk(obj):
            if obj is None or isinstance(obj, Deleted) or not isinstance(obj, LiveObject):
                return
            seen.append(obj)
            for child in obj._children():
                walk(child)
            if isinstance(obj, Track):
                for slot in obj.clip_slots:
                    walk(slot.clip)

        walk(self)
        return seen

    # ---------------------------------------------------------- tracks

    def _fire_tracks(self):
        self.fire("tracks")
        self.fire("visible_tracks")

    def create_track(self, kind="midi", index=None, name=None, devices=()):
        _busy()
        count = len(self.tracks)
        index = count if index is None or index < 0 else index
        name = name or "%d-%s" % (index + 1, "MIDI" if kind == "midi" else "Audio")
        track = Track(name, kind == "midi", devices, len(self.scenes), sends=len(self.return_tracks))
        track.canonical_parent = self
        self.tracks = self.tracks[:index] + [track] + self.tracks[index:]
        self._fire_tracks()
        self.view.set("selected_track", track)
        return track

    # What older callers use.
    def add_track(self, track):
        _busy()
        track.canonical_parent = self
        self.tracks = self.tracks + [track]
        self._fire_tracks()
        return track

    def delete_track(self, track):
        _busy()
        self.tracks = [t for t in self.tracks if t is not track]
        for t in self.tracks:
            if t.group_track is track:
                t.group_track, t.is_grouped = None, False
        track.delete()
        self._fire_tracks()

    remove_track = delete_track

    def duplicate_track(self, index):
        """Live's Duplicate: a copy with the same devices and clips right after."""
        _busy()
        source = self.tracks[index]
        devices = [_copy_device(d) for d in source.devices]
        copy = Track(source.name, source.has_midi_input, devices, len(self.scenes), sends=len(self.return_tracks))
        copy.canonical_parent = self
        for i, slot in enumerate(source.clip_slots):
            if slot.clip is not None:
                clip = slot.clip
                copy.clip_slots[i].clip = Clip(clip.name, clip.is_midi_clip, clip.length,
                                               [copy_note(n) for n in clip._notes],
                                               getattr(clip, "file_path", None))
                copy.clip_slots[i].has_clip = True
                copy.clip_slots[i].clip.canonical_parent = copy.clip_slots[i]
        self.tracks = self.tracks[:index + 1] + [copy] + self.tracks[index + 1:]
        self._fire_tracks()
        return copy

    def group_tracks(self, tracks, name="Group"):
        """Group: a new group track above the first, holding the others."""
        _busy()
        first = min(self.tracks.index(t) for t in tracks)
        group = Track(name, False, (), len(self.scenes), group=True, sends=len(self.return_tracks))
        group.canonical_parent = self
        self.tracks = self.tracks[:first] + [group] + self.tracks[first:]
        for t in tracks:
            t.is_grouped = True
            t.group_track = group
        self._fire_tracks()
        return group

    def fold(self, group, folded=True):
        """The producer folds a group track shut (or open): its members are
        hidden; Live tells only that the visible tracks changed."""
        _busy()
        group.fold_state = 1 if folded else 0
        for t in self.tracks:
            if t.group_track is group:
                t.is_visible = not folded
        self.fire("visible_tracks")

    def ungroup(self, group):
        _busy()
        for t in self.tracks:
            if t.group_track is group:
                t.is_grouped, t.group_track = False, None
        self.tracks = [t for t in self.tracks if t is not group]
        group.delete()
        self._fire_tracks()

    def move_track(self, track, index):
        _busy()
        tracks = [t for t in self.tracks if t is not track]
        tracks.insert(index, track)
        self.tracks = tracks
        self._fire_tracks()

    def create_return_track(self, name=None):
        _busy()
        name = name or "%s-Return" % chr(65 + len(self.return_tracks))
        track = Track(name, False, (), 0, role="return", sends=len(self.return_tracks))
        track.canonical_parent = self
        self.return_tracks = self.return_tracks + [track]
        self.fire("return_tracks")
        for t in self.tracks + self.return_tracks + [self.master_track]:
            while len(t.mixer_device.sends) < len(self.return_tracks):
                t.mixer_device.add_send()
        return track

    def delete_return_track(self, index):
        _busy()
        gone = self.return_tracks[index]
        self.return_tracks = [t for i, t in enumerate(self.return_tracks) if i != index]
        gone.delete()
        self.fire("return_tracks")
        for t in self.tracks + self.return_tracks + [self.master_track]:
            if len(t.mixer_device.sends) > index:
                t.mixer_device.remove_send(index)

    # ---------------------------------------------------------- scenes and locators

    def create_scene(self, index=-1, name=""):
        _busy()
        index = len(self.scenes) if index < 0 else index
        scene = Scene(name)
        scene.canonical_parent = self
        self.scenes = self.scenes[:index] + [scene] + self.scenes[index:]
        for t in self.tracks:
            slot = ClipSlot(group=t.is_foldable)
            slot.canonical_parent = t
            t.clip_slots = t.clip_slots[:index] + [slot] + t.clip_slots[index:]
            t.fire("clip_slots")
        self.fire("scenes")
        return scene

    def delete_scene(self, index):
        _busy()
        gone = self.scenes[index]
        self.scenes = [s for i, s in enumerate(self.scenes) if i != index]
        for t in self.tracks:
            slot = t.clip_slots[index]
            t.clip_slots = [s for i, s in enumerate(t.clip_slots) if i != index]
            slot.delete()
            t.fire("clip_slots")
        gone.delete()
        self.fire("scenes")

    def fire_scene(self, index, quantized=True):
        """A scene launches: its button blinks (when quantized), then its clips play."""
        _busy()
        scene = self.scenes[index]
        if quantized:
            scene.is_triggered = True
            scene.fire("is_triggered")
        for t in self.tracks:
            if len(t.clip_slots) > index and t.clip_slots[index].clip is not None:
                t.launch(index)
        if quantized:
            scene.is_triggered = False
            scene.fire("is_triggered")

    def set_or_delete_cue(self, name=None):
        """Adds a locator at the playhead, or deletes the one there."""
        _busy()
        for cue in self.cue_points:
            if cue.time == self.current_song_time:
                self.cue_points = [c for c in self.cue_points if c is not cue]
                cue.delete()
                self.fire("cue_points")
                return None
        cue = CuePoint(name or str(len(self.cue_points) + 1), self.current_song_time)
        cue.canonical_parent = self
        self.cue_points = sorted(self.cue_points + [cue], key=lambda c: c.time)
        self.fire("cue_points")
        return cue

    # ---------------------------------------------------------- transport and recording

    def play(self):
        self.set("is_playing", True)

    def stop(self):
        self.set("is_playing", False)

    def advance(self, beats):
        """The playhead moves on by `beats` while the song plays (no listener
        fires for it here: the script reads it in its tick)."""
        self.current_song_time += beats
        for track in self.tracks:
            for clip in getattr(track, "arrangement_clips", []):
                if clip.is_recording:
                    clip.loop_end = clip.end_marker = self.current_song_time - clip.start_time
                    clip.fire("end_time")

    def record(self, on=True):
        """Arrangement Record: armed tracks get a clip that records from the playhead."""
        _busy()
        self.record_mode = bool(on)
        self.fire("record_mode")
        recorded = []
        if on:
            for track in self.tracks:
                if track.can_be_armed and track._arm and since((11, 0, 0)):
                    # Live writes recorded audio into the project as it records.
                    take = None if track.has_midi_input else os.path.join(
                        os.path.dirname(self._path or "/"), "Samples", "Recorded", "%s 0001.wav" % track.name)
                    recorded.append(track.create_arrangement_clip(self.current_song_time, 0.25, name=track.name,
                                                                  file_path=take, recording=True))
            self.play()
        else:
            for track in self.tracks:
                for clip in getattr(track, "arrangement_clips", []):
                    if clip.is_recording:
                        clip.is_recording = False
                        clip.fire("is_recording")
                        recorded.append(clip)
        return recorded

    def capture_midi(self, track_index, notes):
        """Capture: what was played becomes a clip; the buffer is used up."""
        _busy()
        self.can_capture_midi = False
        self.fire("can_capture_midi")
        slot = next(s for s in self.tracks[track_index].clip_slots if s.clip is None)
        clip = Clip("", True, 4.0, notes)
        slot.put(clip)
        return clip

    def save(self, path):
        """The producer saves: Live writes the file; the path it is under
        changes only on a Save As (and Live tells no listener about either)."""
        folder = os.path.dirname(path)
        if folder and not os.path.isdir(folder):
            os.makedirs(folder)
        with open(path, "ab") as out:
            out.write(b"saved\n")
        self._save_count += 1
        stamp = os.stat(path).st_mtime + self._save_count
        os.utime(path, (stamp, stamp))
        self._path = path
        if since((11, 3, 25)):
            self.file_path = path
            self.name = os.path.splitext(os.path.basename(path))[0]


def copy_note(n):
    return MidiNote(n.pitch, n.start_time, n.duration, n.velocity, n.mute)


def _copy_device(device):
    params = [DeviceParameter(p.name, p.value, p.min, p.max) for p in device.parameters[1:]]
    copy = Device(device.name, device.class_name, device.type, params, device.class_display_name)
    return copy


class CInstance(object):
    """What Live hands to create_instance."""

    def __init__(self, song):
        self._song = song
        self.log = []

    def song(self):
        return self._song

    def log_message(self, text):
        self.log.append(text)

    def handle(self):
        return id(self)

    def show_message(self, text):
        pass


class ApplicationView(LiveObject):
    OBSERVABLE = {"focused_document_view": ALWAYS, "browse_mode": ALWAYS, "view_focus_changed": ALWAYS}

    def __init__(self):
        LiveObject.__init__(self)
        self.focused_document_view = "Session"
        self.browse_mode = False


class Application(LiveObject):
    OBSERVABLE = {"control_surfaces": ALWAYS, "open_dialog_count": ALWAYS}

    def __init__(self):
        LiveObject.__init__(self)
        self.view = ApplicationView()
        self.open_dialog_count = 0

    def get_major_version(self):
        return VERSION[0][0]

    def get_minor_version(self):
        return VERSION[0][1]

    def get_bugfix_version(self):
        return VERSION[0][2]


APPLICATION = [None]


# What build_midi_map asked Live to hand the script: (script, map, channel, note).
FORWARDED = []


def install_live_module(version=None):
    """Makes `import Live` give an Application of the stand-in's version."""
    if version is not None:
        use_version(version)
    APPLICATION[0] = Application()
    live = types.ModuleType("Live")
    live.Application = types.SimpleNamespace(get_application=lambda: APPLICATION[0])
    live.MidiMap = types.SimpleNamespace(forward_midi_note=lambda script, midi_map, channel, note:
                                         FORWARDED.append((script, midi_map, channel, note)))
    sys.modules["Live"] = live
    return APPLICATION[0]


def a_small_set(file_path=""):
    """Two tracks: a MIDI track with an instrument, an effect and a clip, and an audio track."""
    cutoff = DeviceParameter("Filter Freq", 0.5, 0.0, 1.0, " Hz")
    volume = DeviceParameter("Volume", 0.85, 0.0, 1.0, " dB")
    wave = DeviceParameter("Wave", 0.0, 0.0, 2.0, quantized=True, items=("Sine", "Saw", "Square"))
    synth = Device("Operator", "Operator", kind=1, parameters=[cutoff, volume, wave])
    reverb = Device("Reverb", "Reverb", kind=2, parameters=[DeviceParameter("Dry/Wet", 0.3)])
    keys = Track("Keys", midi=True, devices=[synth, reverb])
    keys.clip_slots[0].put(Clip("Chords", notes=[MidiNote(60, 0.0, 1.0), MidiNote(64, 1.0, 1.0)]))
    drums = Track("Drums", midi=False, devices=[Device("Glue Compressor", "GlueCompressor")])
    song = Song(tracks=[keys, drums], return_tracks=[Track("A-Reverb", midi=False, slots=0, role="return")],
                file_path=file_path)
    return song


def a_large_set(tracks=39, devices=400, parameters_per_device=12, file_path=""):
    """A set the size of a finished song: tracks with chains of devices, racks
    among them, clips with notes."""
    per_track = max(1, devices // tracks)
    made = []
    count = 0
    for t in range(tracks):
        chain = []
        for d in range(per_track if t < tracks - 1 else devices - count):
            params = [DeviceParameter("Param %d" % p, (p % 10) / 10.0) for p in range(parameters_per_device)]
            if d % 5 == 4:
                inner = [Device("Inner %d" % i, "AutoFilter", 2,
                                [DeviceParameter("Freq %d" % p, 0.5) for p in range(parameters_per_device)])
                         for i in range(2)]
                chain.append(RackDevice("Rack %d" % d, "audio_effect", [Chain("Chain", inner)]))
                count += 3
            else:
                chain.append(Device("Device %d" % d, "Eq8", 2, params))
                count += 1
            if count >= devices:
                break
        track = Track("%d-Track" % (t + 1), midi=t % 2 == 0, devices=chain, slots=8)
        if t % 2 == 0:
            track.clip_slots[0].put(Clip("Part %d" % t, notes=[MidiNote(36 + (n % 24), n * 0.5, 0.25)
                                                                for n in range(32)]))
        made.append(track)
    returns = [Track("%s-Return" % chr(65 + i), midi=False, slots=0, role="return") for i in range(2)]
    return Song(tracks=made, return_tracks=returns, file_path=file_path, scenes=8)


_give_listener_calls(LiveObject)
