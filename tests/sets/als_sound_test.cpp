/*
 * Feeds small hand-built sets and a few real ones to the reader that sums up a set's sound: tracks
 * with their device trees, plug-ins, kicks, snares, samples and presets. The builders nest from
 * the inside out, a device into a chain, chains into a rack, devices into a track and tracks into
 * a set, and the result is compared as JSON or as a short text form. The tests climb the same way,
 * from writing records and the single naming and matching rules to the walk over the whole XML.
 * Real sets come last, compared in part with stored summaries.
 */
#include "sets/als_sound.h"

#include "set_fixtures.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// --- Builders of set XML, shaped as Live writes it ---------------------------------

std::string tag(std::string_view name, std::string_view inner) {
  // The inner text goes in as it is, so callers pass finished XML. Each element gets the same Id,
  // so nothing here can rely on Ids being distinct.
  return "<" + std::string(name) + " Id=\"0\">" + std::string(inner) + "</" + std::string(name) + ">";
}

// The value is not escaped; a caller who wants an ampersand has to pass the entity.
std::string value(std::string_view name, std::string_view v) {
  return "<" + std::string(name) + " Value=\"" + std::string(v) + "\" />";
}

// Serves tracks and Drum Rack pads alike, which both carry their name as an EffectiveName directly
// under Name.
std::string name_of(std::string_view name) { return "<Name>" + value("EffectiveName", name) + "</Name>"; }

// Devices land in the inner DeviceChain, while `extra` lands beside it in the outer one. That is
// where clips belong, so a track can have clips without having devices.
std::string sound_track(std::string_view kind, std::string_view name, std::string_view devices,
                        std::string_view extra = "") {
  return tag(kind, name_of(name) + "<DeviceChain><DeviceChain><Devices>" + std::string(devices) +
                       "</Devices></DeviceChain>" + std::string(extra) + "</DeviceChain>");
}

std::string midi(std::string_view name, std::string_view devices) { return sound_track("MidiTrack", name, devices); }
std::string audio(std::string_view name, std::string_view devices, std::string_view extra = "") {
  return sound_track("AudioTrack", name, devices, extra);
}

// `after_tracks` goes behind the closing Tracks tag but still inside LiveSet; the tests put master
// and main tracks there.
std::string set_xml(std::string_view tracks, std::string_view after_tracks = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><LiveSet><Tracks>" + std::string(tracks) + "</Tracks>" +
         std::string(after_tracks) + "</LiveSet></Ableton>";
}

// Carries just a relative path, so the preset's name has to come from the file name in it.
std::string preset_ref(std::string_view path) {
  return "<LastPresetRef><Value><FilePresetRef Id=\"0\"><FileRef>" + value("RelativePath", path) +
         "</FileRef></FilePresetRef></Value></LastPresetRef>";
}

// Leaves out RelativePath when none is given, and leaves out Path only if it is empty while a
// relative path is there. With both empty it still writes an empty Path.
std::string file_ref(std::string_view path, std::string_view relative = "") {
  return "<SampleRef><FileRef>" + (relative.empty() ? "" : value("RelativePath", relative)) +
         (path.empty() && !relative.empty() ? "" : value("Path", path)) + "</FileRef></SampleRef>";
}

// The MultiSamplePart around the reference is what makes it count as a sample; the same reference
// directly in a device is ignored.
std::string sample_part(std::string_view path) {
  return "<Player><MultiSampleMap><SampleParts>" + tag("MultiSamplePart", file_ref(path)) +
         "</SampleParts></MultiSampleMap></Player>";
}

// `inner` comes before the player, as a place for names or preset references of the device itself.
std::string simpler(std::string_view path, std::string_view inner = "") {
  return tag("OriginalSimpler", std::string(inner) + sample_part(path));
}

// The AudioClip element plays the part for clips that MultiSamplePart plays for samplers: it marks
// the reference inside as a sample in use.
std::string clip(std::string_view path) {
  return "<MainSequencer><Sample><ArrangerAutomation><Events>" + tag("AudioClip", file_ref(path)) +
         "</Events></ArrangerAutomation></Sample></MainSequencer>";
}

// VST2 keeps its name in PlugName, unlike the formats built by the next helper, which use Name.
std::string vst2(std::string_view name) {
  return tag("PluginDevice", "<PluginDesc>" + tag("VstPluginInfo", value("PlugName", name)) + "</PluginDesc>");
}

// The device element and the info element are separate arguments because the reported format
// follows the info element: Vst3PluginInfo gives VST3 and AuPluginInfo gives AU.
std::string plugin(std::string_view element, std::string_view info, std::string_view name) {
  return tag(element, "<PluginDesc>" + tag(info, value("Name", name)) + "</PluginDesc>");
}

// A rack of `element` whose chains are the given device lists.
std::string rack(std::string_view element, const std::vector<std::string>& chains, std::string_view inner = "") {
  // Chains are written as InstrumentBranch whatever the rack's element is. `inner` stands before
  // Branches, so a name or preset in it belongs to the rack and not to a device in a chain.
  std::string branches;
  for (const auto& c : chains)
    branches += tag("InstrumentBranch", "<DeviceChain><MidiToAudioDeviceChain><Devices>" + c +
                                            "</Devices></MidiToAudioDeviceChain></DeviceChain>");
  return tag(element, std::string(inner) + "<Branches>" + branches + "</Branches>");
}

// One pad of a Drum Rack: the name shown on it and the finished XML of its devices.
struct Pad {
  std::string name;
  std::string devices;
};

// Differs from the general rack in the DrumBranch element and in naming each branch, since a pad's
// name can decide whether its sound is a kick or a snare.
std::string drum_rack(const std::vector<Pad>& pads, std::string_view inner = "") {
  std::string branches;
  for (const auto& p : pads)
    branches += tag("DrumBranch", name_of(p.name) + "<DeviceChain><MidiToAudioDeviceChain><Devices>" + p.devices +
                                      "</Devices></MidiToAudioDeviceChain></DeviceChain>");
  return tag("DrumGroupDevice", std::string(inner) + "<Branches>" + branches + "</Branches>");
}

// EXPECT is used because ASSERT cannot return from a function with a result. A failed read is
// recorded and an empty summary comes back, so the calling test goes on without touching a missing
// value.
SoundSummary sound(const std::string& xml) {
  auto s = read_set_sound(xml);
  EXPECT_TRUE(s) << s.error();
  return s ? *s : SoundSummary{};
}

// Writes one record by itself, so a test can compare a single track or plug-in without the whole
// summary around it.
template <class T>
std::string json_of(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return w.take();
}

// Writes the items through the same per-record writer as above, wrapped in an array, so the tests
// compare a whole list with its order.
template <class T>
std::string json_list(const std::vector<T>& items) {
  JsonWriter w;
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
  return w.take();
}

// "name:kind:role[preset]{chain|chain}" for a list of nodes, for short checks.
std::string shape(const std::vector<SoundNode>& nodes) {
  // Calls itself for each chain, which is fine for the shallow trees compared this way; the very
  // deep tree further down is walked with a loop instead. A rack without chains prints no braces,
  // while a rack with one empty chain prints an empty pair, so the two can be told apart.
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ", ";
    out += n.name + ":" + n.kind + ":" + n.role;
    if (n.preset) out += "[" + *n.preset + "]";
    if (!n.branches.empty()) {
      out += "{";
      for (size_t i = 0; i < n.branches.size(); ++i) out += (i ? " | " : "") + shape(n.branches[i]);
      out += "}";
    }
  }
  return out;
}

