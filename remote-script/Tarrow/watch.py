# Watchers of Live's objects: one per track, device, rack chain, mixer
# parameter, clip slot, clip, scene and locator. Each adds its own listeners
# and removes them again when its object goes, so a structure change only
# rebuilds what changed. A listener does the least work there is: it notes
# which watcher heard what (the surface keeps the note) and returns; the
# surface's tick asks the watcher to look once the burst has settled, and
# only then is Live read and an event sent.

from __future__ import absolute_import, division

from . import describe as D

# Notifications that name no readable property; a watcher asks for them by
# these names all the same.
AUTOMATION_PLAYING = 1
MIXER = "Mixer"
SEND_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


_ADD, _HAS, _REMOVE = {}, {}, {}


def _names(prop):
    name = _ADD.get(prop)
    if name is None:
        name = _ADD[prop] = "add_" + prop + "_listener"
        _HAS[prop] = prop + "_has_listener"
        _REMOVE[prop] = "remove_" + prop + "_listener"
    return name


def outlived(subject):
    """Whether Live has deleted the object a watcher stands for. Its pointer,
    the watcher's key, may then belong to a new object."""
    try:
        return subject == None  # noqa: E711 (how a deleted Live object shows)
    except Exception:
        return True


def take_watch(old, key, subject_of):
    """The watcher of `key` in `old` while it still stands for a live object;
    one whose object was deleted stays among those that went."""
    watch = old.pop(key, None)
    if watch is not None and outlived(subject_of(watch)):
        old[(key, id(watch))] = watch
        return None
    return watch


def add_listener(added, subject, prop, callback):
    """Adds one listener and notes it in `added` (subject, property and
    callback, one after another) so that it can be removed again. One that
    this Live does not allow is no error: an older Live has less to hear."""
    try:
        getattr(subject, _ADD.get(prop) or _names(prop))(callback)
    except Exception:
        return False
    added.append(subject)
    added.append(prop)
    added.append(callback)
    return True


def remove_listeners(added):
    for index in range(0, len(added), 3):
        subject, prop, callback = added[index], added[index + 1], added[index + 2]
        try:
            if getattr(subject, _HAS[prop])(callback):
                getattr(subject, _REMOVE[prop])(callback)
        except Exception:
            pass  # the object is gone already, and its listeners with it
    del added[:]


class Watch(object):
    """What every watcher has: the surface, the listeners it added, whether
    it still stands for a live object."""

    __slots__ = ("s", "added", "alive", "key")

    def __init__(self, surface, key):
        self.s = surface
        self.added = []
        self.alive = True
        self.key = key

    def listen(self, subject, prop, kind):
        return add_listener(self.added, subject, prop, self.s.marker(self, kind))

    def listen_all(self, subject, props, kind):
        heard = self.s.marker(self, kind)
        for prop in props:
            add_listener(self.added, subject, prop, heard)

    def children(self):
        return ()

    def dispose(self):
        self.alive = False
        remove_listeners(self.added)
        for child in self.children():
            child.dispose()

    def count_listeners(self):
        return len(self.added) // 3 + sum(child.count_listeners() for child in self.children())

    def flush(self, kind, item):
        pass


# ------------------------------------------------------------------ parameters


class ParamWatch(Watch):
    """One parameter: a device's, a track mixer's or a chain mixer's."""

    # Live holds a bound method by a weak reference to its object.
    __slots__ = ("param", "owner", "role", "label", "value", "state", "enabled", "name", "index", "heard",
                 "__weakref__")

    def __init__(self, surface, param, owner, role="device", label=None, index=0):
        # There are thousands of these in a large set: as little as can be.
        self.s = surface
        self.added = None
        self.alive = True
        self.key = D.live_id(param)
        self.param = param
        self.owner = owner
        self.role = role
        self.label = label
        self.index = index
        try:
            value, state, enabled = param.value, param.automation_state, param.is_enabled
        except Exception:
            value, state = D.attr(param, "value"), D.attr(param, "automation_state")
            enabled = D.attr(param, "is_enabled", True)
        self.value = value if type(value) is float and -D.INFINITY < value < D.INFINITY else D.number(value)
        self.state = state if type(state) is int else (D.integer(state) or 0)
        # is_enabled has no listener: a macro taking a parameter over shows
        # only against what it was when the watcher was made.
        self.enabled = bool(enabled)
        self.name = None
        # Bound methods, which Live holds only weakly: they go with the watcher.
        heard = 0
        try:
            param.add_value_listener(self.heard_value)
            heard = 1
            param.add_automation_state_listener(self.heard_automation)
            heard = 2
        except Exception:
            pass
        self.heard = heard

    def heard_value(self):
        self.s.heard(self, "value")

    def heard_automation(self):
        self.s.heard(self, "automation")

    def dispose(self):
        self.alive = False
        param, heard = self.param, self.heard
        self.heard = 0
        try:
            if heard > 1 and param.automation_state_has_listener(self.heard_automation):
                param.remove_automation_state_listener(self.heard_automation)
            if heard > 0 and param.value_has_listener(self.heard_value):
                param.remove_value_listener(self.heard_value)
        except Exception:
            pass  # the parameter is gone already, and its listeners with it

    def count_listeners(self):
        return self.heard

    def device_watch(self):
        return self.owner if isinstance(self.owner, DeviceWatch) else None

    def parameter_name(self):
        if self.label is not None:
            return self.label
        # Read each time: a macro, or a Max device's own parameter, can be
        # renamed at any moment. The last name read stays for one deleted.
        name = D.text(D.attr(self.param, "name"))
        if name is not None:
            self.name = name
        return self.name

    def is_enabled(self):
        return bool(D.attr(self.param, "is_enabled", True))

    def read(self):
        """Takes the parameter's value as the new starting point, silently."""
        value = D.number(D.attr(self.param, "value"))
        if value is not None:
            self.value = value

    def flush(self, kind, item):
        if kind == "automation":
            self.flush_automation(item)
            return
        before = self.value
        self.read()
        self.report(before, item)

    def by_automation(self):
        """Whether the value moved because its automation plays back."""
        state = D.integer(D.attr(self.param, "automation_state")) or 0
        return state == AUTOMATION_PLAYING and self.s.playing()

    def report(self, before, item):
        value = self.value
        if value is None or before == value or self.by_automation():
            return
        state = D.integer(D.attr(self.param, "automation_state")) or 0
        self.s.emit(self.event_type(state), self.payload(), self.fields(before, value), item)

    def event_type(self, state):
        role = self.role
        if role in ("volume", "cue", "chain_volume"):
            return "volume_changed"
        if role in ("pan", "chain_pan"):
            return "pan_changed"
        if role in ("send", "chain_send"):
            return "send_changed"
        if role == "crossfader":
            return "crossfader_changed"
        if role == "toggle":
            return "device_toggled"
        if state == AUTOMATION_PLAYING:
            # Moved with the transport stopped while its automation still
            # plays back: the envelope under the playhead was edited.
            return "automation_edited"
        if not self.is_enabled():
            # Driven by a macro or a modulator, not turned by hand.
            return "device_parameter_changed"
        return "parameter_changed"

    def fields(self, before, after):
        param = self.param
        owner = self.owner
        fields = owner.track.fields()
        fields.update(owner.device_fields())
        fields.update({
            "parameter_name": self.parameter_name(),
            "parameter_value": after,
            "previous_parameter_value": before,
            "parameter_value_percent": D.percent_of(param, after),
            "previous_parameter_value_percent": D.percent_of(param, before),
            "parameter_display_value": D.shown_value(param, after),
            "previous_parameter_display_value": D.shown_value(param, before),
            "parameter_is_quantized": bool(D.attr(param, "is_quantized", False)),
        })
        return fields

    def payload(self):
        param = self.param
        payload = {
            "parameter_id": self.key,
            "min": D.number(D.attr(param, "min")),
            "max": D.number(D.attr(param, "max")),
            "automation_state": D.integer(D.attr(param, "automation_state")),
            "is_enabled": self.is_enabled(),
        }
        if self.label is not None:
            payload["live_parameter_name"] = D.text(D.attr(param, "name"))
        payload.update(self.owner.device_payload())
        if self.role == "toggle":
            payload["is_active"] = bool(self.value)
            payload["enabled"] = bool(self.value)
        if self.role in ("send", "chain_send"):
            payload["send_index"] = self.index
            returns = self.s.return_names()
            if self.role == "send" and self.index < len(returns):
                payload["return_track_name"] = returns[self.index]
        return payload

    def flush_automation(self, item):
        state = D.integer(D.attr(self.param, "automation_state")) or 0
        before, self.state = self.state, state
        if before == state:
            return
        if before == 0:
            event_type = "automation_created"
        elif state == 0:
            event_type = "automation_deleted"
        else:
            return  # overridden by hand, or re-enabled: the envelope is the same
        value = D.number(D.attr(self.param, "value"))
        payload = self.payload()
        payload["previous_automation_state"] = before
        self.s.emit(event_type, payload, self.fields(value, value), item)


