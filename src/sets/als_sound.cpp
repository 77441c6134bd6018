/*
 * Summarises which devices, plug-ins, kicks, snares and samples a Live set uses, and writes that
 * as JSON. SoundReader receives the XML's start, end and empty-element events, tracks its place
 * with stacks of depths, and fills flat tables whose rows refer to each other by index. After the
 * pass, take_summary has assemble turn the tables into device trees and lists. cached_set_sound
 * keeps finished summaries by path and reuses one while the file's time and size are unchanged.
 * signature_rows picks one set per project and lets several threads fill the rows, each row behind
 * its own lock.
 */
#include "sets/als_sound.h"

#include "base/log.h"
#include "base/text.h"
#include "platform/file_stamps.h"
#include "sets/als_identity.h"
#include "sets/als_text.h"
#include "sets/set_paths.h"
#include "sets/set_stream.h"
#include "sets/xml_reader.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <thread>

namespace tarrow {
namespace {

// --- Small text helpers ------------------------------------------------------

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// Maximal runs of ASCII letters and digits; everything else separates.
std::vector<std::string_view> ascii_tokens(std::string_view lowered) {
  // The tokens are views into `lowered`, so that text must outlive them. "kick_01-bd2" gives
  // "kick", "01" and "bd2".
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < lowered.size()) {
    while (i < lowered.size() && !is_ascii_alnum(lowered[i])) ++i;
    const size_t begin = i;
    while (i < lowered.size() && is_ascii_alnum(lowered[i])) ++i;
    if (i > begin) tokens.push_back(lowered.substr(begin, i - begin));
  }
  return tokens;
}

// A token that is one of the stems followed by nothing but digits.
template <size_t N>
bool token_is_stem(std::string_view token, const std::array<std::string_view, N>& stems) {
  for (std::string_view stem : stems) {
    // "kick01" passes for the stem "kick"; "kicker" doesn't, because letters are left over.
    if (token.starts_with(stem) && all_ascii_digits(token.substr(stem.size()))) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// --- Device names --------------------------------------------------------------

struct DisplayName {
  std::string_view element;
  std::string_view name;
};

// Searched by exact element name before device_display_name falls back to splitting at capitals.
// An entry is needed where splitting gives a different name: "Eq8" would otherwise become "Eq".
constexpr std::array<DisplayName, 33> kDisplayNames = {{
    {"Eq8", "EQ Eight"},
    {"Vinyl", "Vinyl Distortion"},
    {"Redux2", "Redux"},
    {"Hybrid", "Hybrid Reverb"},
    {"Chorus2", "Chorus-Ensemble"},
    {"Vocoder", "Vocoder"},
    {"FilterEQ3", "EQ Three"},
    {"PhaserNew", "Phaser-Flanger"},
    {"Resonator", "Resonators"},
    {"MidiChord", "Chord"},
    {"MidiScale", "Scale"},
    {"StereoGain", "Utility"},
    {"MidiRandom", "Random"},
    {"Compressor2", "Compressor"},
    {"UltraAnalog", "Analog"},
    {"MidiPitcher", "Pitch"},
    {"StringStudio", "Tension"},
    {"LoungeLizard", "Electric"},
    {"MultiSampler", "Sampler"},
    {"MidiVelocity", "Velocity"},
    {"InstrumentMeld", "Meld"},
    {"MidiNoteLength", "Note Length"},
    {"OriginalSimpler", "Simpler"},
    {"DrumGroupDevice", "Drum Rack"},
    {"MidiArpeggiator", "Arpeggiator"},
    {"InstrumentVector", "Wavetable"},
    {"InstrumentImpulse", "Impulse"},
    {"MxDeviceInstrument", "Max Instrument"},
    {"MxDeviceMidiEffect", "Max MIDI Effect"},
    {"MxDeviceAudioEffect", "Max Audio Effect"},
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"MidiEffectGroupDevice", "MIDI Effect Rack"},
    {"AudioEffectGroupDevice", "Audio Effect Rack"},
}};

// The Drum Rack is absent on purpose of the lookup: instrument_class answers it before searching
// here.
constexpr std::array<std::string_view, 16> kInstrumentElements = {
    "Drift",          "Tension",         "Operator",         "Collision",         "UltraAnalog",
    "PluginDevice",   "StringStudio",    "MultiSampler",     "LoungeLizard",      "AuPluginDevice",
    "InstrumentMeld", "OriginalSimpler", "InstrumentVector", "InstrumentImpulse", "MxDeviceInstrument",
    "InstrumentGroupDevice"};

bool is_plugin_element(std::string_view e) {
  return xml_name_is(e, "PluginDevice") || xml_name_is(e, "AuPluginDevice");
}

bool is_rack_element(std::string_view e) {
  return xml_name_is(e, "DrumGroupDevice") || xml_name_is(e, "InstrumentGroupDevice") ||
         xml_name_is(e, "MidiEffectGroupDevice") || xml_name_is(e, "AudioEffectGroupDevice");
}

// Racks whose chains the tree shows (a Drum Rack's pads are not chains).
bool is_chain_rack(std::string_view e) {
  return xml_name_is(e, "InstrumentGroupDevice") || xml_name_is(e, "MidiEffectGroupDevice") ||
         xml_name_is(e, "AudioEffectGroupDevice");
}

// Answers nothing when the preset name is merely the default for this kind of device, so callers
// fall back as if no preset were stored.
std::optional<std::string> preset_candidate(const DeviceEntry& device) {
  if (!device.preset) return std::nullopt;
  if (is_default_preset_name(device_display_name(device.element), *device.preset)) return std::nullopt;
  return device.preset;
}

// Kind, name and preset of a device; no role, no chains.
SoundNode node_head(const DeviceEntry& device) {
  SoundNode node;
  const std::string_view e = device.element;
  if (is_plugin_element(e)) {
    node.kind = "plugin";
    // A name the user gave the device is not used for plug-ins. One without a plug-in name still
    // appears in the tree, though assemble leaves it out of the plug-in list.
    node.name = device.plugin_name ? clean_plugin_name(*device.plugin_name) : "Unnamed plugin";
  } else if (is_rack_element(e)) {
    node.kind = "rack";
    // The user's name comes first, then the preset, then the kind of rack. A preset shows up here
    // as the name; node.preset is filled for native devices only.
    if (device.user_name) {
      node.name = *device.user_name;
    } else if (auto preset = preset_candidate(device)) {
      node.name = std::move(*preset);
    } else {
      node.name = device_display_name(e);
    }
  } else if (e.starts_with("MxDevice")) {
    node.kind = "max";
    // Falls back from the user's name to the patch file's name, then to the general name of the
    // element.
    node.name = device.user_name    ? *device.user_name
                : device.patch_name ? *device.patch_name
                                    : device_display_name(e);
  } else {
    node.kind = "native";
    node.name = device_display_name(e);
    node.preset = preset_candidate(device);
  }
  return node;
}

// Instrument racks start each chain looking for an instrument; every other
// rack holds effects only.
bool chain_starts_seen(const DeviceEntry& rack) { return rack.element != "InstrumentGroupDevice"; }

// Gives roles in chain order, carrying `instrument_seen` from device to device. MidiArpeggiator,
// Operator, Eq8 become "midi", "instrument", "effect". A Midi device after the instrument is an
// "effect" too, and a chain that starts with the flag set holds nothing but effects.
std::string chain_role(std::string_view element, bool& instrument_seen) {
  if (instrument_seen) return "effect";
  if (element.starts_with("Midi") || element == "MxDeviceMidiEffect") return "midi";
  instrument_seen = true;
  return "instrument";
}

// A chain still to be filled: the list to fill, the device indices, its flag.
struct PendingChain {
  // Points into the branches of a node already in its final place; moving that node's list while
  // the entry waits would leave this dangling.
  std::vector<SoundNode>* out;
  // Points into the device table, which must stay unchanged until the work is drained.
  const std::vector<size_t>* chain;
  // SIZE_MAX means that no rack index is known, and switches off the order check in fill_chain.
  size_t owner;  // index of the rack the chain belongs to
  bool instrument_seen;
};

// Queues the chains of `node` (built for table[index]) for filling.
void queue_chains(std::vector<PendingChain>& work, SoundNode& node, const DeviceEntry& device, size_t index) {
  // All the branch lists are created before the first pointer to one is taken, because a later
  // resize could move them.
  node.branches.resize(device.branches.size());
  for (size_t b = 0; b < device.branches.size(); ++b)
    work.push_back({&node.branches[b], &device.branches[b], index, chain_starts_seen(device)});
}

// Fills one chain with its nodes and queues their own chains. The list is
// reserved first, so the nodes queued below never move.
void fill_chain(std::vector<SoundNode>& out, const std::vector<size_t>& chain, size_t owner,
                const std::vector<DeviceEntry>& table, bool& instrument_seen, std::vector<PendingChain>& work) {
  out.reserve(chain.size());
  for (const size_t index : chain) {
    // Chains only ever name devices that come after their rack; anything else
    // (a hand-made table) is passed over rather than followed round in a loop.
    if (index >= table.size() || (owner != SIZE_MAX && index <= owner)) continue;
    const DeviceEntry& device = table[index];
    SoundNode node = node_head(device);
    node.role = chain_role(device.element, instrument_seen);
    out.push_back(std::move(node));
    // Queued only once the node sits in `out`: the entries point into its branches, and the local
    // `node` has been moved from.
    queue_chains(work, out.back(), device, index);
  }
}

// A work list in place of recursion, so deeply nested racks use heap and not call stack. Chains
// may be taken in any order because each one fills its own list.
void drain_chains(std::vector<PendingChain>& work, const std::vector<DeviceEntry>& table) {
  while (!work.empty()) {
    // Copied out before the pop, since fill_chain pushes onto `work` and may move its entries. The
    // flag it updates is this copy's own.
    PendingChain next = work.back();
    work.pop_back();
    fill_chain(*next.out, *next.chain, next.owner, table, next.instrument_seen, work);
  }
}

// --- JSON --------------------------------------------------------------------

void write_node_fields(JsonWriter& w, const SoundNode& node) {
  w.field("name", node.name);
  w.field("kind", node.kind);
  w.field("role", node.role);
  w.field("preset", node.preset);
}

// --- The walk --------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kSampleEndings = {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".mp4"};

bool has_sample_ending(std::string_view path) {
  const std::string lowered = ascii_lower(path);
  // The shortest endings have four characters, so a shorter text can't match. Case doesn't matter:
  // "Kick.WAV" passes.
  if (lowered.size() < 4) return false;
  return std::any_of(kSampleEndings.begin(), kSampleEndings.end(),
                     [&](std::string_view e) { return lowered.ends_with(e); });
}

// Most tracks are children of Tracks, while the main track sits directly in LiveSet under either
// of two names. Nothing means that the element isn't a track.
std::optional<std::string_view> track_kind_of(std::string_view parent, std::string_view element) {
  if (xml_name_is(parent, "Tracks")) return kind_of_track_element(element);
  if (xml_name_is(parent, "LiveSet") && (xml_name_is(element, "MasterTrack") || xml_name_is(element, "MainTrack")))
    return "main";
  return std::nullopt;
}

}  // namespace

// The number of open ancestors serves as the element's depth, and on_end sees the same number when
// that element closes. For Ableton, LiveSet, Tracks, MidiTrack the track's depth is 3. All the
// depth tests in this class rest on this.
void SoundReader::on_start(const XmlTag& tag) {
  const std::string_view name = tag.name();
  const ElementStack& open = tag.open_elements();
  const size_t n = open.size();
  if (!in_track_) {
    const std::string_view parent = n > 0 ? open.top() : std::string_view();
    if (auto kind = track_kind_of(parent, name)) {
      tables_.tracks.push_back(TrackEntry{{}, std::nullopt, std::string(*kind)});
      // An index, not a pointer, because the table grows with later tracks.
      current_track_ = tables_.tracks.size() - 1;
      in_track_ = true;
      track_depth_ = n;
    }
  } else {
    open_in_track(name, open);
  }
  // A count rather than a flag, so that an inner element closing doesn't end the outer one. It
  // runs outside tracks as well, matching the decrement in on_end.
  if (xml_name_is(name, "MultiSamplePart")) ++open_sample_parts_;
  if (xml_name_is(name, "AudioClip")) ++open_audio_clips_;
}

// Sorts an element inside a track by the first test that fits: device, chain of a rack, Drum Rack
// pad, or format of a plug-in. The order matters, because a child of Devices is a device whatever
// it is called.
void SoundReader::open_in_track(std::string_view name, const ElementStack& open) {
  const size_t n = open.size();
  const std::string_view parent = n > 0 ? open.top() : std::string_view();
  if (xml_name_is(parent, "Devices")) {
    const size_t index = tables_.devices.size();
    DeviceEntry device;
    device.element = std::string(name);
    device.track = current_track_;
    tables_.devices.push_back(std::move(device));
    // With no device open, the new one belongs to the track's own chain.
    if (device_stack_.empty()) {
      tables_.tracks[current_track_].devices.push_back(index);
    } else if (!chain_stack_.empty() && chain_stack_.back().index == device_stack_.back().index &&
               !tables_.devices[device_stack_.back().index].branches.empty()) {
      // The innermost open chain belongs to the innermost open device, so this device joins the
      // chain that rack opened last.
      tables_.devices[device_stack_.back().index].branches.back().push_back(index);
    }
    // Otherwise (inside a Drum Rack pad) the device is in no tree, but it
    // still counts for the plug-in list and as a sample player.
    device_stack_.push_back({n, index});
    return;
  }
  if (xml_name_is(parent, "Branches") && !device_stack_.empty() &&
      is_chain_rack(tables_.devices[device_stack_.back().index].element)) {
    // Each child of Branches starts a new chain, which stays in the tree even if no device
    // follows. A Drum Rack doesn't get here, so its branches go on to the pad test below.
    const size_t rack = device_stack_.back().index;
    tables_.devices[rack].branches.emplace_back();
    chain_stack_.push_back({n, rack});
    return;
  }
  if (xml_name_is(name, "DrumBranch")) {
    tables_.pads.push_back(PadEntry{std::nullopt, current_track_});
    // Pads can lie inside one another; the top of the stack is the innermost, and names and
    // samples go to that one.
    pad_stack_.push_back({n, tables_.pads.size() - 1});
    return;
  }
  if (!device_stack_.empty()) {
    const auto [d, index] = device_stack_.back();
    // The device sits at depth d, PluginDesc at d + 1 and the format's element at d + 2. For a
    // device at depth 5 that is 7; anything nearer or deeper is ignored.
    if (n == d + 2 && xml_name_is(open.at(d + 1), "PluginDesc")) {
      DeviceEntry& device = tables_.devices[index];
      std::optional<std::string> format;
      if (xml_name_is(name, "AuPluginInfo")) format = "AU";
      if (xml_name_is(name, "VstPluginInfo")) format = "VST2";
      if (xml_name_is(name, "Vst3PluginInfo")) format = "VST3";
      // The first format found is kept.
      if (format && !device.format) device.format = std::move(format);
    }
  }
}

void SoundReader::on_end(const XmlTag& tag) {
  const std::string_view name = tag.name();
  const ElementStack& open = tag.open_elements();
  const size_t i = open.size();  // the closed element's depth
  // The reference is judged when it closes, because its values may come in any order and the best
  // one is known only now.
  if (xml_name_is(name, "FileRef") && i >= 1 && xml_name_is(open.top(), "SampleRef")) end_sample_ref();
  // Open elements have different depths, so at most one entry on each stack can match and a single
  // pop is enough.
  if (!device_stack_.empty() && device_stack_.back().depth == i) device_stack_.pop_back();
  if (!pad_stack_.empty() && pad_stack_.back().depth == i) pad_stack_.pop_back();
  if (!chain_stack_.empty() && chain_stack_.back().depth == i) chain_stack_.pop_back();
  if (in_track_ && i == track_depth_) {
    in_track_ = false;
    TrackEntry& track = tables_.tracks[current_track_];
    // The place is counted even for a track that has a name, or the tracks after it would get the
    // wrong number. Returns are counted apart: two regular tracks and a return get 0, 1 and 0, and
    // the main track always 0.
    const size_t place = track.kind == "return" ? return_tracks_++ : track.kind == "main" ? 0 : regular_tracks_++;
    // Runs at the track's end because the name may come anywhere inside it. The user's name
    // matters only when no effective name was stored.
    if (!track.name) track.name = saved_track_name("", track.user_name.value_or(""), track.kind, place);
  }
  if (xml_name_is(name, "MultiSamplePart") && open_sample_parts_ > 0) --open_sample_parts_;
  if (xml_name_is(name, "AudioClip") && open_audio_clips_ > 0) --open_audio_clips_;
}

// Turns the collected pieces of one FileRef into a sample entry, or drops them. The full path is
// preferred, then the relative one, then folders plus name.
void SoundReader::end_sample_ref() {
  std::optional<std::string> path = pending_path_ ? std::move(pending_path_) : std::move(pending_relative_path_);
  if (!path && pending_name_) {
    // Live 10 and older: the folders and the name, joined.
    path = pending_folders_.empty() ? std::move(*pending_name_) : pending_folders_ + "/" + *pending_name_;
  }
  // Cleared before the first return, so nothing leaks into the next reference. Moving out of an
  // optional leaves it holding an empty string, hence the reset even after the move.
  pending_path_.reset();
  pending_relative_path_.reset();
  pending_folders_.clear();
  pending_name_.reset();
  if (!path) return;
  // Kept only inside a track, within a sampler part or an audio clip, and with a known audio
  // ending. References elsewhere in the set are not counted as sounds.
  if (!in_track_ || (open_sample_parts_ == 0 && open_audio_clips_ == 0) || path->empty() ||
      !has_sample_ending(*path))
    return;
  SampleRefEntry ref;
  ref.in_pad = !pad_stack_.empty();
  // The 0 is a filler when there is no pad; test in_pad before using it.
  ref.pad = ref.in_pad ? pad_stack_.back().index : 0;
  // The order decides when several fit: a Simpler inside a Drum Rack pad is reported as the pad.
  if (open_audio_clips_ > 0) {
    ref.played_by = "Audio clip";
  } else if (ref.in_pad) {
    ref.played_by = "Drum Rack pad";
  } else if (!device_stack_.empty() &&
             xml_name_is(tables_.devices[device_stack_.back().index].element, "OriginalSimpler")) {
    ref.played_by = "Simpler";
  } else {
    ref.played_by = "Sampler";
  }
  ref.path = std::move(*path);
  ref.track = current_track_;
  tables_.samples.push_back(std::move(ref));
}

// Reads the elements that carry a value and have no content, such as a Path with its Value. They
// never go on a stack; their place is told by the ancestors in `open`.
void SoundReader::on_empty(const XmlTag& tag) {
  if (!in_track_) return;
  const std::string_view name = tag.name();
  const ElementStack& open = tag.open_elements();
  const size_t n = open.size();
  if (n >= 3 && xml_name_is(name, "RelativePathElement") && xml_name_is(open.at(n - 1), "RelativePath") &&
      xml_name_is(open.at(n - 2), "FileRef") && xml_name_is(open.at(n - 3), "SampleRef")) {
    // Older sets store one element per folder: "Samples" followed by "Imported" gives
    // "Samples/Imported". Empty pieces are skipped, which avoids doubled slashes.
    if (const auto folder = tag.attribute("Dir"); folder && !folder->empty()) {
      if (!pending_folders_.empty()) pending_folders_ += '/';
      pending_folders_ += *folder;
    }
    return;
  }
  const auto value = tag.attribute("Value");
  if (!value) return;

  if (xml_name_is(name, "EffectiveName")) {
    // The track is at track_depth_, Name one below it and this element two below. The exact depth
    // keeps the names of devices and pads deeper inside from becoming the track's name.
    if (n == track_depth_ + 2 && xml_name_is(open.at(track_depth_ + 1), "Name"))
      set_once_trimmed(tables_.tracks[current_track_].name, *value);
    if (!pad_stack_.empty()) {
      // The same shape below the innermost open pad.
      const auto [p, pad] = pad_stack_.back();
      if (n == p + 2 && xml_name_is(open.at(p + 1), "Name")) set_once_trimmed(tables_.pads[pad].name, *value);
    }
  }
  // Stored apart from the effective name, as the fallback on_end uses.
  if (xml_name_is(name, "UserName") && n == track_depth_ + 2 && xml_name_is(open.at(track_depth_ + 1), "Name"))
    set_once_trimmed(tables_.tracks[current_track_].user_name, *value);
  if (!device_stack_.empty()) device_field(name, *value, open);
  if (n >= 2 && xml_name_is(open.at(n - 1), "FileRef") && xml_name_is(open.at(n - 2), "SampleRef")) {
    // Each of the three is kept separately, and end_sample_ref chooses between them.
    if (xml_name_is(name, "Path")) set_once_trimmed(pending_path_, *value);
    if (xml_name_is(name, "RelativePath")) set_once_trimmed(pending_relative_path_, *value);
    if (xml_name_is(name, "Name")) set_once_trimmed(pending_name_, *value);
  }
}

// Fields of the innermost open device, by where below it the element sits.
void SoundReader::device_field(std::string_view name, std::string_view value, const ElementStack& open) {
  const size_t n = open.size();
  const auto [d, index] = device_stack_.back();
  DeviceEntry& device = tables_.devices[index];
  // 0 for an element directly in the device. With a device at depth 5, a child has n = 6 and so 0,
  // and a value in PluginDesc/VstPluginInfo has n = 8 and so 2. The device is still open, so n is
  // at least d + 1 and the subtraction can't wrap.
  const size_t depth = n - 1 - d;  // elements between the device and this one
  // The k-th element below the device on the way to this one. Valid only for k below `depth`,
  // which is why each condition tests `depth` first.
  const auto rel = [&](size_t k) { return open.at(d + 1 + k); };
  const bool is_path = xml_name_is(name, "Path") || xml_name_is(name, "RelativePath");

  if (depth == 0 && xml_name_is(name, "UserName")) {
    set_once_trimmed(device.user_name, value);
  } else if (depth == 2 && xml_name_is(rel(0), "PluginDesc") && xml_name_is(rel(1), "VstPluginInfo") &&
             xml_name_is(name, "PlugName")) {
    // This format keeps its name in PlugName; the other two, handled next, use Name.
    set_once_trimmed(device.plugin_name, value);
  } else if (depth == 2 && xml_name_is(rel(0), "PluginDesc") &&
             (xml_name_is(rel(1), "AuPluginInfo") || xml_name_is(rel(1), "Vst3PluginInfo")) &&
             xml_name_is(name, "Name")) {
    set_once_trimmed(device.plugin_name, value);
  } else if (depth == 4 && is_path && xml_name_is(rel(0), "LastPresetRef") && xml_name_is(rel(1), "Value") &&
             xml_name_is(rel(2), "FilePresetRef") &&
             xml_name_is(rel(3), "FileRef")) {
    // Path and RelativePath both lead here, and the first that isn't blank gives the name.
    set_once_trimmed(device.preset, file_stem(value));
  } else if (depth >= 1 && xml_name_is(rel(0), "PatchSlot") &&
             (is_path || (xml_name_is(name, "Name") && xml_name_is(open.top(), "FileRef")))) {
    // Live 10 and older name the patch's file in its reference's Name, with
    // no Path at all.
    if (ascii_lower(value).ends_with(".amxd")) set_once_trimmed(device.patch_name, file_stem(value));
  }
}

namespace {

std::optional<std::string> track_name_of(const SoundTables& t, size_t track) {
  if (track >= t.tracks.size()) return std::nullopt;
  return t.tracks[track].name;
}

// Runs once the whole set has been read, because trees and drum lists need complete tables.
SoundSummary assemble(const SoundTables& t, std::vector<AlsPreset> presets) {
  SoundSummary s;
  s.presets = std::move(presets);
  for (const TrackEntry& track : t.tracks) {
    // Tracks without devices get no tree, but samples found on them still carry their names.
    if (track.devices.empty()) continue;
    // Only a midi track starts out looking for an instrument; on the other kinds each device of
    // the track's own chain is an effect.
    bool seen = track.kind != "midi";
    s.tracks.push_back(SoundTrack{track.name, track.kind, build_chain_nodes(track.devices, t.devices, seen)});
  }
  for (const DeviceEntry& device : t.devices) {
    if (!is_plugin_element(device.element) || !device.plugin_name) continue;
    // A plug-in whose format was not found in the set is listed as "VST3".
    s.plugins.push_back(SoundPlugin{clean_plugin_name(*device.plugin_name), device.format.value_or("VST3"),
                                    track_name_of(t, device.track)});
  }
  // Reads s.presets, since `presets` has already been moved from.
  s.kicks = collect_drum_sounds(DrumKind::Kick, t, s.presets);
  s.snares = collect_drum_sounds(DrumKind::Snare, t, s.presets);
  // First entry of a name wins; later ones only count.
  std::unordered_map<std::string, size_t> by_name;
  for (const SampleRefEntry& ref : t.samples) {
    if (is_ignored_sample_path(ref.path)) continue;
    std::string name = clean_sample_name(file_stem(ref.path));
    // The size is the index the new entry is about to get, which holds because a fresh name is
    // always pushed below. "Kick.wav" and "KICK.aif" share the key "kick", so they become one
    // sample with two uses and the first one's path.
    auto [it, fresh] = by_name.try_emplace(ascii_lower(name), s.samples.size());
    if (!fresh) {
      ++s.samples[it->second].uses;
      continue;
    }
    s.samples.push_back(SoundSample{std::move(name), ref.path, track_name_of(t, ref.track), 1, ref.played_by});
  }
  return s;
}

// --- The signature -------------------------------------------------------------

void set_unreadable(SignatureRow& row, std::string_view why) {
  // The path and time stay in the row, so the reader can still see which set failed.
  log_warn(kLibTarget, "signature: " + std::string(why));
  row.status = "unreadable";
  row.sound.reset();
}

}  // namespace

// --- Records ---------------------------------------------------------------------

void write_json(JsonWriter& w, const std::vector<SoundNode>& nodes) {
  // An explicit stack of open lists and open nodes: depth costs heap, not stack.
  struct Open {
    const std::vector<SoundNode>* list;  // a list of nodes being written, or
    const SoundNode* node;               // a node whose branches are being written
    size_t next;
  };
  std::vector<Open> open;
  w.begin_array();
  open.push_back({&nodes, nullptr, 0});
  while (!open.empty()) {
    Open& top = open.back();
    if (top.list) {
      // The end of a list closes the array opened when it was pushed.
      if (top.next == top.list->size()) {
        w.end_array();
        open.pop_back();
        continue;
      }
      // `next` must advance before the push_back below, which may move the stack and leave `top`
      // dangling.
      const SoundNode& node = (*top.list)[top.next++];
      w.begin_object();
      write_node_fields(w, node);
      w.key("branches").begin_array();
      open.push_back({nullptr, &node, 0});
    } else {
      // A node's object stays open until its last chain is written. The branches form an array of
      // arrays: a rack with two empty chains gives [[],[]].
      if (top.next == top.node->branches.size()) {
        w.end_array();
        w.end_object();
        open.pop_back();
        continue;
      }
      const std::vector<SoundNode>& chain = top.node->branches[top.next++];
      w.begin_array();
      open.push_back({&chain, nullptr, 0});
    }
  }
}

void write_json(JsonWriter& w, const SoundTrack& track) {
  w.begin_object();
  w.field("track_name", track.track_name);
  w.field("track_kind", track.track_kind);
  w.key("devices");
  write_json(w, track.devices);
  w.end_object();
}

void write_json(JsonWriter& w, const SoundPlugin& plugin) {
  w.begin_object();
  w.field("name", plugin.name);
  w.field("format", plugin.format);
  w.field("track_name", plugin.track_name);
  w.end_object();
}

void write_json(JsonWriter& w, const SampleUse& use) {
  w.begin_object();
  w.field("name", use.name);
  w.field("source", use.source);
  w.field("track_name", use.track_name);
  w.field("sample_path", use.sample_path);
  w.field("played_by", use.played_by);
  w.end_object();
}

void write_json(JsonWriter& w, const SoundSample& sample) {
  w.begin_object();
  w.field("name", sample.name);
  w.field("sample_path", sample.sample_path);
  w.field("track_name", sample.track_name);
  w.field("uses", sample.uses);
  w.field("played_by", sample.played_by);
  w.end_object();
}

void write_json(JsonWriter& w, const SoundSummary& s) {
  // Overloading picks the writer by the item's type, so a new list needs a write_json for its
  // items.
  auto list = [&](std::string_view key, const auto& items) {
    w.key(key).begin_array();
    for (const auto& item : items) write_json(w, item);
    w.end_array();
  };
  w.begin_object();
  list("tracks", s.tracks);
  list("plugins", s.plugins);
  list("kicks", s.kicks);
  list("snares", s.snares);
  list("samples", s.samples);
  list("presets", s.presets);
  w.end_object();
}

std::string sound_summary_json(const SoundSummary& summary) {
  JsonWriter w;
  write_json(w, summary);
  return w.take();
}

// --- Device classification ---------------------------------------------------------

std::string device_display_name(std::string_view element) {
  for (const auto& d : kDisplayNames) {
    if (d.element == element) return std::string(d.name);
  }
  while (!element.empty() && is_ascii_digit(element.back())) element.remove_suffix(1);
  // Trailing digits are gone by now, so "AutoFilter2" becomes "Auto Filter". Each capital after
  // the first letter gets a space, which splits abbreviations too: "ABTest" becomes "A B Test".
  std::string out;
  out.reserve(element.size() + 4);
  for (size_t i = 0; i < element.size(); ++i) {
    if (i > 0 && element[i] >= 'A' && element[i] <= 'Z') out += ' ';
    out += element[i];
  }
  return out;
}

// Builds a single device with all the chains below it. No role is set on the top node, because
// that depends on the chain it stands in.
SoundNode build_sound_node(const DeviceEntry& device, const std::vector<DeviceEntry>& table) {
  SoundNode node = node_head(device);
  // The device's own index is unknown here; its chains are followed without
  // the ordering guard, which only hand-made tables could need.
  std::vector<PendingChain> work;
  node.branches.resize(device.branches.size());
  for (size_t b = 0; b < device.branches.size(); ++b)
    work.push_back({&node.branches[b], &device.branches[b], SIZE_MAX, chain_starts_seen(device)});
  drain_chains(work, table);
  return node;
}

// `instrument_seen` goes in and out for the top chain alone; nested chains carry their own flags.
// The top list has no owning rack, hence SIZE_MAX, but the order check applies to all chains below
// it.
std::vector<SoundNode> build_chain_nodes(const std::vector<size_t>& chain, const std::vector<DeviceEntry>& table,
                                         bool& instrument_seen) {
  std::vector<SoundNode> out;
  std::vector<PendingChain> work;
  fill_chain(out, chain, SIZE_MAX, table, instrument_seen, work);
  drain_chains(work, table);
  return out;
}

std::string clean_plugin_name(std::string_view name) {
  std::string_view t = trim_text(name);
  // At most one suffix is removed: "Synth_x64 (64 bit)" loses " (64 bit)" and stays "Synth_x64".
  bool cut = false;
  auto cut_suffix = [&](std::string_view suffix) {
    if (cut || !t.ends_with(suffix)) return;
    t.remove_suffix(suffix.size());
    cut = true;
  };
  if (t.size() > 3) {
    cut_suffix("_x64");
    cut_suffix(" x64");
  }
  if (t.size() > 4) cut_suffix("(x64)");
  if (t.size() >= 3) cut_suffix("_64");
  if (t.size() >= 9) cut_suffix(" (64 bit)");
  // Cutting "(x64)" from "Synth (x64)" leaves a space at the end.
  if (cut) t = trim_text(t);
  return std::string(t);
}

InstrumentClass instrument_class(std::string_view element) {
  // Kept apart from the other instruments because collect_drum_sounds stops its search at a Drum
  // Rack.
  if (element == "DrumGroupDevice") return InstrumentClass::DrumRack;
  for (std::string_view e : kInstrumentElements) {
    if (e == element) return InstrumentClass::Instrument;
  }
  return InstrumentClass::Other;
}

// A rack is labelled by its element, because its node name may be the user's own or a preset's.
std::string drum_instrument_label(const SoundNode& node, std::string_view element) {
  if (node.kind == "max") return "Max for Live instrument";
  if (node.kind == "rack") return device_display_name(element);
  return node.name;
}

bool matches_drum_word(DrumKind kind, std::string_view text) {
  static constexpr std::array<std::string_view, 6> kKickStems = {"kick", "kicks", "kik", "kck", "bd", "bassdrum"};
  static constexpr std::array<std::string_view, 5> kSnareStems = {"snare", "snares", "snr", "sd", "snaredrum"};
  const std::string lowered = ascii_lower(text);
  bool matched = false;
  // Whole tokens only, so "Kick 02" matches and "sidekick" doesn't.
  for (std::string_view token : ascii_tokens(lowered)) {
    if (kind == DrumKind::Kick ? token_is_stem(token, kKickStems) : token_is_stem(token, kSnareStems)) {
      matched = true;
      break;
    }
  }
  // Catches what tokens can't: "bass drum" spans two of them, and "snare" may sit inside a longer
  // word such as "mysnare".
  if (!matched) matched = contains(lowered, kind == DrumKind::Kick ? "bass drum" : "snare");
  // The exclusion has the last word: "Kick Loop" matches a stem and is still refused.
  return matched && !is_excluded_drum_name(kind, text);
}

bool is_excluded_drum_name(DrumKind kind, std::string_view text) {
  static constexpr std::array<std::string_view, 7> kExcludedParts = {"loop",  "fill",  "hihat", "clap",
                                                                     "perc",  "break", "groove"};
  static constexpr std::array<std::string_view, 5> kBothStems = {"hat", "hats", "top", "tops", "full"};
  static constexpr std::array<std::string_view, 2> kKickOnly = {"snr", "sd"};
  static constexpr std::array<std::string_view, 3> kSnareOnly = {"bd", "kck", "kik"};
  const std::string lowered = ascii_lower(text);
  // These parts count anywhere in the text, even inside a longer word.
  for (std::string_view part : kExcludedParts) {
    if (contains(lowered, part)) return true;
  }
  // A name with both words, such as "Kick Snare", counts as neither drum.
  if (contains(lowered, kind == DrumKind::Kick ? "snare" : "kick")) return true;
  for (std::string_view token : ascii_tokens(lowered)) {
    // Short words are compared as whole tokens, or "top" would also exclude "Stop Kick".
    if (token_is_stem(token, kBothStems)) return true;
    if (kind == DrumKind::Kick ? token_is_stem(token, kKickOnly) : token_is_stem(token, kSnareOnly)) return true;
  }
  return false;
}

bool is_ignored_sample_path(std::string_view path) {
  // Slashes and case are evened out first, so paths saved on Windows match as well.
  const std::string p = ascii_lower(replace_all(path, "\\", "/"));
  return contains(p, "/samples/recorded/") || contains(p, "/samples/processed/freeze") ||
         contains(p, "/samples/processed/bounce");
}

std::string file_stem(std::string_view path) {
  std::string_view part = last_path_piece(path);
  // Only the last dot counts, and not one at the very front: "a.b.wav" gives "a.b", while ".wav"
  // stays whole.
  if (const size_t dot = part.rfind('.'); dot != std::string_view::npos && dot > 0) part = part.substr(0, dot);
  return std::string(part);
}

std::string clean_sample_name(std::string_view name) {
  const std::string_view t = trim_text(name);
  const size_t open = t.rfind(" [");
  if (open != std::string_view::npos) {
    const std::string_view stamp = t.substr(open + 2);
    // The stamp is 17 digits, spaces or dashes and the closing bracket. "Kick [0000-00-00 000000]"
    // becomes "Kick"; "Kick [2]" stays as it is.
    const bool is_stamp = stamp.size() == 18 && stamp.back() == ']' &&
                          std::all_of(stamp.begin(), stamp.end() - 1,
                                      [](char c) { return is_ascii_digit(c) || c == ' ' || c == '-'; });
    // The front is trimmed already, so trimming the rest only drops the
    // white space before the stamp.
    if (is_stamp) return std::string(trim_text(t.substr(0, open)));
  }
  return std::string(t);
}

// The first value that isn't blank wins. A blank one doesn't use up the field: "  " followed by
// "Bass" gives "Bass".
void set_once_trimmed(std::optional<std::string>& field, std::string_view value) {
  if (field) return;
  const std::string_view t = trim_text(value);
  if (!t.empty()) field = std::string(t);
}

// --- The walk ----------------------------------------------------------------------

SoundSummary SoundReader::take_summary(std::vector<AlsPreset> presets) {
  return assemble(tables_, std::move(presets));
}

// Goes through the text twice, once for the tables and once for the presets. The error carries no
// path; cached_set_sound adds it.
std::expected<SoundSummary, std::string> read_set_sound(std::string_view text) {
  SoundReader reader;
  if (auto r = read_xml(text, reader); !r) return std::unexpected(r.error().at_byte_text());
  return reader.take_summary(scan_set_presets(text));
}

// Feeds both collectors in a single pass over the file, so the set is not read twice.
std::expected<SoundSummary, std::string> read_set_sound_file(const std::string& path) {
  SoundReader reader;
  SetPresetScanner presets;
  if (auto r = read_set_pass(path, &reader, &presets); !r) {
    // in_xml tells which of the two errors is filled: the read error is passed on as it is, the
    // XML error gets the path added.
    if (!r.error().in_xml) return std::unexpected(std::move(r.error().read_error));
    return std::unexpected("cannot parse " + path + ": " + r.error().xml_error.at_byte_text());
  }
  return reader.take_summary(presets.take_presets());
}

// Names are compared without regard to case and the first entry stays, so the order of the passes
// in collect_drum_sounds decides which source is reported.
void push_unique_sample_use(std::vector<SampleUse>& list, SampleUse use) {
  for (const SampleUse& have : list) {
    if (ascii_iequal(have.name, use.name)) return;
  }
  list.push_back(std::move(use));
}

// Looks for one kind of drum in three passes: samples, then pads without samples, then tracks by
// name. Tracks where an earlier pass found this drum are marked and skipped by the last one.
std::vector<SampleUse> collect_drum_sounds(DrumKind kind, const SoundTables& t, const std::vector<AlsPreset>& presets) {
  std::vector<bool> pad_done(t.pads.size(), false);
  std::vector<bool> track_done(t.tracks.size(), false);
  std::vector<SampleUse> found;
  auto pad_name = [&](size_t pad) { return pad < t.pads.size() ? t.pads[pad].name : std::nullopt; };

  for (const SampleRefEntry& ref : t.samples) {
    // Marked before the name tests: a pad with a sample is judged by that sample, so its own name
    // can't add an entry later.
    if (ref.in_pad && ref.pad < pad_done.size()) pad_done[ref.pad] = true;
    std::string name = clean_sample_name(file_stem(ref.path));
    bool context = false;
    // The name of the pad or track can vouch for a sample whose own name says nothing: "Thump.wav"
    // on a pad called "Kick" is a kick. "Hat.wav" on the same pad is not, because its own name is
    // excluded.
    if (!is_ignored_sample_path(ref.path) && !is_excluded_drum_name(kind, name)) {
      const auto where = ref.in_pad ? pad_name(ref.pad) : track_name_of(t, ref.track);
      context = where && matches_drum_word(kind, *where);
    }
    if (!context && !matches_drum_word(kind, name)) continue;
    if (ref.track < track_done.size()) track_done[ref.track] = true;
    push_unique_sample_use(found, SampleUse{std::move(name), "sample", track_name_of(t, ref.track), ref.path,
                                            ref.played_by});
  }

  for (size_t p = 0; p < t.pads.size(); ++p) {
    const PadEntry& pad = t.pads[p];
    // What is left here are pads for which no sample entry was collected, for example one played
    // by a synthesiser.
    if (pad_done[p] || !pad.name || !matches_drum_word(kind, *pad.name)) continue;
    if (pad.track < track_done.size()) track_done[pad.track] = true;
    push_unique_sample_use(found,
                           SampleUse{*pad.name, "pad", track_name_of(t, pad.track), std::nullopt, "Drum Rack pad"});
  }

  for (size_t k = 0; k < t.tracks.size(); ++k) {
    const TrackEntry& track = t.tracks[k];
    // The track's name is the weakest hint, so it is used only when nothing of this kind was found
    // on the track.
    if (track_done[k] || !track.name || track.devices.empty() || !matches_drum_word(kind, *track.name)) continue;
    for (const size_t index : track.devices) {
      if (index >= t.devices.size()) continue;
      const DeviceEntry& device = t.devices[index];
      const InstrumentClass c = instrument_class(device.element);
      // Ends the search of this track, since the pads of a Drum Rack were dealt with in the passes
      // above.
      if (c == InstrumentClass::DrumRack) break;
      if (c != InstrumentClass::Instrument) continue;
      const SoundNode node = node_head(device);
      std::string name = node.name;
      for (const AlsPreset& preset : presets) {
        // Presets are tied to tracks by name; the first one that fits replaces the device's own
        // name.
        if (preset.track_name && *preset.track_name == *track.name) {
          name = preset.preset_name;
          break;
        }
      }
      push_unique_sample_use(found, SampleUse{std::move(name), "track", track.name, std::nullopt,
                                              drum_instrument_label(node, device.element)});
      // Only the first instrument of the track is reported.
      break;
    }
  }
  return found;
}

// --- The cache and the signature ---------------------------------------------------------


std::expected<SoundHandle, std::string> cached_set_sound(SoundCache& cache, const std::string& path,
                                                         uint64_t modified_ms, uint64_t size_bytes) {
  {
    // The inner scope releases the lock before the slow read. Two workers that miss the same path
    // may both read it; the later one then replaces an entry of the same kind, and handles already
    // given out stay valid.
    auto entries = cache.entries.lock(kSoundCacheLockFailed);
    if (auto it = entries->find(path); it != entries->end()) {
      // Both time and size must match. Otherwise the set is read again and the old entry replaced.
      if (it->second.modified_ms == modified_ms && it->second.size_bytes == size_bytes) return it->second.sound;
    }
  }
  // Read and walked with the cache open to the other workers.
  cache.sets_read.fetch_add(1);
  SoundHandle sound;
  // When set, read_text supplies the set's text in place of the file pass.
  if (cache.read_text) {
    auto text = cache.read_text(path);
    if (!text) return std::unexpected(text.error());
    auto summary = read_set_sound(*text);
    if (!summary) return std::unexpected("cannot parse " + path + ": " + summary.error());
    sound = std::make_shared<const SoundSummary>(std::move(*summary));
  } else {
    auto summary = read_set_sound_file(path);
    if (!summary) return std::unexpected(std::move(summary.error()));
    sound = std::make_shared<const SoundSummary>(std::move(*summary));
  }
  // Failures returned earlier and are not stored, so an unreadable set is tried again on the next
  // call.
  auto entries = cache.entries.lock(kSoundCacheLockFailed);
  (*entries)[path] = SoundCacheEntry{modified_ms, size_bytes, sound};
  return sound;
}

void write_json(JsonWriter& w, const SignatureRow& row) {
  w.begin_object();
  w.field("project_id", row.project_id);
  w.field("project_name", row.project_name);
  w.field("archived", row.archived);
  w.field("als_path", row.als_path);
  w.field("modified_ms", row.modified_ms);
  w.field("version_count", row.version_count);
  w.field("status", row.status);
  w.key("sound");
  // "sound" is always written, as null when there is no summary, so each row has the same keys.
  if (row.sound) {
    write_json(w, *row.sound);
  } else {
    w.null();
  }
  w.end_object();
}

std::string signature_rows_json(const std::vector<SignatureRow>& rows) {
  JsonWriter w;
  w.begin_array();
  for (const auto& row : rows) write_json(w, row);
  w.end_array();
  return w.take();
}

// Chooses the project's most recently modified set that can be found on disk. Nothing is parsed
// here; the workers do that later.
SignatureRow build_signature_row(const ProjectSummary& project) {
  std::vector<std::string> paths;
  for (const SavedSession& capture : project.captures) {
    if (capture.als_path) paths.push_back(*capture.als_path);
  }
  std::sort(paths.begin(), paths.end());
  // unique() drops only neighbours, so it needs the sort. A set captured three times counts as one
  // version.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  SignatureRow row;
  row.project_id = project.id;
  row.project_name = project.display_name;
  row.archived = project.archived_at_ms.has_value();
  row.version_count = paths.size();
  // Stays this way unless at least one of the files has usable stamps.
  row.status = "missing";
  for (const std::string& path : paths) {
    auto stamps = read_file_stamps(path);
    if (!stamps) continue;
    const auto ms = unix_ms(stamps->modified);
    // A time that can't be given in milliseconds can't be compared, so the file is passed over.
    if (!ms) continue;
    // Equal times go to the later path: the list is sorted.
    if (row.modified_ms && *ms < *row.modified_ms) continue;
    row.als_path = path;
    row.modified_ms = ms;
    row.als_size_bytes = stamps->size_bytes;
    // Set in advance; a worker changes it to "unreadable" if the reading fails.
    row.status = "read";
  }
  return row;
}

void signature_worker(std::atomic<size_t>& next, std::vector<Shared<SignatureRow>>& slots, SoundCache& cache) {
  for (;;) {
    // The shared counter hands out each index once, so no two workers take the same row. A worker
    // stops when it draws one past the end.
    const size_t i = next.fetch_add(1);
    if (i >= slots.size()) return;
    auto row = slots[i].lock(kSignatureSlotLockFailed);
    // A row with no file on disk keeps its "missing" status.
    if (!row->als_path || !row->modified_ms) continue;
    const std::string path = *row->als_path;
    // A failure while reading one set marks that row and the worker goes on with the next, so one
    // bad set doesn't spoil the rest.
    try {
      auto sound = cached_set_sound(cache, path, *row->modified_ms, row->als_size_bytes);
      if (sound) {
        row->sound = std::move(*sound);
      } else {
        set_unreadable(*row, sound.error());
      }
    } catch (const LockPoisoned&) {
      // A poisoned lock is no fault of this set. It ends the worker, and signature_rows turns it
      // into an error for the whole call.
      throw;
    } catch (const std::bad_alloc&) {
      set_unreadable(*row, "cannot read " + path + ": out of memory");
    } catch (const std::exception& e) {
      set_unreadable(*row, "cannot read " + path + ": " + e.what());
    } catch (...) {
      set_unreadable(*row, "cannot read " + path + ": unknown failure");
    }
  }
}

size_t signature_worker_count() {
  const unsigned reported = std::thread::hardware_concurrency();
  // The standard library may answer 0 when it can't tell the number of cores.
  if (reported == 0) return 2;
  return std::min<size_t>(reported, kMaxSignatureWorkers);
}

std::vector<SignatureRow> signature_rows(const std::vector<ProjectSummary>& projects, SoundCache& cache) {
  // Created at full size and never resized, because the workers hold references into it.
  std::vector<Shared<SignatureRow>> slots(projects.size());
  for (size_t i = 0; i < projects.size(); ++i)
    *slots[i].lock(kSignatureSlotLockFailed) = build_signature_row(projects[i]);

  std::atomic<size_t> next{0};
  std::atomic<bool> panicked{false};
  std::optional<std::string> spawn_failure;
  {
    std::vector<std::jthread> workers;
    const size_t count = signature_worker_count();
    workers.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      try {
        workers.emplace_back([&] {
          // An exception leaving a thread's function would end the program, so it is caught here
          // and reported through the flag.
          try {
            signature_worker(next, slots, cache);
          } catch (...) {
            panicked = true;
          }
        });
      } catch (const std::system_error& e) {
        // Remembered rather than thrown, so the workers already running are joined first. They
        // still finish the rows they can draw.
        spawn_failure = std::string("failed to spawn thread: ") + e.what();
        break;
      }
    }
    // jthread joins on leaving this scope: every started worker has ended
    // before anything below runs or is thrown.
  }
  if (spawn_failure) throw std::runtime_error(*spawn_failure);
  if (panicked) throw std::runtime_error(std::string(kWorkerPanicked));

  std::vector<SignatureRow> rows;
  rows.reserve(slots.size());
  // Slot i belongs to project i, so the rows come out in project order whichever worker finished
  // first.
  for (auto& slot : slots) rows.push_back(std::move(*slot.lock(kSignatureSlotLockFailed)));
  return rows;
}

}  // namespace tarrow