// --- Records ------------------------------------------------------------------------

TEST(SoundRecords, EmptySummaryWritesSixEmptyLists) {
  EXPECT_EQ(sound_summary_json(SoundSummary{}),
            R"({"tracks":[],"plugins":[],"kicks":[],"snares":[],"samples":[],"presets":[]})");
}

// Pins the order of the keys as well as their values. Missing names and presets must appear as
// null, and branches stay a list of lists: the rack Keys has two chains of one node each, and the
// second holds another rack.
TEST(SoundRecords, WritesEveryKeyWithNullsAndNestedChains) {
  SoundNode inner{"Reverb", "native", "effect", std::nullopt, {}};
  SoundNode nested{"Inner", "rack", "effect", std::nullopt, {{inner}}};
  SoundNode bell{"Operator", "native", "instrument", "Bell", {}};
  SoundNode keys{"Keys", "rack", "instrument", std::nullopt, {{bell}, {nested}}};
  SoundSummary s;
  s.tracks.push_back(SoundTrack{std::nullopt, "midi", {keys}});
  s.plugins.push_back(SoundPlugin{"Serum", "VST3", std::nullopt});
  s.kicks.push_back(SampleUse{"Kick", "track", "Kick 1", std::nullopt, "Operator"});
  // The use count is the largest unsigned 64-bit number, which would lose digits if it were
  // written through a floating-point value.
  s.samples.push_back(SoundSample{"Loop", "C:/Loop.wav", "Drums", 18446744073709551615u, "Audio clip"});
  EXPECT_EQ(sound_summary_json(s),
            R"({"tracks":[{"track_name":null,"track_kind":"midi","devices":[)"
            R"({"name":"Keys","kind":"rack","role":"instrument","preset":null,"branches":[)"
            R"([{"name":"Operator","kind":"native","role":"instrument","preset":"Bell","branches":[]}],)"
            R"([{"name":"Inner","kind":"rack","role":"effect","preset":null,"branches":[)"
            R"([{"name":"Reverb","kind":"native","role":"effect","preset":null,"branches":[]}]]}]]}]}],)"
            R"("plugins":[{"name":"Serum","format":"VST3","track_name":null}],)"
            R"("kicks":[{"name":"Kick","source":"track","track_name":"Kick 1","sample_path":null,)"
            R"("played_by":"Operator"}],)"
            R"("snares":[],)"
            R"("samples":[{"name":"Loop","sample_path":"C:/Loop.wav","track_name":"Drums","uses":18446744073709551615,)"
            R"("played_by":"Audio clip"}],"presets":[]})");
}

// --- Device classification ---------------------------------------------------------------

TEST(DeviceDisplayName, TableThenGeneralRule) {
  // Some names cannot be derived, such as Eq8 to EQ Eight, and need the table. Otherwise digits at
  // the end are dropped and a space goes before each later capital: X2Y3 loses its 3 and becomes
  // X2 Y, and EQ becomes E Q. A name of digits alone ends up empty, and letters outside ASCII stay
  // whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Compressor2", "Compressor"},  {"Eq8", "EQ Eight"},        {"StereoGain", "Utility"},
      {"MidiArpeggiator", "Arpeggiator"}, {"AudioEffectGroupDevice", "Audio Effect Rack"},
      {"Operator", "Operator"},       {"AutoFilter2", "Auto Filter"}, {"GlueCompressor", "Glue Compressor"},
      {"Limiter", "Limiter"},         {"BeatRepeat", "Beat Repeat"},  {"ChannelEq", "Channel Eq"},
      {"EQ", "E Q"},                  {"Reverb2", "Reverb"},          {"123", ""},
      {"", ""},                       {"Caf\u00e9Max", "Caf\u00e9 Max"}, {"X2Y3", "X2 Y"},
  };
  for (const auto& [element, want] : cases) EXPECT_EQ(device_display_name(element), want) << element;
}