# ------------------------------------------------------------------ devices


class DeviceList(Watch):
    """The devices of a track or of a rack's chain, in order."""

    __slots__ = ("track", "container", "devices", "order")

    def __init__(self, surface, track, container, path=None):
        Watch.__init__(self, surface, "devices:" + D.live_id(container))
        self.track = track
        self.container = container
        self.devices = {}
        self.order = []
        self.listen(container, "devices", "devices")
        for device in D.listed(D.attr(container, "devices")):
            watch = DeviceWatch(surface, track, device, self)
            self.devices[watch.key] = watch
            self.order.append(watch.key)

    def children(self):
        return list(self.devices.values())

    def chain_watch(self):
        return None

    def names_above(self):
        """The racks and chains this list sits in, outermost first."""
        return []

    def names(self):
        return [self.devices[k].name for k in self.order]

    def flush(self, kind, item):
        self.sync(item)

    def sync(self, item, report=True):
        now = D.listed(D.attr(self.container, "devices"))
        keys = [D.live_id(d) for d in now]
        before_names = self.names()
        added, removed = [], []
        seen = set(keys)
        for key in self.order:
            if key not in seen or outlived(self.devices[key].device):
                removed.append(self.devices.pop(key))
        for device, key in zip(now, keys):
            if key not in self.devices:
                watch = DeviceWatch(self.s, self.track, device, self)
                self.devices[key] = watch
                added.append(watch)
        kept = set(self.order)
        reordered = [k for k in self.order if k in seen] != [k for k in keys if k in kept]
        self.order = keys
        for watch in removed:
            watch.dispose()
        if not report or self.track.flattening():
            return
        for watch in removed:
            for gone in watch.every_device():
                self.s.emit("device_removed", gone.device_payload(), dict(self.track.fields(), **gone.device_fields()),
                            item)
        for watch in added:
            for new in watch.every_device():
                self.s.emit("device_added", new.device_payload(), dict(self.track.fields(), **new.device_fields()),
                            item)
                new.report_sample(item, quiet_if_empty=True)
        if added or removed or reordered:
            fields = self.track.fields()
            above = self.names_above()
            fields["device_chain"] = D.device_chain_text(self.names())
            self.s.emit("device_chain_changed", {"devices": self.names(), "previous_devices": before_names,
                                                 "reordered": reordered and not added and not removed,
                                                 "chain_path": above}, fields, item)
            self.s.structure_changed()