// A default name says nothing about the sound, so such presets are not reported. Letter case is
// ignored, and the dash needs at least one digit after it and nothing else: OPERATOR-12 counts,
// while Operator- and Operator-A do not.
TEST(DefaultPresetName, IsTheDisplayNameAloneOrWithADashAndDigits) {
  struct Case {
    std::string display;
    std::string preset;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Operator", "Operator", true},   {"Operator", "operator", true},    {"Operator", "OPERATOR-12", true},
      {"Operator", "Operator-A", false}, {"Operator", "Operator Bass", false}, {"Operator", "Operator-", false},
      {"Operator", "Oper", false},      {"Simpler", "Simpler-3", true},    {"Simpler", "Simpler Bass", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_default_preset_name(c.display, c.preset), c.want) << c.preset;
}

// Sets the element alone; names, preset and chains keep their empty defaults, which is how a
// device without details looks to the builder.
DeviceEntry entry(std::string element) {
  DeviceEntry d;
  d.element = std::move(element);
  return d;
}

TEST(BuildSoundNode, KindNameAndPresetByElement) {
  struct Case {
    DeviceEntry device;
    std::string want;  // name:kind[preset]
  };
  // Lets a case fill in a few fields inside the table, where a statement could not stand.
  auto with = [](std::string element, auto&& fill) {
    DeviceEntry d = entry(std::move(element));
    fill(d);
    return d;
  };
  // The order of choice differs by kind. A rack takes its user name, then a preset that is not a
  // default one, then its display name. A Max device takes its user name before its patch. A
  // plug-in uses its cleaned plug-in name and ignores the preset. A native device keeps its
  // display name, ignores the user name and is the one kind here that reports the preset
  // separately.
  const std::vector<Case> cases = {
      {with("PluginDevice", [](DeviceEntry& d) { d.plugin_name = "Serum_x64"; }), "Serum:plugin"},
      {with("PluginDevice", [](DeviceEntry& d) { d.preset = "Lead"; }), "Unnamed plugin:plugin"},
      {with("AuPluginDevice", [](DeviceEntry& d) { d.plugin_name = "Keys 7 (x64)"; }), "Keys 7:plugin"},
      {with("InstrumentGroupDevice", [](DeviceEntry& d) { d.user_name = "Keys"; d.preset = "Grand Piano"; }),
       "Keys:rack"},
      {with("InstrumentGroupDevice", [](DeviceEntry& d) { d.preset = "Grand Piano"; }), "Grand Piano:rack"},
      {with("InstrumentGroupDevice", [](DeviceEntry& d) { d.preset = "Instrument Rack-2"; }), "Instrument Rack:rack"},
      {entry("InstrumentGroupDevice"), "Instrument Rack:rack"},
      {entry("DrumGroupDevice"), "Drum Rack:rack"},
      {with("MxDeviceAudioEffect", [](DeviceEntry& d) { d.patch_name = "Convolution Reverb"; }),
       "Convolution Reverb:max"},
      {with("MxDeviceAudioEffect", [](DeviceEntry& d) { d.patch_name = "P"; d.user_name = "Mine"; }), "Mine:max"},
      {entry("MxDeviceMidiEffect"), "Max MIDI Effect:max"},
      {with("OriginalSimpler", [](DeviceEntry& d) { d.preset = "Simpler-3"; }), "Simpler:native"},
      {with("OriginalSimpler", [](DeviceEntry& d) { d.preset = "Simpler Bass"; d.user_name = "Ignored"; }),
       "Simpler:native[Simpler Bass]"},
  };
  for (const auto& c : cases) {
    const SoundNode n = build_sound_node(c.device, {});
    EXPECT_EQ(n.name + ":" + n.kind + (n.preset ? "[" + *n.preset + "]" : ""), c.want) << c.device.element;
    // The role stays empty at this stage, since it depends on where the device stands in its chain
    // and not on the device.
    EXPECT_EQ(n.role, "");
  }
}

// Chains are lists of indices into the device table. The flag goes in and out: it tells whether an
// instrument has already been met, and the call sets it when it finds one.
TEST(BuildChainNodes, RolesFollowTheFirstInstrument) {
  std::vector<DeviceEntry> table = {entry("MidiArpeggiator"), entry("Operator"), entry("Reverb"),
                                    entry("PluginDevice")};
  bool seen = false;
  // Before the first instrument a device is a MIDI device, after it an effect. The plug-in at the
  // end could be an instrument by its element, but Operator came first and took that role.
  EXPECT_EQ(shape(build_chain_nodes({0, 1, 2, 3}, table, seen)),
            "Arpeggiator:native:midi, Operator:native:instrument, Reverb:native:effect, Unnamed plugin:plugin:effect");
  EXPECT_TRUE(seen);
  // Starting with the flag set is how a chain without an instrument role is read: even Operator
  // becomes an effect.
  seen = true;
  EXPECT_EQ(shape(build_chain_nodes({0, 1, 2}, table, seen)),
            "Arpeggiator:native:effect, Operator:native:effect, Reverb:native:effect");

  // Instrument racks look for an instrument in every chain; other racks
  // hold effects only.
  table = {entry("InstrumentGroupDevice"), entry("MidiPitcher"), entry("Operator"), entry("MidiEffectGroupDevice"),
           entry("MidiChord"), entry("MxDeviceMidiEffect")};
  // Two chains of the instrument rack share entry 2, so the Operator is built once for each chain.
  table[0].branches = {{1, 2}, {2}};
  table[3].branches = {{4}};
  seen = false;
  // Each chain of the instrument rack starts its own search, so both Operators are instruments
  // although the first chain already has one. The chain of the MIDI rack starts with the flag set,
  // which makes Chord an effect while the rack itself, standing before the instrument, is a MIDI
  // device.
  EXPECT_EQ(shape(build_chain_nodes({3, 5, 0}, table, seen)),
            "MIDI Effect Rack:rack:midi{Chord:native:effect}, Max MIDI Effect:max:midi, "
            "Instrument Rack:rack:instrument{Pitch:native:midi, Operator:native:instrument | "
            "Operator:native:instrument}");
}

TEST(BuildChainNodes, DeepRacksNeedNoStackAndLoopsAreNotFollowed) {
  // Far deeper than any set can be read: building and writing do not recurse.
  constexpr size_t kDepth = 5'000;
  std::vector<DeviceEntry> table(kDepth, entry("AudioEffectGroupDevice"));
  // Makes each rack hold the next one as its only chain; the last entry has none and ends the
  // nesting.
  for (size_t i = 0; i + 1 < kDepth; ++i) table[i].branches = {{i + 1}};
  bool seen = true;
  const auto nodes = build_chain_nodes({0}, table, seen);
  size_t depth = 0;
  // Steps down through the first device of the first chain. The inner test stops at the last rack
  // before the loop's step would take the front of an empty list.
  for (const auto* level = &nodes; !level->empty(); level = &level->front().branches.front()) {
    ++depth;
    if (level->front().branches.empty()) break;
  }
  EXPECT_EQ(depth, kDepth);
  JsonWriter w;
  write_json(w, nodes);
  const std::string& text = w.text();
  size_t names = 0;
  // Each node writes its name key once, so counting the keys counts the nodes that reached the
  // text.
  for (size_t at = text.find("\"name\""); at != std::string::npos; at = text.find("\"name\"", at + 1)) ++names;
  EXPECT_EQ(names, kDepth);
  // No name in this table contains a bracket or brace, so equal counts mean that the writer closed
  // what it opened on every level.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), std::count(text.begin(), text.end(), ']'));
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));

  // A chain that names its own rack (only a hand-made table can) ends there.
  std::vector<DeviceEntry> loop = {entry("AudioEffectGroupDevice")};
  loop[0].branches = {{0}};
  seen = true;
  // The rack is built once and its chain is kept but left empty, hence the bare pair of braces.
  EXPECT_EQ(shape(build_chain_nodes({0}, loop, seen)), "Audio Effect Rack:rack:effect{}");
}