class DeviceWatch(Watch):
    """One device at any depth, with its parameters; a rack with its chains."""

    __slots__ = ("track", "device", "parent", "name", "class_name", "params", "chains", "chain_order", "macros",
                 "variations", "sample_path", "preset_index", "rack", "truncated")

    def __init__(self, surface, track, device, parent):
        Watch.__init__(self, surface, D.live_id(device))
        self.track = track
        self.device = device
        self.parent = parent
        self.name = D.text(D.attr(device, "name"))
        self.class_name = D.text(D.attr(device, "class_name"))
        self.rack = D.is_rack(device)
        self.params = []
        self.chains = {}
        self.chain_order = []
        self.macros = None
        self.variations = None
        self.sample_path = None
        self.preset_index = None
        self.truncated = 0
        surface.device_index[self.key] = self
        self.listen(device, "name", "name")
        self.listen(device, "parameters", "parameters")
        self.watch_parameters()
        if self.rack:
            self.listen(device, "chains", "chains")
            self.listen(device, "return_chains", "chains")
            self.watch_chains()
            macros = D.attr(device, "macros_mapped")
            if macros is not None:
                self.macros = tuple(bool(m) for m in D.listed(macros))
                self.listen(device, "macros_mapped", "macros")
            else:
                self.macros = (bool(D.attr(device, "has_macro_mappings", False)),)
                self.listen(device, "has_macro_mappings", "macros")
            count = D.integer(D.attr(device, "variation_count"))
            if count is not None:
                self.variations = count
                self.listen(device, "variation_count", "variations")
        if self.listen(device, "sample", "sample"):
            # A Simpler (a drum pad's sampler too): the sample it plays.
            sample = D.attr(device, "sample")
            self.sample_path = D.text(D.attr(sample, "file_path")) if sample is not None else None
        if D.attr(device, "presets") is not None:
            self.preset_index = D.integer(D.attr(device, "selected_preset_index"))
            self.listen(device, "selected_preset_index", "preset")

    def watch_parameters(self):
        params = D.listed(D.attr(self.device, "parameters"))
        self.truncated = max(0, len(params) - D.PARAMETER_LIMIT)
        for index, param in enumerate(params[:D.PARAMETER_LIMIT]):
            toggle = index == 0 and D.text(D.attr(param, "name")) == "Device On"
            self.params.append(ParamWatch(self.s, param, self, "toggle" if toggle else "device", index=index))

    def watch_chains(self):
        chains = D.listed(D.attr(self.device, "chains")) + D.listed(D.attr(self.device, "return_chains"))
        notes = D.pad_notes(self.device)
        for chain in chains:
            watch = ChainWatch(self.s, self.track, chain, self, notes)
            self.chains[watch.key] = watch
            self.chain_order.append(watch.key)

    def children(self):
        return list(self.params) + list(self.chains.values())

    def dispose(self):
        if self.s.device_index.get(self.key) is self:
            del self.s.device_index[self.key]
        Watch.dispose(self)

    def every_device(self):
        """This device and every device nested in its chains."""
        yield self
        for key in self.chain_order:
            chain = self.chains.get(key)
            if chain is None:
                continue
            for k in chain.devices.order:
                for device in chain.devices.devices[k].every_device():
                    yield device

    def path(self):
        return self.parent.names_above() + [self.name]

    def device_fields(self):
        # The chain is the devices this one sits among, in their order.
        return {"device_name": self.name, "device_id": self.key, "device_chain": D.device_chain_text(self.parent.names())}

    def device_payload(self):
        payload = {"device_path": self.path(), "class_name": self.class_name, "device_id": self.key,
                   "device_name": self.name}
        chain = self.parent.chain_watch()
        if chain is not None:
            payload["chain_name"] = chain.name
            payload["rack_name"] = chain.rack.name
            if chain.note is not None:
                payload["drum_pad_note"] = chain.note
        return payload

    def report_sample(self, item, quiet_if_empty=False):
        path = self.sample_path
        if not path:
            return
        fields = dict(self.track.fields(), **self.device_fields())
        fields["sample_name"] = D.file_name(path)
        fields["file_path"] = path
        payload = self.device_payload()
        payload["sample_name"] = fields["sample_name"]
        self.s.emit("sample_added", payload, fields, item)

    def flush(self, kind, item):
        if kind == "parameters":
            for watch in self.params:
                watch.dispose()
            self.params = []
            self.watch_parameters()
            self.s.structure_changed()
        elif kind == "chains":
            self.sync_chains(item)
        elif kind == "macros":
            self.flush_macros(item)
        elif kind == "variations":
            count = D.integer(D.attr(self.device, "variation_count"))
            before, self.variations = self.variations, count
            if count is None or before is None or count == before:
                return
            payload = self.device_payload()
            payload.update({"variation_count": count, "previous_variation_count": before})
            self.s.emit("rack_variation_stored" if count > before else "rack_variation_deleted", payload,
                        dict(self.track.fields(), **self.device_fields()), item)
        elif kind == "sample":
            sample = D.attr(self.device, "sample")
            path = D.text(D.attr(sample, "file_path")) if sample is not None else None
            if path == self.sample_path:
                return
            self.sample_path = path
            self.report_sample(item)

    def flush_group(self, items):
        """The changes of one settled moment on this device together: a
        preset load moves many parameters at once (and may rename the
        device); a variation recall moves several macros at once."""
        kinds = set(i[1] for i in items if i[0] is self)
        item = items[-1]
        new_name = D.text(D.attr(self.device, "name"))
        renamed = "name" in kinds and new_name != self.name
        old_name = self.name
        changed = []
        for entry in items:
            watch = entry[0]
            if watch is self:
                continue
            before = watch.value
            watch.read()
            if watch.value != before and not watch.by_automation():
                changed.append((watch, before))
        hand = [w for w, _ in changed if w.role != "toggle" and w.is_enabled()]
        preset_name = None
        if "preset" in kinds:
            index = D.integer(D.attr(self.device, "selected_preset_index"))
            if index != self.preset_index:
                self.preset_index = index
                programs = D.listed(D.attr(self.device, "presets"))
                if index is not None and 0 <= index < len(programs):
                    preset_name = D.text(programs[index])
        if renamed:
            self.name = new_name
        fields = dict(self.track.fields(), **self.device_fields())
        jump = len(hand) >= self.s.JUMP_PARAMETERS
        if jump or preset_name is not None:
            if preset_name is None and renamed:
                preset_name = new_name
            payload = self.device_payload()
            payload.update({
                "detection": "parameter_jump" if jump else "plugin_program",
                "parameters_changed": len(changed),
                "changed_parameters": [w.parameter_name() for w, _ in changed[:64]],
                "changed_parameters_truncated": len(changed) > 64,
                "class_display_name": D.text(D.attr(self.device, "class_display_name")),
            })
            if preset_name:
                payload["preset_name"] = preset_name
            if renamed:
                payload["previous_device_name"] = old_name
            self.s.emit("device_preset_changed", payload, fields, item)
            return
        macros = [(w, b) for w, b in changed if self.rack and w.owner is self and 1 <= w.index <= 16]
        if len(macros) >= 2 and (self.variations or 0) > 0:
            payload = self.device_payload()
            payload.update({"variation_count": self.variations,
                            "selected_variation_index": D.integer(D.attr(self.device, "selected_variation_index")),
                            "macros_changed": [w.parameter_name() for w, _ in macros]})
            self.s.emit("rack_variation_recalled", payload, fields, item)
            for watch, before in macros:
                # Recalled, not turned by hand.
                self.s.emit("device_parameter_changed", watch.payload(), watch.fields(before, watch.value), item)
            changed = [c for c in changed if c not in macros]
        if renamed:
            payload = self.device_payload()
            payload.update({"change": "renamed", "previous_device_name": old_name})
            self.s.emit("device_event", payload, fields, item)
        for watch, before in changed:
            watch.report(before, item)

    def flush_macros(self, item):
        macros = D.attr(self.device, "macros_mapped")
        if macros is not None:
            now = tuple(bool(m) for m in D.listed(macros))
        else:
            now = (bool(D.attr(self.device, "has_macro_mappings", False)),)
        before, self.macros = self.macros or (), now
        targets = self.newly_disabled()
        for index, mapped in enumerate(now):
            was = before[index] if index < len(before) else False
            if mapped == was:
                continue
            macro = self.macro_name(index) if macros is not None else None
            payload = self.device_payload()
            payload["macro_index"] = index if macros is not None else None
            if macro:
                payload["macro_name"] = macro
            if mapped:
                if targets:
                    target, owner = targets[0]
                    payload["mapped_parameter_name"] = target.parameter_name()
                    payload["mapped_device_name"] = owner.name
                self.s.emit("macro_mapped", payload, dict(self.track.fields(), **self.device_fields()), item)
            else:
                payload["change"] = "macro_unmapped"
                self.s.emit("device_event", payload, dict(self.track.fields(), **self.device_fields()), item)

    def macro_name(self, index):
        if index + 1 < len(self.params):
            return self.params[index + 1].parameter_name()
        return "Macro %d" % (index + 1)

    def newly_disabled(self):
        """Parameters inside this rack that a macro now drives: their
        is_enabled turned off (it has no listener, so it is compared here)."""
        found = []
        for device in self.every_device():
            if device is self:
                continue
            for watch in device.params:
                enabled = watch.is_enabled()
                if watch.enabled and not enabled:
                    found.append((watch, device))
                watch.enabled = enabled
        return found

    def sync_chains(self, item):
        now = D.listed(D.attr(self.device, "chains")) + D.listed(D.attr(self.device, "return_chains"))
        keys = [D.live_id(c) for c in now]
        seen = set(keys)
        removed = [self.chains.pop(k) for k in self.chain_order if k not in seen or outlived(self.chains[k].chain)]
        added = []
        notes = D.pad_notes(self.device) if any(key not in self.chains for key in keys) else {}
        for chain, key in zip(now, keys):
            if key not in self.chains:
                watch = ChainWatch(self.s, self.track, chain, self, notes)
                self.chains[key] = watch
                added.append(watch)
        self.chain_order = keys
        for watch in removed:
            for key in watch.devices.order:
                for gone in watch.devices.devices[key].every_device():
                    self.s.emit("device_removed", gone.device_payload(),
                                dict(self.track.fields(), **gone.device_fields()), item)
            watch.dispose()
        for watch in added:
            for key in watch.devices.order:
                for new in watch.devices.devices[key].every_device():
                    self.s.emit("device_added", new.device_payload(), dict(self.track.fields(), **new.device_fields()),
                                item)
                    new.report_sample(item, quiet_if_empty=True)
        if added or removed:
            self.s.structure_changed()


def chain_label(chain_name, role, index):
    """How a chain's mixer control is named: after its chain, so that a pad's
    level reads "Kick Volume" beside the track's own "Volume"."""
    name = chain_name or "Chain"
    if role == "chain_volume":
        return name + " Volume"
    if role == "chain_pan":
        return name + " Pan"
    return "%s Send %s" % (name, SEND_LETTERS[index % 26])


class ChainWatch(Watch):
    """One chain of a rack (a drum pad's chain in a Drum Rack), with its
    devices and its own mixer."""

    __slots__ = ("track", "chain", "rack", "name", "note", "devices", "mixer", "mute", "solo")

    def __init__(self, surface, track, chain, rack, notes):
        Watch.__init__(self, surface, D.live_id(chain))
        self.track = track
        self.chain = chain
        self.rack = rack
        self.name = D.text(D.attr(chain, "name"))
        self.note = D.pad_note(notes, chain)
        self.mute = bool(D.attr(chain, "mute", False))
        self.solo = bool(D.attr(chain, "solo", False))
        self.devices = ChainDevices(surface, track, chain, self)
        self.mixer = []
        mixer = D.attr(chain, "mixer_device")
        if mixer is not None:
            for key, role in (("volume", "chain_volume"), ("panning", "chain_pan")):
                param = D.attr(mixer, key)
                if param is not None:
                    self.mixer.append(ParamWatch(surface, param, self, role, chain_label(self.name, role, 0)))
            for index, param in enumerate(D.listed(D.attr(mixer, "sends"))):
                self.mixer.append(ParamWatch(surface, param, self, "chain_send",
                                             chain_label(self.name, "chain_send", index), index))
        self.listen(chain, "name", "name")
        self.listen(chain, "mute", "mute")
        self.listen(chain, "solo", "solo")

    def children(self):
        return [self.devices] + list(self.mixer)

    def path(self):
        return self.rack.path() + [self.name]

    def device_fields(self):
        return {"device_name": MIXER, "device_id": self.key, "device_chain": D.device_chain_text(self.devices.names())}

    def device_payload(self):
        return {"device_path": self.path(), "chain_name": self.name, "rack_name": self.rack.name,
                "class_name": "ChainMixerDevice", "drum_pad_note": self.note}

    def flush(self, kind, item):
        payload = self.device_payload()
        fields = dict(self.track.fields(), device_name=self.rack.name, device_id=self.rack.key,
                      device_chain=D.device_chain_text(self.rack.parent.names()))
        if kind == "name":
            name = D.text(D.attr(self.chain, "name"))
            if name == self.name:
                return
            payload.update({"change": "chain_renamed", "previous_chain_name": self.name, "chain_name": name})
            self.name = name
            for watch in self.mixer:
                watch.label = chain_label(name, watch.role, watch.index)
            self.s.emit("device_event", payload, fields, item)
        elif kind in ("mute", "solo"):
            value = bool(D.attr(self.chain, kind, False))
            if value == getattr(self, kind):
                return
            setattr(self, kind, value)
            payload.update({"change": "chain_" + kind, kind: value})
            self.s.emit("device_event", payload, fields, item)


class ChainDevices(DeviceList):
    __slots__ = ("chain",)

    def __init__(self, surface, track, container, chain):
        self.chain = chain
        DeviceList.__init__(self, surface, track, container, None)

    def chain_watch(self):
        return self.chain

    def names_above(self):
        return self.chain.path()


# ------------------------------------------------------------------ mixer


class MixerWatch(Watch):
    """A track's mixer: volume, pan, sends, crossfade; the main track's
    crossfader and cue volume."""

    __slots__ = ("track", "mixer", "params", "sends", "assign")

    def __init__(self, surface, track, mixer):
        Watch.__init__(self, surface, "mixer:" + D.live_id(mixer))
        self.track = track
        self.mixer = mixer
        self.params = []
        self.sends = []
        roles = (("volume", "volume", "Volume"), ("panning", "pan", "Pan"),
                 ("left_split_stereo", "pan", "Pan Left"), ("right_split_stereo", "pan", "Pan Right"),
                 ("crossfader", "crossfader", "Crossfader"), ("cue_volume", "cue", "Cue Volume"))
        for key, role, label in roles:
            param = D.attr(mixer, key)
            if param is not None:
                self.params.append(ParamWatch(surface, param, self, role, label))
        self.watch_sends()
        self.listen(mixer, "sends", "sends")
        self.assign = D.integer(D.attr(mixer, "crossfade_assign"))
        if self.assign is not None and not track.is_master:
            self.listen(mixer, "crossfade_assign", "assign")

    def watch_sends(self):
        for index, param in enumerate(D.listed(D.attr(self.mixer, "sends"))):
            self.sends.append(ParamWatch(self.s, param, self, "send", "Send %s" % SEND_LETTERS[index % 26], index))

    def children(self):
        return list(self.params) + list(self.sends)

    def device_fields(self):
        return {"device_name": MIXER, "device_id": self.key,
                "device_chain": D.device_chain_text(self.track.devices.names())}

    def device_payload(self):
        return {"class_name": "MixerDevice", "device_path": [MIXER]}

    def flush(self, kind, item):
        if kind == "sends":
            for watch in self.sends:
                watch.dispose()
            self.sends = []
            self.watch_sends()
        elif kind == "assign":
            value = D.integer(D.attr(self.mixer, "crossfade_assign"))
            before, self.assign = self.assign, value
            if value == before:
                return
            self.s.emit("crossfade_assignment_changed", {"crossfade_assign": value, "previous_crossfade_assign": before},
                        self.track.fields(), item)


# ------------------------------------------------------------------ clips


CLIP_SHAPE = ("looping", "loop_start", "loop_end", "position", "start_marker", "end_marker", "end_time", "start_time")
CLIP_EVENT = ("color", "muted", "launch_mode", "launch_quantization", "legato", "velocity_amount",
              "signature_numerator", "signature_denominator")