// At most one suffix goes: Foo_x64_x64 still ends in _x64 afterwards. A bare x64 has no separator
// before it and is taken as the name itself, while _64 is all suffix and leaves nothing. Spaces
// are trimmed on both sides, also those left before a removed bracket.
TEST(CleanPluginName, DropsOneArchitectureSuffix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Serum_x64 ", "Serum"},     {"Synth x64", "Synth"},       {"Keys 7 (x64)", "Keys 7"},
      {"Synth (x64) ", "Synth"},    {"Bass Station (64 bit)", "Bass Station"}, {"Pro-Q 3", "Pro-Q 3"},
      {"_64", ""},                  {"x64", "x64"},               {"Foo_64", "Foo"},
      {"Foo_x64_x64", "Foo_x64"},   {"(x64)", ""},           {"a(x64)", "a"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(clean_plugin_name(raw), want) << raw;
}

// The element name decides alone and its letter case counts. A plug-in is classed as an instrument
// whatever it really is. The Drum Rack has a class of its own because it ends the search for a
// track's drum instrument, as a later test shows.
TEST(InstrumentClass, SixteenInstrumentsAndTheDrumRack) {
  EXPECT_EQ(instrument_class("Operator"), InstrumentClass::Instrument);
  EXPECT_EQ(instrument_class("PluginDevice"), InstrumentClass::Instrument);
  EXPECT_EQ(instrument_class("InstrumentGroupDevice"), InstrumentClass::Instrument);
  EXPECT_EQ(instrument_class("Drift"), InstrumentClass::Instrument);
  EXPECT_EQ(instrument_class("DrumGroupDevice"), InstrumentClass::DrumRack);
  EXPECT_EQ(instrument_class("Reverb"), InstrumentClass::Other);
  EXPECT_EQ(instrument_class("MidiEffectGroupDevice"), InstrumentClass::Other);
  EXPECT_EQ(instrument_class("operator"), InstrumentClass::Other);
}

// Racks and Max devices get a fixed label, so a user's own name such as My Kit does not appear as
// the player; plug-ins and native devices use their name.
TEST(DrumInstrumentLabel, ByKind) {
  EXPECT_EQ(drum_instrument_label(SoundNode{"Patch", "max", "", {}, {}}, "MxDeviceInstrument"),
            "Max for Live instrument");
  EXPECT_EQ(drum_instrument_label(SoundNode{"Serum", "plugin", "", {}, {}}, "PluginDevice"), "Serum");
  EXPECT_EQ(drum_instrument_label(SoundNode{"Operator", "native", "", {}, {}}, "Operator"), "Operator");
  EXPECT_EQ(drum_instrument_label(SoundNode{"My Kit", "rack", "", {}, {}}, "InstrumentGroupDevice"),
            "Instrument Rack");
}

TEST(DrumWords, KicksSnaresAndExclusions) {
  struct Case {
    std::string text;
    bool kick;
    bool snare;
  };
  // Kick words must stand as whole words, so Kickdrum fails, while snare is also found inside
  // mysnare and snaredrum. Underscores, digits at the end and accented letters bound a word:
  // kick_2, BD909 and Kické match. Words such as loop, fill, top and full exclude a name, but only
  // as words, so Full1x does no harm. A name with words of both kinds, like `sd bd`, is neither.
  const std::vector<Case> cases = {
      {"Kick", true, false},         {"Kick 01", true, false},      {"kick_2", true, false},
      {"BD909", true, false},        {"808 Bass Drum", true, false}, {"Kickdrum", false, false},
      {"KickSnare", false, false},   {"kick loop", false, false},   {"Snare Fill", false, false},
      {"kick top 2", false, false},  {"Snare + Kick", false, false}, {"Full Kit Kick", false, false},
      {"Kick Full1x", true, false},  {"Snr3", false, true},         {"SD 1", false, true},
      {"mysnare", false, true},      {"snare top", false, false}, {"Snare 2", false, true},
      {"bd_01", true, false},        {"Kicks", true, false},        {"kik", true, false},
      {"Hats Kick", false, false},   {"Clap Snare", false, false},  {"Kick\u00e9", true, false},
      {"\u00e9kick", true, false},   {"snaredrum", false, true},    {"", false, false},
      {"KCK 2", true, false},        {"sd bd", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_drum_word(DrumKind::Kick, c.text), c.kick) << c.text;
    EXPECT_EQ(matches_drum_word(DrumKind::Snare, c.text), c.snare) << c.text;
  }
  // Exclusion depends on the kind asked for: bd_01 is ruled out as a snare because it is a kick
  // word, and stays allowed as a kick. An exclusion word may end in digits, as in Tops2, but not
  // run on in letters, as in Topsy.
  EXPECT_TRUE(is_excluded_drum_name(DrumKind::Snare, "bd_01"));
  EXPECT_FALSE(is_excluded_drum_name(DrumKind::Kick, "bd_01"));
  EXPECT_TRUE(is_excluded_drum_name(DrumKind::Kick, "Tops2"));
  EXPECT_FALSE(is_excluded_drum_name(DrumKind::Kick, "Topsy"));
}

TEST(SampleRules, IgnoredFoldersStemsAndStamps) {
  // Both kinds of slash work and letter case is ignored, but folder names must match whole, so
  // `Recorded Drums` is an ordinary folder. Under Processed, the Freeze and Bounce folders are
  // ignored and Crop is not.
  EXPECT_TRUE(is_ignored_sample_path("D:\\Song Project\\Samples\\Recorded\\Audio 1.wav"));
  EXPECT_TRUE(is_ignored_sample_path("/Music/Song Project/samples/PROCESSED/Freeze/Freeze 1.wav"));
  EXPECT_TRUE(is_ignored_sample_path("C:/P/Samples/Processed/Bounce/b.wav"));
  EXPECT_FALSE(is_ignored_sample_path("D:\\Samples\\Recorded Drums\\kick.wav"));
  EXPECT_FALSE(is_ignored_sample_path("C:/P/Samples/Processed/Crop/c.wav"));

  // Only the last extension is cut, and only within the file name: the dot in dir.v2 belongs to a
  // folder. A name that starts with its only dot is kept whole, and a path ending in a slash has
  // an empty stem.
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"C:\\Samples\\Kick 01.wav", "Kick 01"}, {"a.b.wav", "a.b"}, {".hidden", ".hidden"},
      {"/x/y/", ""},                           {"plain", "plain"}, {"dir.v2/name", "name"},
      {"mixed\\dir/file.aif", "file"},
  };
  for (const auto& [path, want] : stems) EXPECT_EQ(file_stem(path), want) << path;

  // The stamp is removed only at the end and only in its full form, a date and six digits of time.
  // Seven digits or a missing time leave the name alone, and in `Take [1] [2024-03-05 101112]` the
  // first bracket stays.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Kick 1 [2024-03-05 101112]", "Kick 1"},
      {"  Kick 1   [2024-03-05 101112] ", "Kick 1"},
      {"Kick [A]", "Kick [A]"},
      {"Kick [2024-03-05]", "Kick [2024-03-05]"},
      {"Kick [2024-03-05 1011123]", "Kick [2024-03-05 1011123]"},
      {"Take [1] [2024-03-05 101112]", "Take [1]"},
      {" Bass ", "Bass"},
  };
  for (const auto& [raw, want] : names) EXPECT_EQ(clean_sample_name(raw), want) << raw;
}

// A blank value leaves the field open for a later one, whereas Lead comes too late after Bass. The
// trimming also covers Unicode spaces: a no-break space and an em space before Pad and an
// ideographic space behind it.
TEST(SetOnceTrimmed, FirstNonBlankValueWins) {
  std::optional<std::string> field;
  set_once_trimmed(field, "   ");
  EXPECT_EQ(field, std::nullopt);
  set_once_trimmed(field, "Bass ");
  set_once_trimmed(field, "Lead");
  EXPECT_EQ(field, "Bass");
  std::optional<std::string> spaced;
  set_once_trimmed(spaced, "\u00a0\u2003Pad\u3000");
  EXPECT_EQ(spaced, "Pad");
}

// --- The walk --------------------------------------------------------------------------------

TEST(ReadSetSound, NoTracksLeavesOnlyThePresets) {
  // Devices and samples outside every track are not collected; the preset
  // scan still sees the text.
  const std::string xml = "<Ableton><LiveSet><Devices>" + tag("Operator", preset_ref("Loose.adv")) + "</Devices>" +
                          tag("MultiSamplePart", file_ref("C:/kick.wav")) + "<Tracks /></LiveSet></Ableton>";
  const SoundSummary s = sound(xml);
  // Inside a track, C:/kick.wav in a sample part would give both a sample and a kick, so the empty
  // lists show that collecting depends on being within a track.
  EXPECT_TRUE(s.tracks.empty() && s.plugins.empty() && s.kicks.empty() && s.snares.empty() && s.samples.empty());
  ASSERT_EQ(s.presets.size(), 1u);
  EXPECT_EQ(s.presets[0].preset_name, "Loose");
}