CLIP_AUDIO = ("warping", "ram_mode", "file_path")


class ClipWatch(Watch):
    """One clip, in a Session slot or in the Arrangement."""

    __slots__ = ("track", "clip", "slot", "name", "midi", "arranged", "notes", "shape", "facts", "recording",
                 "envelopes", "sample_path", "length")

    def __init__(self, surface, track, clip, slot=None):
        Watch.__init__(self, surface, D.live_id(clip))
        self.track = track
        self.clip = clip
        self.slot = slot  # the slot's index, or None in the Arrangement
        self.name = D.text(D.attr(clip, "name"))
        self.midi = bool(D.attr(clip, "is_midi_clip", False))
        self.arranged = slot is None
        self.recording = bool(D.attr(clip, "is_recording", False))
        self.notes = D.read_notes(clip) if self.midi else None
        self.shape = self.read_shape()
        self.length = D.number(D.attr(clip, "length"))
        self.facts = self.read(CLIP_EVENT + CLIP_AUDIO + ("gain", "pitch_coarse", "pitch_fine", "warp_mode"))
        self.facts["groove_id"], self.facts["groove"] = self.groove()
        self.facts["warp_markers"] = self.read_markers()
        self.facts["gain_display"] = D.text(D.attr(clip, "gain_display_string")) if not self.midi else None
        self.envelopes = bool(D.attr(clip, "has_envelopes", False))
        self.sample_path = D.text(D.attr(clip, "file_path")) if not self.midi else None
        self.listen(clip, "name", "name")
        if self.midi:
            self.listen(clip, "notes", "notes")
        # One listener for each kind of change, on every property of that kind.
        self.listen_all(clip, CLIP_SHAPE, "shape")
        self.listen_all(clip, CLIP_EVENT + ("groove",), "event")
        self.listen(clip, "is_recording", "recording")
        self.listen(clip, "has_envelopes", "envelopes")
        if not self.midi:
            self.listen(clip, "gain", "gain")
            self.listen_all(clip, ("pitch_coarse", "pitch_fine"), "pitch")
            self.listen(clip, "warp_mode", "warp_mode")
            self.listen(clip, "warp_markers", "warp_markers")
            self.listen_all(clip, CLIP_AUDIO, "audio")

    def read(self, names):
        facts = {}
        for name in names:
            value = D.attr(self.clip, name)
            if value is None or isinstance(value, (bool, float)) or D.compat.is_integer(value) or \
                    D.compat.is_text(value):
                facts[name] = value
        return facts

    def groove(self):
        """Which groove of the set's pool the clip plays with, and its name."""
        groove = D.attr(self.clip, "groove")
        if groove is None:
            return None, None
        return D.live_id(groove), D.text(D.attr(groove, "name"))

    def read_shape(self):
        shape = self.read(CLIP_SHAPE)
        if not self.arranged:
            shape.pop("start_time", None)
            shape.pop("end_time", None)
        return shape

    def read_markers(self):
        markers = D.attr(self.clip, "warp_markers")
        if markers is None:
            return None
        out = []
        for marker in D.listed(markers):
            out.append({"beat_time": D.number(D.attr(marker, "beat_time")),
                        "sample_time": D.number(D.attr(marker, "sample_time"))})
        return out

    def span(self):
        if not self.arranged:
            return None, None
        return D.number(self.shape.get("start_time")), D.number(self.shape.get("end_time"))

    def fields(self):
        fields = self.track.fields()
        fields["clip_name"] = self.name
        if self.sample_path:
            fields["sample_name"] = D.file_name(self.sample_path)
            fields["file_path"] = self.sample_path
        start, end = self.span()
        if start is not None:
            fields["arrangement_start_beats"] = start
            fields["arrangement_end_beats"] = end
        return fields

    def payload(self):
        payload = {"clip_id": self.key, "clip_name": self.name, "is_midi_clip": self.midi,
                   "length_beats": D.number(D.attr(self.clip, "length"))}
        if self.slot is not None:
            payload["slot_index"] = self.slot
            payload["scene_index"] = self.slot
        start, end = self.span()
        if start is not None:
            payload["arrangement_start_beats"] = start
            payload["arrangement_end_beats"] = end
        if self.sample_path:
            payload["sample_name"] = D.file_name(self.sample_path)
            payload["file_path"] = self.sample_path
        return payload

    def flush(self, kind, item):
        handler = getattr(self, "flush_" + kind, None)
        if handler is not None:
            handler(item)

    def flush_name(self, item):
        name = D.text(D.attr(self.clip, "name"))
        if name == self.name:
            return
        before, self.name = self.name, name
        payload = self.payload()
        payload["previous_clip_name"] = before
        self.s.emit("clip_renamed", payload, self.fields(), item)

    def flush_notes(self, item):
        if self.recording:
            return  # the recorded notes arrive with the end of the recording
        notes = D.read_notes(self.clip)
        if notes is None:
            return
        before, self.notes = self.notes, notes
        if before == notes:
            return
        payload = self.payload()
        payload.update(D.note_edit_payload(self.name, before, notes, D.number(D.attr(self.clip, "length"))))
        self.s.emit("clip_notes_changed", payload, self.fields(), item)

    def flush_shape(self, item):
        shape = self.read_shape()
        before, self.shape = self.shape, shape
        self.length = D.number(D.attr(self.clip, "length"))
        if before == shape or self.recording:
            return  # a clip being recorded grows by itself
        payload = self.payload()
        if self.arranged and (before.get("start_time") != shape.get("start_time") or
                              before.get("end_time") != shape.get("end_time")):
            start, end = D.number(before.get("start_time")), D.number(before.get("end_time"))
            payload["previous_arrangement_start_beats"] = start
            payload["previous_arrangement_end_beats"] = end
            new_start, new_end = self.span()
            same_length = start is not None and end is not None and new_start is not None and new_end is not None \
                and abs((end - start) - (new_end - new_start)) < 1e-6
            self.s.emit("clip_moved" if same_length else "clip_resized", payload, self.fields(), item)
            return
        changed = sorted(k for k in shape if shape.get(k) != before.get(k))
        for key in changed:
            payload[key] = shape.get(key)
            payload["previous_" + key] = before.get(key)
        payload["changed"] = changed
        markers = [k for k in changed if k in ("start_marker", "end_marker")]
        self.s.emit("clip_markers_changed" if markers else "clip_loop_changed", payload, self.fields(), item)

    def flush_changes(self, names):
        now = self.read(names)
        changed = sorted(k for k in names if now.get(k) != self.facts.get(k))
        if not changed:
            return None
        payload = self.payload()
        for key in changed:
            payload[key] = now.get(key)
            payload["previous_" + key] = self.facts.get(key)
            self.facts[key] = now.get(key)
        payload["changed"] = changed
        return payload

    def flush_event(self, item):
        payload = self.flush_changes(CLIP_EVENT)
        key, name = self.groove()
        if key != self.facts.get("groove_id"):
            # Another groove: a groove renamed in the pool is the pool's change.
            if payload is None:
                payload = self.payload()
                payload["changed"] = []
            payload.update({"groove": name, "previous_groove": self.facts.get("groove")})
            payload["changed"].append("groove")
        self.facts["groove_id"], self.facts["groove"] = key, name
        if payload is not None:
            self.s.emit("clip_event", payload, self.fields(), item)

    def flush_audio(self, item):
        payload = self.flush_changes(CLIP_AUDIO)
        if payload is None:
            return
        if "file_path" in payload["changed"]:
            self.sample_path = D.text(D.attr(self.clip, "file_path"))
            payload.update(self.payload())
        self.s.emit("audio_clip_changed", payload, self.fields(), item)

    def flush_gain(self, item):
        payload = self.flush_changes(("gain",))
        if payload is None:
            return
        shown = D.text(D.attr(self.clip, "gain_display_string"))
        payload["gain_display_string"] = shown
        payload["previous_gain_display_string"] = self.facts.get("gain_display")
        self.facts["gain_display"] = shown
        self.s.emit("clip_gain_changed", payload, self.fields(), item)

    def flush_pitch(self, item):
        payload = self.flush_changes(("pitch_coarse", "pitch_fine"))
        if payload is None:
            return
        payload["pitch_coarse"] = self.facts.get("pitch_coarse")
        payload["pitch_fine"] = self.facts.get("pitch_fine")
        self.s.emit("clip_pitch_changed", payload, self.fields(), item)

    def flush_warp_mode(self, item):
        payload = self.flush_changes(("warp_mode",))
        if payload is None:
            return
        mode, before = payload.get("warp_mode"), payload.get("previous_warp_mode")
        payload["warp_mode_name"] = D.WARP_MODES[mode] if D.compat.is_integer(mode) and 0 <= mode < 7 else None
        if D.compat.is_integer(before) and 0 <= before < 7:
            payload["previous_warp_mode_name"] = D.WARP_MODES[before]
        self.s.emit("warp_mode_changed", payload, self.fields(), item)

    def flush_warp_markers(self, item):
        markers = self.read_markers()
        if markers is None:
            return  # Live 10 tells of markers it does not let a script read
        before, self.facts["warp_markers"] = self.facts.get("warp_markers"), markers
        if markers == before:
            return
        payload = self.payload()
        payload["warp_markers"] = markers
        if before is not None:
            payload["previous_warp_marker_count"] = len(before)
        self.s.emit("warp_markers_changed", payload, self.fields(), item)

    def flush_envelopes(self, item):
        now = bool(D.attr(self.clip, "has_envelopes", False))
        before, self.envelopes = self.envelopes, now
        if now == before:
            return
        payload = self.payload()
        payload["has_envelopes"] = now
        payload["automation_scope"] = "clip"
        self.s.emit("automation_created" if now else "automation_deleted", payload, self.fields(), item)

    def flush_recording(self, item):
        now = bool(D.attr(self.clip, "is_recording", False))
        before, self.recording = self.recording, now
        if now == before:
            return
        if now:
            self.s.emit("clip_recording_started", self.payload(), self.fields(), item)
            return
        # The take is complete: its notes, length and place are the clip's now.
        self.length = D.number(D.attr(self.clip, "length"))
        self.shape = self.read_shape()
        if self.midi:
            self.notes = D.read_notes(self.clip)
            self.s.forget(self, "notes")
        else:
            # The file a recording goes into may be named only once it is done.
            self.sample_path = D.text(D.attr(self.clip, "file_path")) or self.sample_path
        self.s.emit("clip_recording_stopped", self.payload(), self.fields(), item)
        self.report_recorded(item)

    def report_recorded(self, item, captured=False):
        payload = self.payload()
        if self.midi:
            notes = self.notes or []
            payload["note_count"] = len(notes)
        if captured:
            payload["captured"] = True
        self.s.emit("midi_clip_recorded" if self.midi else "audio_clip_recorded", payload, self.fields(), item)

    def report_created(self, item, duplicate_of=None):
        """A clip that has just appeared."""
        if self.recording:
            self.s.emit("clip_recording_started", self.payload(), self.fields(), item)
            return
        payload = self.payload()
        if duplicate_of is not None:
            payload["source_clip_id"] = duplicate_of.key
            payload["source_clip_name"] = duplicate_of.name
            self.s.emit("clip_duplicated", payload, self.fields(), item)
            return
        if self.midi and self.s.just_captured():
            self.report_recorded(item, captured=True)
            return
        if self.midi:
            payload["note_count"] = len(self.notes or [])
            self.s.emit("clip_created" if self.notes else "midi_clip_created", payload, self.fields(), item)
        else:
            self.s.emit("audio_clip_added", payload, self.fields(), item)

    def report_deleted(self, item):
        self.s.emit("clip_deleted", self.payload(), self.fields(), item)

    def same_content(self, other):
        return other.midi == self.midi and other.name == self.name and other.length == self.length and \
            other.notes == self.notes and other.sample_path == self.sample_path