TEST(ReadSetSound, TrackKindsAndRoles) {
  // The same three devices go on several kinds of track, so differences in role come from the
  // track and not from the devices.
  const std::string chain = tag("MidiArpeggiator", "") + tag("Operator", "") + tag("Reverb", "");
  const SoundSummary s = sound(set_xml(
      midi("Lead", chain) + audio("Vox", chain) + sound_track("ReturnTrack", "A", chain) +
          sound_track("GroupTrack", "G", tag("Eq8", "")),
      sound_track("MasterTrack", "Master", tag("Limiter", "")) + sound_track("MainTrack", "Main", tag("Utility", ""))));
  ASSERT_EQ(s.tracks.size(), 6u);
  EXPECT_EQ(json_of(s.tracks[0]),
            R"({"track_name":"Lead","track_kind":"midi","devices":[)"
            R"({"name":"Arpeggiator","kind":"native","role":"midi","preset":null,"branches":[]},)"
            R"({"name":"Operator","kind":"native","role":"instrument","preset":null,"branches":[]},)"
            R"({"name":"Reverb","kind":"native","role":"effect","preset":null,"branches":[]}]})");
  // On an audio track nothing is an instrument or a MIDI device, so all three become effects.
  EXPECT_EQ(shape(s.tracks[1].devices), "Arpeggiator:native:effect, Operator:native:effect, Reverb:native:effect");
  std::vector<std::string> kinds;
  for (const auto& t : s.tracks) kinds.push_back(t.track_kind + " " + t.track_name.value_or("-"));
  // Tracks come in the order of the text, with those behind Tracks last. MasterTrack and MainTrack
  // are both reported as main.
  EXPECT_EQ(kinds, (std::vector<std::string>{"midi Lead", "audio Vox", "return A", "group G", "main Master",
                                             "main Main"}));
}

TEST(ReadSetSound, TrackNamesComeFromTheirOwnNameElement) {
  // The first non-blank EffectiveName right under the track's Name counts;
  // a deeper one (a clip's, a device's) does not.
  const std::string xml = set_xml(tag(
      "MidiTrack", "<Name>" + value("EffectiveName", " ") + value("EffectiveName", "First") +
                       value("EffectiveName", "Second") + "</Name><DeviceChain><DeviceChain><Devices>" +
                       tag("Operator", "<Name>" + value("EffectiveName", "Not the track") + "</Name>") +
                       "</Devices></DeviceChain></DeviceChain>"));
  const SoundSummary s = sound(xml);
  ASSERT_EQ(s.tracks.size(), 1u);
  // The blank value is passed over, First is taken and Second comes too late; the name in the
  // Operator lies deeper and is not considered.
  EXPECT_EQ(s.tracks[0].track_name, "First");
  // Live 8 writes only UserName; blank or missing, the track has the name
  // Live shows for an unnamed track of its kind, by its place.
  const std::string devices = "<DeviceChain><DeviceChain><Devices>" +
                              tag("Operator", value("UserName", "Not the track")) +
                              "</Devices></DeviceChain></DeviceChain>";
  const std::string unnamed = set_xml(
      tag("MidiTrack", devices) + tag("AudioTrack", "<Name>" + value("UserName", " Bass ") + "</Name>" + devices) +
      tag("GroupTrack", "<Name>" + value("UserName", "") + "</Name>" + devices) + tag("ReturnTrack", devices) +
      tag("ReturnTrack", "<Name>" + value("UserName", "") + value("EffectiveName", "B-Echo") + "</Name>" + devices));
  std::vector<std::string> names;
  for (const auto& t : sound(unnamed).tracks) names.push_back(t.track_name.value_or("-"));
  // The group is third in the list and becomes 3-Group, although it is the first group: the number
  // counts tracks of all these kinds together. Returns are lettered on their own, so the first is
  // A-Return. The last one has a blank UserName followed by an EffectiveName, which then gives the
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"1-MIDI", "Bass", "3-Group", "A-Return", "B-Echo"}));
}

TEST(ReadSetSound, RacksNestChainByChain) {
  const std::string inner = rack("AudioEffectGroupDevice", {tag("Reverb", "") + tag("Delay", "")});
  const std::string keys = rack("InstrumentGroupDevice", {tag("MidiPitcher", "") + tag("Operator", ""),
                                                          tag("Collision", "") + inner},
                                value("UserName", "Keys"));
  const SoundSummary s = sound(set_xml(midi("Keys", keys + tag("Compressor2", ""))));
  ASSERT_EQ(s.tracks.size(), 1u);
  // The second chain looks for its instrument afresh and finds Collision; the rack after it is an
  // effect, and so is everything inside. The Compressor on the track follows the Keys rack, which
  // counts as the track's instrument.
  EXPECT_EQ(shape(s.tracks[0].devices),
            "Keys:rack:instrument{Pitch:native:midi, Operator:native:instrument | Collision:native:instrument, "
            "Audio Effect Rack:rack:effect{Reverb:native:effect, Delay:native:effect}}, Compressor:native:effect");
}

TEST(ReadSetSound, RackNamesAndDevicePresets) {
  const SoundSummary s = sound(set_xml(midi(
      "T", rack("InstrumentGroupDevice", {tag("Operator", preset_ref("Presets/Bell Keys.adv")) +
                                          tag("Operator", preset_ref("Presets/Operator-4.adv"))},
                preset_ref("Racks/Grand Piano.adg")) +
               rack("AudioEffectGroupDevice", {}, value("UserName", "  ") + preset_ref("Audio Effect Rack.adg")) +
               tag("MxDeviceAudioEffect", "<PatchSlot><Value><MxPatchRef><FileRef>" +
                                              value("Path", "C:/M4L/Convolution Reverb.amxd") +
                                              "</FileRef></MxPatchRef></Value></PatchSlot>") +
               tag("MxDeviceAudioEffect", "<PatchSlot><Value><MxPatchRef><FileRef>" +
                                              value("Path", "C:/M4L/readme.txt") +
                                              "</FileRef></MxPatchRef></Value></PatchSlot>"))));
  ASSERT_EQ(s.tracks.size(), 1u);
  // The second Operator shares a chain with the first and is therefore an effect; its preset
  // Operator-4 is a default name and is dropped. The other rack has a blank user name and a
  // default preset, which leaves its display name. A patch gives its name only if the file is an
  // .amxd, so readme.txt leads to the general Max name.
  EXPECT_EQ(shape(s.tracks[0].devices),
            "Grand Piano:rack:instrument{Operator:native:instrument[Bell Keys], Operator:native:effect}, "
            "Audio Effect Rack:rack:effect, Convolution Reverb:max:effect, Max Audio Effect:max:effect");
}

// Live 8 to 10 write the patch's reference in the older form: its folders,
// then the file's Name, then where it was last seen (as a Live 10 set does).
std::string old_form_patch_slot(std::string_view file_name) {
  // There is no Path here, so the patch can be recognised only by the Name value. The PathHint
  // repeats the RelativePathElement tag with unrelated folders, so the reader meets that tag in
  // two places with different meaning.
  return "<PatchSlot><Value><MxPatchRef Id=\"0\"><FileRef>" + value("HasRelativePath", "true") +
         value("RelativePathType", "3") +
         "<RelativePath><RelativePathElement Id=\"1\" Dir=\"Presets\" />"
         "<RelativePathElement Id=\"2\" Dir=\"Audio Effects\" /></RelativePath>" +
         value("Name", file_name) + value("Type", "2") +
         "<SearchHint><PathHint><RelativePathElement Id=\"3\" Dir=\"Users\" />"
         "<RelativePathElement Id=\"4\" Dir=\"Admin\" /></PathHint>" +
         value("FileSize", "0") + "</SearchHint>" + value("LivePackName", "") + "</FileRef>" +
         value("LastModDate", "1725498200") + "</MxPatchRef></Value></PatchSlot>";
}