class SlotWatch(Watch):
    """One Session slot of a track and the clip in it."""

    __slots__ = ("track", "slot", "index", "clip")

    def __init__(self, surface, track, slot, index):
        Watch.__init__(self, surface, D.live_id(slot))
        self.track = track
        self.slot = slot
        self.index = index
        self.clip = None
        self.listen(slot, "has_clip", "clip")
        clip = D.attr(slot, "clip") if D.attr(slot, "has_clip", False) else None
        if clip is not None:
            self.clip = ClipWatch(surface, track, clip, index)

    def children(self):
        return [self.clip] if self.clip is not None else []

    def flush(self, kind, item):
        clip = D.attr(self.slot, "clip") if D.attr(self.slot, "has_clip", False) else None
        key = D.live_id(clip) if clip is not None else None
        old = self.clip
        if old is not None and old.key == key:
            return
        if old is not None:
            old.dispose()
            self.clip = None
            old.report_deleted(item)
        if clip is not None:
            self.clip = ClipWatch(self.s, self.track, clip, self.index)
            source = self.track.slot_clip(self.index - 1) if self.index > 0 else None
            duplicate = source if source is not None and source.same_content(self.clip) else None
            self.clip.report_created(item, duplicate)
        self.s.structure_changed()


# ------------------------------------------------------------------ tracks