TEST(ReadSetSound, MaxDevicesOfOlderSetsAreNamedForTheirPatch) {
  struct Case {
    std::string element;
    std::string file_name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"MxDeviceAudioEffect", "Convolution Reverb.amxd", "Convolution Reverb:max:effect"},
      {"MxDeviceMidiEffect", "Arp Plus.AMXD", "Arp Plus:max:effect"},
      {"MxDeviceInstrument", "Drone Synth.amxd", "Drone Synth:max:effect"},
      {"MxDeviceAudioEffect", "readme.txt", "Max Audio Effect:max:effect"},
  };
  for (const Case& c : cases) {
    // An audio track is used so that the role is effect in each case, even for the Max instrument;
    // what varies is the name. The extension is accepted in capitals too.
    const SoundSummary s = sound(set_xml(audio("T", tag(c.element, old_form_patch_slot(c.file_name)))));
    ASSERT_EQ(s.tracks.size(), 1u) << c.element;
    EXPECT_EQ(shape(s.tracks[0].devices), c.want) << c.file_name;
  }
}

TEST(ReadSetSound, PluginsWithTheirFormats) {
  const SoundSummary s = sound(set_xml(
      midi("Synths", vst2(" Serum_x64 ") + plugin("PluginDevice", "Vst3PluginInfo", "Pro-Q 3") +
                         plugin("AuPluginDevice", "AuPluginInfo", "Alchemy") + tag("PluginDevice", "")) +
      midi("Drums", drum_rack({{"Kick", vst2("Kick 2")}}))));
  // The PluginDevice without any info has no name to report and is missing from this list, yet it
  // still appears in the device tree below. The plug-in in the pad carries the name of the track
  // that holds the Drum Rack, not the name of the pad.
  EXPECT_EQ(json_list(s.plugins),
            R"([{"name":"Serum","format":"VST2","track_name":"Synths"},)"
            R"({"name":"Pro-Q 3","format":"VST3","track_name":"Synths"},)"
            R"({"name":"Alchemy","format":"AU","track_name":"Synths"},)"
            R"({"name":"Kick 2","format":"VST2","track_name":"Drums"}])");
  // The Drum Rack is one node: its pads are no chains, yet the plug-in in a
  // pad is listed above.
  EXPECT_EQ(shape(s.tracks[1].devices), "Drum Rack:rack:instrument");
  // Serum takes the instrument role by coming first, so the later plug-ins are effects whatever
  // they do.
  EXPECT_EQ(shape(s.tracks[0].devices),
            "Serum:plugin:instrument, Pro-Q 3:plugin:effect, Alchemy:plugin:effect, Unnamed plugin:plugin:effect");
}

TEST(ReadSetSound, SampleReferencesAndTheirPaths) {
  struct Case {
    std::string ref;  // a FileRef inside a Sampler's sample part
    std::optional<std::string> want_path;
  };
  // Wraps the contents of a FileRef in a complete Sampler, so a case can leave out or reorder the
  // path elements freely, which the shared file_ref builder does not allow.
  auto part = [](std::string inner) {
    return tag("MultiSampler", "<Player><MultiSampleMap><SampleParts>" +
                                   tag("MultiSamplePart", "<SampleRef><FileRef>" + inner + "</FileRef></SampleRef>") +
                                   "</SampleParts></MultiSampleMap></Player>");
  };
  // Path wins over RelativePath in either order, and a blank Path falls back to the relative one.
  // The extension is compared without regard to case and must include its dot, so .wav passes and
  // wav does not; x.wav.asd fails because its last extension counts. In the older form the folders
  // are joined with slashes and the Name is added: Samples, Imported and Kick 01.wav give one
  // path.
  const std::vector<Case> cases = {
      {value("Path", "C:/s/a.wav"), "C:/s/a.wav"},
      {value("Path", "  ") + value("RelativePath", "Samples/b.wav"), "Samples/b.wav"},
      {value("RelativePath", "Samples/c.wav") + value("Path", "C:/s/c.wav"), "C:/s/c.wav"},
      {value("Path", "C:/s/UP.WAV"), "C:/s/UP.WAV"},
      {value("Path", "C:/s/x.Aiff"), "C:/s/x.Aiff"},
      {value("Path", "C:/s/x.aif"), "C:/s/x.aif"},
      {value("Path", "C:/s/x.flac"), "C:/s/x.flac"},
      {value("Path", "C:/s/x.mp3"), "C:/s/x.mp3"},
      {value("Path", "C:/s/x.ogg"), "C:/s/x.ogg"},
      {value("Path", "C:/s/x.aac"), std::nullopt},
      {value("Path", "C:/s/x.m4a"), std::nullopt},
      {value("Path", "C:/s/x.wav.asd"), std::nullopt},
      {value("Path", ".wav"), ".wav"},
      {value("Path", "wav"), std::nullopt},
      // Live 10 and older: the folders one by one, then the file's name.
      {value("Name", "named.wav"), "named.wav"},
      {"<RelativePath><RelativePathElement Dir=\"Samples\" /><RelativePathElement Dir=\"Imported\" /></RelativePath>" +
           value("Name", "Kick 01.wav"),
       "Samples/Imported/Kick 01.wav"},
      {"<RelativePath><RelativePathElement Dir=\"Clips\" /></RelativePath>" + value("Name", "Intro.mp4"),
       "Clips/Intro.mp4"},
      {value("Path", "C:/s/x.mp4"), "C:/s/x.mp4"},
      {"<RelativePath><RelativePathElement Dir=\"Samples\" /></RelativePath>" + value("Name", "x.asd"), std::nullopt},
      {"<Path Value=\"C:/s/&amp;.wav\" />", "C:/s/&.wav"},
  };
  for (const auto& c : cases) {
    const SoundSummary s = sound(set_xml(midi("T", part(c.ref))));
    // Cases without an expected path stop here, since there is no first sample to look at.
    if (!c.want_path) {
      EXPECT_TRUE(s.samples.empty()) << c.ref;
      continue;
    }
    ASSERT_EQ(s.samples.size(), 1u) << c.ref;
    EXPECT_EQ(s.samples[0].sample_path, *c.want_path);
    EXPECT_EQ(s.samples[0].played_by, "Sampler");
  }
  // A reference outside any sample part or clip is not a sample.
  EXPECT_TRUE(sound(set_xml(midi("T", tag("MultiSampler", file_ref("C:/s/a.wav"))))).samples.empty());
}

TEST(ReadSetSound, SamplesCountUsesAndSkipLiveFolders) {
  const SoundSummary s = sound(set_xml(
      midi("Drums", simpler("C:/P/Samples/Imported/Hit.wav")) +
      audio("Rec", "", clip("C:/P/Samples/Imported/hit.wav") + clip("C:/P/Samples/Recorded/Hit.wav")) +
      audio("Take", "",
            clip("C:/P/Samples/Recorded/Audio 1 [2024-01-01 101010].wav") + clip("C:/Other/audio 1.wav"))));
  // Hit.wav and hit.wav differ only in letter case and make one entry with two uses, with the path
  // and player of the first. The copies under Recorded are not counted, which is why Hit has two
  // uses and not three, and why the entry for audio 1 starts with the file from the other folder.
  EXPECT_EQ(json_list(s.samples),
            R"([{"name":"Hit","sample_path":"C:/P/Samples/Imported/Hit.wav","track_name":"Drums","uses":2,)"
            R"("played_by":"Simpler"},)"
            R"({"name":"audio 1","sample_path":"C:/Other/audio 1.wav","track_name":"Take","uses":1,)"
            R"("played_by":"Audio clip"}])");
  // The tracks with clips only hold no devices, so they are left out.
  ASSERT_EQ(s.tracks.size(), 1u);
}

TEST(ReadSetSound, RecordingStampsAreCutFromSampleNames) {
  const SoundSummary s = sound(set_xml(audio(
      "Take", "", clip("C:/P/Samples/Imported/Audio 1 [2024-01-01 101010].wav") + clip("C:/P/Samples/audio 1.wav"))));
  // The two files have different paths, but after the stamp is cut and case is ignored their names
  // agree, so they are merged under the first spelling. The key is the cleaned name and not the
  // path.
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].name, "Audio 1");
  EXPECT_EQ(s.samples[0].uses, 2u);
}

// Without a sample the track's own name can still point to a kick. Such an entry has the source
// `track`, no path, and the instrument's name as the name of the sound.
TEST(ReadSetSound, KickOnATrackWithOnlyASynth) {
  SoundSummary s = sound(set_xml(midi("Kick 1", tag("Operator", ""))));
  EXPECT_EQ(json_list(s.kicks),
            R"([{"name":"Operator","source":"track","track_name":"Kick 1","sample_path":null,)"
            R"("played_by":"Operator"}])");
  // A preset on that track names the sound.
  s = sound(set_xml(midi("Kick 1", tag("Operator", preset_ref("Presets/Punchy.adv")))));
  EXPECT_EQ(json_list(s.kicks),
            R"([{"name":"Punchy","source":"track","track_name":"Kick 1","sample_path":null,"played_by":"Operator"}])");
  // Effects before the instrument are passed over; racks are labelled by kind.
  s = sound(set_xml(midi("BD", tag("MidiChord", "") + rack("InstrumentGroupDevice", {}, value("UserName", "Boom"))) +
                    midi("Snare", tag("MxDeviceInstrument", value("UserName", "Patch")))));
  // The entry takes its name from the user, Boom, but its player is the general rack label. Chord
  // comes first and does not end the search.
  EXPECT_EQ(json_list(s.kicks),
            R"([{"name":"Boom","source":"track","track_name":"BD","sample_path":null,"played_by":"Instrument Rack"}])");
  EXPECT_EQ(json_list(s.snares),
            R"([{"name":"Patch","source":"track","track_name":"Snare","sample_path":null,)"
            R"("played_by":"Max for Live instrument"}])");
  // A Drum Rack first ends the search for that track.
  s = sound(set_xml(midi("Kick", drum_rack({}) + tag("Operator", ""))));
  EXPECT_TRUE(s.kicks.empty());
}

TEST(ReadSetSound, DrumRackPadsAndTheirSamples) {
  // The pads cover the combinations: a sample whose pad and file both say snare, pads with a synth
  // and a drum name, and a neutral pad whose file is named like a kick.
  const SoundSummary s = sound(set_xml(midi(
      "Kit", drum_rack({{"Snare", simpler("C:/Drums/snare_01.wav")},
                        {"Kick", tag("Operator", "")},
                        {"Snare Roll", tag("Operator", "")},
                        {"Perc", simpler("C:/Drums/kick_hard.wav")}}))));
  // Entries from samples come before entries from pads. The pad Snare gives one entry through its
  // sample and none of its own, while Snare Roll plays a synth and so is listed as a pad without a
  // path.
  EXPECT_EQ(json_list(s.snares),
            R"([{"name":"snare_01","source":"sample","track_name":"Kit","sample_path":"C:/Drums/snare_01.wav",)"
            R"("played_by":"Drum Rack pad"},)"
            R"({"name":"Snare Roll","source":"pad","track_name":"Kit","sample_path":null,)"
            R"("played_by":"Drum Rack pad"}])");
  // The file name is enough for kick_hard, although its pad is called Perc. It precedes the pad
  // Kick, even though that pad comes earlier in the rack.
  EXPECT_EQ(json_list(s.kicks),
            R"([{"name":"kick_hard","source":"sample","track_name":"Kit","sample_path":"C:/Drums/kick_hard.wav",)"
            R"("played_by":"Drum Rack pad"},)"
            R"({"name":"Kick","source":"pad","track_name":"Kit","sample_path":null,"played_by":"Drum Rack pad"}])");
  EXPECT_EQ(s.samples.size(), 2u);
}

TEST(ReadSetSound, DrumContextFromTracksAndIgnoredFolders) {
  // Files in Live's own folders are left out of the sample list but are still looked at for drums,
  // so `my kick` can appear here from the Recorded folder.
  const SoundSummary s = sound(set_xml(
      audio("Kick", "", clip("C:/P/Samples/Imported/hit_01.wav") + clip("C:/P/Samples/Recorded/take 3.wav") +
                            clip("C:/P/Samples/Recorded/my kick.wav") + clip("C:/P/Samples/Imported/kick loop.wav")) +
      audio("Snare", "", clip("C:/s/bd_01.wav"))));
  // hit_01 counts by its track's name, the recording only by its own name,
  // a loop never; bd_01 is a kick by name, not a snare by its track.
  EXPECT_EQ(json_list(s.kicks),
            R"([{"name":"hit_01","source":"sample","track_name":"Kick",)"
            R"("sample_path":"C:/P/Samples/Imported/hit_01.wav",)"
            R"("played_by":"Audio clip"},)"
            R"({"name":"my kick","source":"sample","track_name":"Kick",)"
            R"("sample_path":"C:/P/Samples/Recorded/my kick.wav",)"
            R"("played_by":"Audio clip"},)"
            R"({"name":"bd_01","source":"sample","track_name":"Snare","sample_path":"C:/s/bd_01.wav",)"
            R"("played_by":"Audio clip"}])");
  EXPECT_TRUE(s.snares.empty());
}

// Names are compared without letter case, and the folder plays no part. Three sounds called kick,
// two samples and one pad, collapse into the first sample.
TEST(ReadSetSound, FirstSoundOfANameWins) {
  const SoundSummary s = sound(set_xml(midi("Kick", simpler("C:/a/Kick.wav") + simpler("C:/b/KICK.wav")) +
                                       midi("Drums", drum_rack({{"kick", tag("Operator", "")}}))));
  ASSERT_EQ(s.kicks.size(), 1u);
  EXPECT_EQ(s.kicks[0].sample_path, "C:/a/Kick.wav");
}

TEST(ReadSetSound, NamesAfterTheReferenceStillApply) {
  // A pad's name written after its devices still names it.
  const std::string pad = tag("DrumBranch", "<DeviceChain><MidiToAudioDeviceChain><Devices>" +
                                                simpler("C:/d/hit.wav") + "</Devices></MidiToAudioDeviceChain>"
                                                "</DeviceChain>" + name_of("Snare"));
  const SoundSummary s = sound(set_xml(midi("Kit", tag("DrumGroupDevice", "<Branches>" + pad + "</Branches>"))));
  // The file name `hit` says nothing and the track is called Kit, so the snare can only come from
  // the pad's name. The sample must therefore be judged after the whole pad has been read.
  ASSERT_EQ(s.snares.size(), 1u);
  EXPECT_EQ(s.snares[0].name, "hit");
}