class TrackWatch(Watch):
    """One track: a MIDI, audio or group track, a return track, or the main
    track."""

    __slots__ = ("track", "role", "index", "name", "kind", "color", "mute", "solo", "arm", "frozen", "group",
                 "playing", "routing", "devices", "mixer", "slots", "arranged", "thawing", "device_count",
                 "had_midi", "take_lanes", "is_master", "is_return")

    def __init__(self, surface, track, role, index):
        Watch.__init__(self, surface, D.live_id(track))
        self.track = track
        self.role = role
        self.is_master = role == "master"
        self.is_return = role == "return"
        self.index = index
        self.name = D.text(D.attr(track, "name"))
        self.kind = D.track_kind(track, self.is_return, self.is_master)
        self.color = D.integer(D.attr(track, "color"))
        self.mute = bool(D.attr(track, "mute", False)) if not self.is_master else None
        self.solo = bool(D.attr(track, "solo", False)) if not self.is_master else None
        armable = not self.is_master and not self.is_return and bool(D.attr(track, "can_be_armed", False))
        self.arm = bool(D.attr(track, "arm", False)) if armable else None
        self.frozen = bool(D.attr(track, "is_frozen", False))
        self.group = self.read_group()
        self.playing = D.attr(track, "playing_slot_index", -1)
        self.routing = self.read_routing()
        self.thawing = False
        self.had_midi = bool(D.attr(track, "has_midi_input", False))
        self.listen(track, "name", "name")
        self.listen(track, "color", "color")
        if not self.is_master:
            self.listen(track, "mute", "mute")
            self.listen(track, "solo", "solo")
        if armable:
            self.listen(track, "arm", "arm")
        if D.attr(track, "can_be_frozen", False):
            self.listen(track, "is_frozen", "frozen")
        for prop in ("input_routing_type", "input_routing_channel", "output_routing_type", "output_routing_channel"):
            if prop in self.routing:
                self.listen(track, prop, "routing")
        self.devices = DeviceList(surface, self, track)
        self.device_count = len(self.devices.order)
        mixer = D.attr(track, "mixer_device")
        self.mixer = MixerWatch(surface, self, mixer) if mixer is not None else None
        self.slots = []
        self.arranged = {}
        self.take_lanes = 0
        if not self.is_master and not self.is_return:
            self.listen(track, "playing_slot_index", "playing")
            self.listen(track, "clip_slots", "slots")
            self.watch_slots()
            if self.listen(track, "arrangement_clips", "arranged"):
                for clip in D.listed(D.attr(track, "arrangement_clips")):
                    watch = ClipWatch(surface, self, clip)
                    self.arranged[watch.key] = watch
            if self.listen(track, "take_lanes", "lanes"):
                self.take_lanes = len(D.listed(D.attr(track, "take_lanes")))

    def children(self):
        out = [self.devices] + list(self.slots) + list(self.arranged.values())
        if self.mixer is not None:
            out.append(self.mixer)
        return out

    def watch_slots(self):
        for index, slot in enumerate(D.listed(D.attr(self.track, "clip_slots"))):
            self.slots.append(SlotWatch(self.s, self, slot, index))

    def slot_clip(self, index):
        if 0 <= index < len(self.slots):
            return self.slots[index].clip
        return None

    def read_group(self):
        if not D.attr(self.track, "is_grouped", False):
            return None
        group = D.attr(self.track, "group_track")
        return D.live_id(group) if group is not None else None

    def read_routing(self):
        routing = {}
        for prop in ("input_routing_type", "input_routing_channel", "output_routing_type", "output_routing_channel"):
            if self.is_master and prop.startswith("output"):
                continue
            if (self.is_master or self.is_return) and prop.startswith("input"):
                continue
            if D.attr(self.track, prop) is not None:
                routing[prop] = D.routing_text(self.track, prop)
        return routing

    def fields(self):
        return {"track_name": self.name, "track_id": self.key, "track_type": self.kind}

    def flattening(self):
        return self.thawing

    def flush(self, kind, item):
        handler = getattr(self, "flush_" + kind, None)
        if handler is not None:
            handler(item)

    def flush_name(self, item):
        name = D.text(D.attr(self.track, "name"))
        if name == self.name:
            return
        before, self.name = self.name, name
        self.s.emit("track_name_changed", {"previous_track_name": before, "index": self.index}, self.fields(), item)
        self.s.structure_changed()

    def flush_color(self, item):
        color = D.integer(D.attr(self.track, "color"))
        before, self.color = self.color, color
        if color == before:
            return
        self.s.emit("track_color_changed", {"color": color, "previous_color": before,
                                            "color_index": D.integer(D.attr(self.track, "color_index"))},
                    self.fields(), item)

    def flush_flag(self, item, prop, on, off):
        value = bool(D.attr(self.track, prop, False))
        if value == getattr(self, prop):
            return
        setattr(self, prop, value)
        self.s.emit(on if value else off, {prop: value}, self.fields(), item)

    def flush_mute(self, item):
        self.flush_flag(item, "mute", "track_muted", "track_unmuted")

    def flush_solo(self, item):
        self.flush_flag(item, "solo", "track_soloed", "track_unsoloed")

    def flush_arm(self, item):
        self.flush_flag(item, "arm", "track_armed", "track_unarmed")

    def flush_frozen(self, item):
        frozen = bool(D.attr(self.track, "is_frozen", False))
        if frozen == self.frozen:
            return
        self.frozen = frozen
        if frozen:
            self.device_count = len(self.devices.order)
            self.had_midi = bool(D.attr(self.track, "has_midi_input", False))
            self.s.emit("track_frozen", {"is_frozen": True, "device_count": self.device_count}, self.fields(), item)
            return
        # Thawed, or flattened: which one shows in what the track holds once
        # Live is done, so the decision waits a moment.
        self.thawing = True
        self.s.later(self, "thaw", self.s.THAW_SECONDS)

    def flush_thaw(self, item):
        self.thawing = False
        devices = D.listed(D.attr(self.track, "devices"))
        midi = bool(D.attr(self.track, "has_midi_input", False))
        flattened = (self.device_count > 0 and not devices) or (self.had_midi and not midi)
        self.kind = D.track_kind(self.track, self.is_return, self.is_master)
        self.devices.sync(item, report=False)
        payload = {"is_frozen": False, "device_count": len(devices), "previous_device_count": self.device_count}
        self.s.emit("track_flattened" if flattened else "track_unfrozen", payload, self.fields(), item)
        self.s.structure_changed()

    def flush_routing(self, item):
        routing = self.read_routing()
        before, self.routing = self.routing, routing
        if routing == before:
            return
        payload = {}
        for key, value in routing.items():
            payload[key] = value
            payload["previous_" + key] = before.get(key)
        for direction in ("output", "input"):
            kind = routing.get(direction + "_routing_type")
            channel = routing.get(direction + "_routing_channel")
            payload[direction + "_routing"] = kind if not channel or channel == kind else "%s | %s" % (kind, channel)
            was_kind = before.get(direction + "_routing_type")
            was_channel = before.get(direction + "_routing_channel")
            payload["previous_" + direction + "_routing"] = was_kind if not was_channel or was_channel == was_kind \
                else "%s | %s" % (was_kind, was_channel)
        self.s.emit("track_routing_changed", payload, self.fields(), item)

    def flush_playing(self, item):
        index = D.attr(self.track, "playing_slot_index", -1)
        if not D.compat.is_integer(index) or index == self.playing:
            return
        before, self.playing = self.playing, index
        fields = self.track_fields_for_launch()
        if index >= 0:
            clip = self.slot_clip(index)
            payload = clip.payload() if clip is not None else {"slot_index": index, "scene_index": index}
            if clip is not None:
                fields.update(clip.fields())
            self.s.emit("clip_launched", payload, fields, item)
            self.s.note_launch(index, self)
        elif D.compat.is_integer(before) and before >= 0:
            clip = self.slot_clip(before)
            payload = clip.payload() if clip is not None else {}
            payload["slot_index"] = before
            if clip is not None:
                fields.update(clip.fields())
            self.s.emit("clip_stopped", payload, fields, item)

    def track_fields_for_launch(self):
        return self.fields()

    def flush_slots(self, item):
        slots = D.listed(D.attr(self.track, "clip_slots"))
        keys = [D.live_id(s) for s in slots]
        if keys == [w.key for w in self.slots]:
            return
        old = dict((w.key, w) for w in self.slots)
        fresh = []
        for index, (slot, key) in enumerate(zip(slots, keys)):
            watch = old.pop(key, None)
            if watch is None:
                watch = SlotWatch(self.s, self, slot, index)
            else:
                watch.index = index
                if watch.clip is not None:
                    watch.clip.slot = index
            fresh.append(watch)
        for watch in old.values():
            # A slot goes with its scene; the scene's removal is reported.
            watch.dispose()
        self.slots = fresh

    def flush_arranged(self, item):
        clips = D.listed(D.attr(self.track, "arrangement_clips"))
        keys = [D.live_id(c) for c in clips]
        seen = set(keys)
        removed = [self.arranged.pop(k) for k in list(self.arranged)
                   if k not in seen or outlived(self.arranged[k].clip)]
        added = []
        for clip, key in zip(clips, keys):
            if key not in self.arranged:
                watch = ClipWatch(self.s, self, clip)
                self.arranged[key] = watch
                added.append(watch)
        for watch in removed:
            watch.dispose()
        if not added and not removed:
            return
        self.s.structure_changed()
        recording = self.s.recording()
        if self.take_lanes and not recording and not any(w.recording for w in added):
            spans = [w.span() for w in added + removed]
            starts = [s for s, _ in spans if s is not None]
            ends = [e for _, e in spans if e is not None]
            payload = {"take_lane_count": self.take_lanes, "clips_added": len(added), "clips_removed": len(removed)}
            if starts:
                payload["arrangement_start_beats"] = min(starts)
                payload["arrangement_end_beats"] = max(ends)
            self.s.emit("take_comped", payload, self.fields(), item)
            return
        if len(added) == 1 and len(removed) >= 2 and not added[0].recording:
            new = added[0]
            start, end = new.span()
            spans = [w.span() for w in removed]
            if start is not None and all(s is not None and s >= start - 0.01 and e <= end + 0.01 for s, e in spans):
                payload = new.payload()
                payload["consolidated_clip_count"] = len(removed)
                payload["consolidated_clip_names"] = [w.name for w in removed]
                self.s.emit("clip_consolidated", payload, new.fields(), item)
                return
        for watch in removed:
            watch.report_deleted(item)
        for watch in added:
            start, _ = watch.span()
            source = None
            for other in self.arranged.values():
                if other is watch or other in added:
                    continue
                _, other_end = other.span()
                if other_end is not None and start is not None and abs(other_end - start) < 1e-6 and \
                        other.same_content(watch):
                    source = other
                    break
            watch.report_created(item, source)

    def flush_lanes(self, item):
        self.take_lanes = len(D.listed(D.attr(self.track, "take_lanes")))