TEST(ReadSetSound, MalformedXmlAnswersWhereTheReaderStopped) {
  const auto r = read_set_sound("<Ableton><LiveSet></Tracks></LiveSet></Ableton>");
  ASSERT_FALSE(r);
  // Counted from 0: the two opening tags take nine bytes each, then come the bracket and the
  // slash, so the wrong closing name starts at byte 20. The exact text is pinned here, while for
  // the DOCTYPE only the form of the message matters.
  EXPECT_EQ(r.error(), "at byte 20: mismatched tag");
  const auto doctype = read_set_sound("<!DOCTYPE x [<!ENTITY a \"b\">]><Ableton/>");
  ASSERT_FALSE(doctype);
  EXPECT_TRUE(doctype.error().starts_with("at byte ")) << doctype.error();
}

// Racks nested `levels` deep on one MIDI track.
std::string nested_racks(size_t levels) {
  // Builds from the innermost Operator outwards. One rack adds six nested elements: the device,
  // Branches, InstrumentBranch, DeviceChain, MidiToAudioDeviceChain and Devices.
  std::string devices = tag("Operator", "");
  for (size_t i = 0; i < levels; ++i) devices = rack("InstrumentGroupDevice", {devices});
  return set_xml(midi("Deep", devices));
}

// Around the racks lie seven elements from Ableton to Devices, and the Operator adds one. With 150
// racks that makes 900 + 8 = 908 levels, within the cap of 1024; with 170 it is 1020 + 8 = 1028,
// just over it. A change to the rack builder's nesting shifts these numbers.
TEST(ReadSetSound, DeepRacksAreReadUpToTheReadersNestingCap) {
  const auto deep = read_set_sound(nested_racks(150));
  ASSERT_TRUE(deep) << deep.error();
  size_t depth = 0;
  // Follows the first device of the first chain and stops at the Operator, which has no chains, so
  // the count covers racks only.
  for (const auto* level = &deep->tracks.at(0).devices; !level->empty() && !level->front().branches.empty();
       level = &level->front().branches.front())
    ++depth;
  EXPECT_EQ(depth, 150u);
  EXPECT_FALSE(sound_summary_json(*deep).empty());

  const auto too_deep = read_set_sound(nested_racks(170));
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().starts_with("at byte ")) << too_deep.error();
  EXPECT_TRUE(too_deep.error().ends_with(": elements nested deeper than 1024")) << too_deep.error();
}

// --- Real sets ---------------------------------------------------------------------------

struct RealSet {
  std::string file;
  std::string expected;  // the expected summary under sets/expected
};

TEST(ReadSetSound, RealSetsGiveTheirExpectedSummaries) {
  const std::vector<RealSet> sets = {
      {"live9-small.als", "live9-small.sound.json"},
      {"live9-group-rack.als", "live9-group-rack.sound.json"},
      {"live9-drum-rack.als", "live9-drum-rack.sound.json"},
      {"live9-master-template.als", "live9-master-template.sound.json"},
      {"DHT_FREEZE Project/DHT_FREEZE.als", "DHT_FREEZE.sound.json"},
      {"ableton_test_project Project/ableton_test_project.als", "ableton_test_project.sound.json"},
  };
  for (const auto& set : sets) {
    auto text = read_gzip_file(test::test_data("sets/" + set.file), 1u << 30);
    ASSERT_TRUE(text) << set.file;
    auto s = read_set_sound(*text);
    ASSERT_TRUE(s) << set.file << ": " << s.error();
    // Stored summaries may end in line breaks, which the writer does not add, so these are cut
    // before comparing. The rest must match byte for byte, including the order of keys and
    // entries.
    std::string want = test::read_bytes(test::test_data("sets/expected/" + set.expected));
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(sound_summary_json(*s), want) << set.file;
  }
}

// Spot checks on a larger set, with the totals pinned so that a rule that starts to skip or double
// entries shows up even where the single records still look right.
TEST(ReadSetSound, RealTemplateWithRacksAndDrumRacks) {
  auto text = read_gzip_file(test::test_data("sets/live9-master-template.als"), 1u << 30);
  ASSERT_TRUE(text);
  const auto s = read_set_sound(*text);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tracks.size(), 28u);
  EXPECT_EQ(s->plugins.size(), 56u);
  EXPECT_EQ(json_of(s->plugins[1]), R"({"name":"CamelCrusher","format":"AU","track_name":"*** KICK GROUP ***"})");
  // Live 9 writes each sample's folders and name apart: the pads' samples
  // are read with their paths.
  ASSERT_FALSE(s->kicks.empty());
  EXPECT_EQ(json_of(s->kicks.front()),
            R"({"name":"SPATS - Kick 1","source":"sample","track_name":"4-SQUAD - KICK [RACK]",)"
            R"("sample_path":"SAMPLES & PRESETS/ALL MY DRUMS/KITS/Squadpack Audio - Trendsetter/01 - Drums & Perc/)"
            R"(Kicks/SPATS - Kick 1.wav","played_by":"Drum Rack pad"})");
  // A track named for snares plays its snares from a Sampler.
  ASSERT_GT(s->snares.size(), 27u);
  EXPECT_EQ(json_of(s->snares[27]),
            R"({"name":"WDH_SNARE01","source":"sample","track_name":"13-B OCTO - WICKED SNARES",)"
            R"("sample_path":"SAMPLES & PRESETS/ALL MY DRUMS/KITS/Black Octopus Sound - Wicked Drum Hits/Snares/)"
            R"(Snare Drums/WDH_SNARE01.wav","played_by":"Sampler"})");
  // Each entry is a distinct sample name after merging, so this total also moves when the cleaning
  // of names changes.
  EXPECT_EQ(s->samples.size(), 482u);
}

TEST(ReadSetSound, RealLive11SetWithSamplesAndPresets) {
  const auto s = read_set_sound(test::fixture_text("song_with_samples_live11.xml"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(shape(s->tracks[0].devices), "Simpler:native:instrument[Kick Punch], Compressor:native:effect");
  // Two uses of Kick 01 become one entry under the Simpler that came first. The track name is
  // compared with a plain ampersand, so entities in names must be decoded as well as those in
  // paths.
  EXPECT_EQ(json_list(s->samples),
            R"([{"name":"Kick 01","sample_path":"C:/Users/producer/Music/Song Project/Samples/Imported/Kick 01.wav",)"
            R"("track_name":"1-Kick","uses":2,"played_by":"Simpler"},)"
            R"({"name":"Snare","sample_path":"C:/Users/producer/Music/Song Project/Samples/Imported/Snare.flac",)"
            R"("track_name":"2-Vox & Bass","uses":1,"played_by":"Audio clip"},)"
            R"({"name":"Break","sample_path":"C:/ProgramData/Ableton/Live 11 Suite/Resources/Core Library/Samples/)"
            R"(Loops/Break.wav","track_name":"2-Vox & Bass","uses":1,"played_by":"Audio clip"}])");
  EXPECT_EQ(s->kicks.size(), 1u);
  EXPECT_EQ(s->snares.size(), 1u);
  EXPECT_EQ(s->presets.size(), 1u);
}

}  // namespace
}  // namespace tarrow