class SceneWatch(Watch):
    __slots__ = ("scene", "name", "index")

    def __init__(self, surface, scene, index):
        Watch.__init__(self, surface, D.live_id(scene))
        self.scene = scene
        self.index = index
        self.name = D.text(D.attr(scene, "name"))
        self.listen(scene, "name", "name")
        self.listen(scene, "is_triggered", "triggered")

    def payload(self):
        return {"scene_name": self.name, "scene_index": self.index, "scene_id": self.key}

    def flush(self, kind, item):
        if kind == "name":
            name = D.text(D.attr(self.scene, "name"))
            if name == self.name:
                return
            payload = self.payload()
            payload["previous_scene_name"] = self.name
            self.name = name
            payload["scene_name"] = name
            self.s.emit("scene_renamed", payload, {}, item)
        elif kind == "triggered" and D.attr(self.scene, "is_triggered", False):
            self.s.note_launch(self.index, None, scene=self)


class CueWatch(Watch):
    __slots__ = ("cue", "name", "time")

    def __init__(self, surface, cue):
        Watch.__init__(self, surface, D.live_id(cue))
        self.cue = cue
        self.name = D.text(D.attr(cue, "name"))
        self.time = D.number(D.attr(cue, "time"))
        self.listen(cue, "name", "name")
        self.listen(cue, "time", "time")

    def payload(self):
        return {"cue_name": self.name, "name": self.name, "cue_time": self.time, "cue_id": self.key,
                "cue_position": D.position_text(self.s.song, self.time)}

    def flush(self, kind, item):
        if kind == "name":
            name = D.text(D.attr(self.cue, "name"))
            if name == self.name:
                return
            payload = self.payload()
            payload["previous_cue_name"] = self.name
            self.name = name
            payload["cue_name"] = payload["name"] = name
            self.s.emit("cue_point_renamed", payload, {}, item)
        elif kind == "time":
            time = D.number(D.attr(self.cue, "time"))
            if time == self.time:
                return
            payload = self.payload()
            payload["previous_cue_time"] = self.time
            self.time = time
            payload["cue_time"] = time
            payload["cue_position"] = D.position_text(self.s.song, time)
            self.s.emit("cue_point_moved", payload, {}, item)
            self.s.cues_moved()


GROOVE_AMOUNTS = ("quantization_amount", "timing_amount", "random_amount", "velocity_amount")


class GrooveWatch(Watch):
    """One groove of the set's Groove Pool: its name and its amounts."""

    __slots__ = ("groove", "name", "amounts")

    def __init__(self, surface, groove):
        Watch.__init__(self, surface, D.live_id(groove))
        self.groove = groove
        self.name = D.text(D.attr(groove, "name"))
        self.amounts = self.read()
        self.listen(groove, "name", "name")
        self.listen_all(groove, GROOVE_AMOUNTS, "amounts")

    def read(self):
        return dict((key, D.number(D.attr(self.groove, key))) for key in GROOVE_AMOUNTS)

    def flush(self, kind, item):
        payload = {"groove_name": self.name, "groove_id": self.key}
        if kind == "name":
            name = D.text(D.attr(self.groove, "name"))
            if name == self.name:
                return
            payload.update({"change": "renamed", "previous_groove_name": self.name, "groove_name": name})
            self.name = name
        elif kind == "amounts":
            amounts = self.read()
            changed = sorted(k for k in amounts if amounts[k] != self.amounts.get(k))
            if not changed:
                return
            for key in changed:
                payload[key] = amounts[key]
                payload["previous_" + key] = self.amounts.get(key)
            payload["changed"] = changed
            self.amounts = amounts
        else:
            return
        # The set's own groove amount is not this; the groove's name tells it.
        self.s.emit("groove_changed", payload, None, item)
