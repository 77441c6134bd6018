/*
 * Checks how user presets are found in the text of a Live set, from decoding helpers up to whole
 * sets. The builders at the top put together tracks, VST3 plug-ins and Live devices as XML, so
 * each test can place a preset exactly where it wants one. scan_set_presets decodes the
 * hexadecimal state of a plug-in and looks for a Serum, Vital or Massive preset in it, while for a
 * Live device it takes the file name of the last preset reference. SetPresetScanner does the same
 * work on text that arrives in pieces, and its last tests hold it to the result of the whole-text
 * scan.
 */
#include "sets/als_presets.h"

#include "set_fixtures.h"
#include "sets/set_stream.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using namespace std::string_literals;

// --- Small builders of set text -------------------------------------------------

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Live breaks stored state into lines of 80 digits.
    if (i > 0 && i % 40 == 0) out += "\n\t\t\t\t";
    // The byte must be unsigned before it is shifted: a negative char would give a negative index
    // into the digits. The high half comes first, so 'A' (0x41) becomes "41".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Wraps the body in a track of the given element. The name goes in as it stands, so a caller who
// wants an ampersand passes "&amp;" already encoded.
std::string track(std::string_view tag, std::string_view name, std::string_view body) {
  return "<" + std::string(tag) + " Id=\"1\">\n<Name>\n<EffectiveName Value=\"" + std::string(name) +
         "\" />\n</Name>\n<DeviceChain><Devices>\n" + std::string(body) + "</Devices></DeviceChain>\n</" +
         std::string(tag) + ">\n";
}

std::string midi_track(std::string_view name, std::string_view body) { return track("MidiTrack", name, body); }

// A VST3 plug-in whose state elements hold the given bytes (nullopt: no element).
std::string vst3(std::string_view name, std::optional<std::string> controller, std::optional<std::string> processor) {
  // An empty Name element of the preset stands before the plug-in's own name, so a reader must
  // pass over empty values. The processor state is written ahead of the controller state, although
  // the scan tries the controller first: position in the text doesn't decide which one wins.
  std::string out = "<PluginDevice Id=\"2\"><PluginDesc><Vst3PluginInfo Id=\"0\"><Preset><Vst3Preset Id=\"3\">\n";
  if (processor) out += "<ProcessorState>\n\t\t\t\t" + hex_of(*processor) + "\n</ProcessorState>\n";
  if (controller) out += "<ControllerState>\n" + hex_of(*controller) + "\n</ControllerState>\n";
  out += "<Name Value=\"\" />\n</Vst3Preset></Preset>\n<Name Value=\"" + std::string(name) +
         "\" />\n</Vst3PluginInfo></PluginDesc></PluginDevice>\n";
  return out;
}

// A Live device with a user preset at `path` (RelativePath and Path given).
std::string device(std::string_view element, std::string_view path, std::string_view inner = "") {
  // Path names a different file than RelativePath, so a scan that preferred Path would report
  // "ignored". The inner text goes after the preset reference but still inside the element, which
  // is how racks are nested.
  return "<" + std::string(element) + " Id=\"4\">\n<LastPresetRef>\n<Value>\n<FilePresetRef Id=\"0\">\n<FileRef>\n" +
         "<RelativePath Value=\"" + std::string(path) + "\" />\n<Path Value=\"C:/Presets/ignored.adv\" />\n" +
         "</FileRef>\n</FilePresetRef>\n</Value>\n</LastPresetRef>\n" + std::string(inner) + "</" +
         std::string(element) + ">\n";
}

std::string set_text(std::string_view tracks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n<LiveSet>\n<Tracks>\n" + std::string(tracks) +
         "</Tracks>\n</LiveSet>\n</Ableton>\n";
}

std::string serum_file(const std::string& name) { return test::read_bytes(test::test_data("sets/presets/" + name)); }

// Writes out the fields that go into JSON, absent ones included, so it also serves to explain a
// failed comparison.
std::string presets_json(const std::vector<AlsPreset>& presets) {
  JsonWriter w;
  w.begin_array();
  for (const auto& p : presets) write_json(w, p);
  w.end_array();
  return w.take();
}

// "plugin_name/preset_name@track_name" for each preset, in order.
std::vector<std::string> brief(const std::vector<AlsPreset>& presets) {
  // A preset that comes before any track has no track name and shows as "-".
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.plugin_name + "/" + p.preset_name + "@" + p.track_name.value_or("-"));
  return out;
}

// Builds a string as a 4-byte count and UTF-16 units, both low byte first: u"NI" becomes 02 00 00
// 00 4E 00 49 00. The count is in units, not characters, so a character outside the basic plane
// counts as two.
std::string massive_string(std::u16string_view text) {
  std::string out;
  const auto count = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(count >> (8 * i) & 0xFF);
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// --- The helpers -------------------------------------------------------------------

TEST(FindValueAttribute, FindsTheFirstNonEmptyValueInsideTheWindow) {
  struct Case {
    std::string text;
    size_t start;
    size_t window;
    std::optional<std::string> want;
  };
  // The opening `<Name Value="` takes 13 bytes and Bass four more, which puts the closing quote at
  // index 17. A window of 17 bytes therefore misses it and one of 18 just reaches it. A start past
  // the "<" doesn't find the element, and a start beyond the end of the text gives no value
  // instead of an error.
  const std::vector<Case> cases = {
      {R"(<Name Value="Bass" />)", 0, 100, "Bass"},
      {R"(<Name Value="" /><Name Value="Lead" />)", 0, 100, "Lead"},
      {R"(<Name Value="" />)", 0, 100, std::nullopt},
      {R"(<Name Value="Kick &amp; Snare" />)", 0, 100, "Kick & Snare"},
      // One decoding step, never two.
      {R"(<Name Value="A &amp;lt; B" />)", 0, 100, "A &lt; B"},
      {R"(<Name Value="&lt;&gt;&quot;&apos;&unknown; &" />)", 0, 100, "<>\"'&unknown; &"},
      // The value must close inside the window.
      {R"(<Name Value="Bass" />)", 0, 17, std::nullopt},
      {R"(<Name Value="Bass" />)", 0, 18, "Bass"},
      {R"(xx<Name Value="Bass" />)", 3, 100, std::nullopt},
      {R"(<Name Value="Bass" />)", 30, 100, std::nullopt},
      {R"(<NameX Value="No" /><Name Value="Yes" />)", 0, 100, "Yes"},
      {R"(<Name Value="unclosed)", 0, 100, std::nullopt},
      {R"(<Name  Value="two spaces" />)", 0, 100, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_value_attribute(c.text, c.start, "Name", c.window), c.want) << c.text << " @" << c.start;
}

TEST(FindJsonString, ReadsTheFirstOccurrenceOfTheKey) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"preset_name":"Lush Pad"})", "Lush Pad"},
      {"{\"preset_name\" \t\n: \u3000 \"Spaced\"}", "Spaced"},
      {R"({"preset_name":"a\nb\tc\rd"})", "a\nb\tc\rd"},
      {R"({"preset_name":"say \"hi\" \\ \/ \u0041"})", "say \"hi\" \\ / u0041"},
      {R"({"preset_name":""})", ""},
      {R"({"preset_name":5,"preset_name":"Second"})", std::nullopt},
      {R"({"preset_name" "missing colon"})", std::nullopt},
      {R"({"preset_name":"unterminated)", std::nullopt},
      {R"({"preset_name":"ends after \)", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_json_string(c.text, "preset_name"), c.want) << c.text;
}

TEST(DecodeStateHex, DecodesPairsAndSkipsWhiteSpace) {
  struct Case {
    std::string content;
    std::optional<std::string> want;
  };
  // White space is skipped, but the digits must come out even: "41 4" has three and fails as a
  // whole, without returning the first byte. Both letter cases are accepted.
  const std::vector<Case> cases = {
      {"", std::string()},
      {"4142 43\n\t\r\f44", std::string("ABCD")},
      {"6a6B", std::string("jk")},
      {"414", std::nullopt},
      {"41 4", std::nullopt},
      {"41G2", std::nullopt},
      {"41-42", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_state_hex(c.content), c.want) << c.content;
}

TEST(DecodeStateHex, StopsAtTheCapBeforeLookingAtWhatFollows) {
  // Two digits make a byte, so this fills the state exactly to its cap. Decoding stops there with
  // success and never sees the bad text behind it.
  const std::string digits(2 * kMaxStateBytes, 'a');
  const auto decoded = decode_state_hex(digits + "4 not hex at all");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), kMaxStateBytes);
  // With one digit fewer the cap is not reached: the last "a" is paired with "z", and the whole
  // decode fails.
  EXPECT_EQ(decode_state_hex(digits.substr(1) + "z"), std::nullopt);
}

TEST(Utf16Units, PairsBytesLowFirst) {
  // Surrogates are passed on as separate units: 3D D8 and 00 DE become 0xD83D and 0xDE00 and are
  // not joined into one character here.
  EXPECT_EQ(utf16le_units(std::string("\x41\x00\x3d\xd8\x00\xde", 6)), (std::vector<uint16_t>{0x41, 0xD83D, 0xDE00}));
  EXPECT_TRUE(utf16le_units("").empty());
}

// --- The Serum 2 header ------------------------------------------------------------------

TEST(SerumHeader, ReadsThePresetFilesFields) {
  const auto growl = serum_preset_from_state(serum_file("serum2-growl.SerumPreset"));
  ASSERT_TRUE(growl);
  // The fields are, in order, name, author, bank, state hash and plug-in version.
  EXPECT_EQ(*growl, (StatePreset{"Growl", "Tarrow Test", "Bass", "9f86d081884c7d65", "2.0.17"}));

  // Braces and escaped quotes inside strings do not end the header early;
  // empty texts and nulls count as absent.
  const auto wobble = serum_preset_from_state(serum_file("serum2-braces-in-name.SerumPreset"));
  ASSERT_TRUE(wobble);
  EXPECT_EQ(*wobble, (StatePreset{"Wobble {Lead} \"Hi\" }", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  // A first-version Serum file yields nothing, and neither does a version given as a number: a
  // known field of the wrong type refuses the whole header, not just that field.
  EXPECT_EQ(serum_preset_from_state(serum_file("serum-first-version.SerumPreset")), std::nullopt);
  EXPECT_EQ(serum_preset_from_state(serum_file("serum2-version-as-number.SerumPreset")), std::nullopt);
}

TEST(SerumHeader, CountsOnlyAStrictSerum2Header) {
  // Bytes before the marker and between the marker and the opening brace are passed over. The s
  // suffix matters, as without it the string would end at the first zero byte.
  const std::string lead = "\x01\x02XferJson\x00\x10\x00\x00\x00"s;
  struct Case {
    std::string bytes;
    std::optional<std::string> want_name;
  };
  // The product must read exactly "Serum2", and the preset name must not be empty. A field that is
  // used may appear only once, while an unknown one such as x may repeat. The object must be valid
  // JSON with valid UTF-8: a trailing comma, a lone surrogate escape or a missing brace refuses
  // it.
  const std::vector<Case> cases = {
      {lead + R"({"product":"Serum2","presetName":"A"})", "A"},
      {lead + R"({"product":"serum2","presetName":"A"})", std::nullopt},
      {lead + R"({"product":"Serum","presetName":"A"})", std::nullopt},
      {lead + R"({"presetName":"A"})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":""})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":null,"presetAuthor":"X"})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":"A","presetAuthor":7})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":"A","presetName":"B"})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":"A","x":1,"x":2,"tags":["a",{"b":[]}]})", "A"},
      {lead + R"({"product":"Serum2","presetName":"A",})", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":"\ud800"})", std::nullopt},
      {lead + "{\"product\":\"Serum2\",\"presetName\":\"bad \xff byte\"}", std::nullopt},
      {lead + R"({"product":"Serum2","presetName":"A")", std::nullopt},
      {"XferJson", std::nullopt},
      {"Xfer", std::nullopt},
      {"XferJson no object here", std::nullopt},
      // Only the first marker counts, even when no header follows it.
      {std::string("XferJson{broken") + "XferJson" + R"({"product":"Serum2","presetName":"A"})", std::nullopt},
      {std::string("no marker") + R"({"product":"Serum2","presetName":"A"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the name is compared, so a refused header and the expected nullopt meet as the same
    // value.
    const auto got = serum_preset_from_state(c.bytes);
    EXPECT_EQ(got ? std::optional(got->preset_name) : std::nullopt, c.want_name) << c.bytes;
  }
}

TEST(SerumHeader, AllowsNestingTo128LevelsAndNoDeeper) {
  // The object itself is the first level, so 128 levels mean 127 arrays inside it.
  auto nested = [](int levels) {
    return R"(XferJson{"product":"Serum2","presetName":"Deep","x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(serum_preset_from_state(nested(128)));
  EXPECT_FALSE(serum_preset_from_state(nested(129)));
}

// --- Vital and Massive ------------------------------------------------------------------------

TEST(VitalState, ReadsNameAuthorAndStyle) {
  // The style of a Vital preset goes into the field that holds the bank for Serum.
  EXPECT_EQ(vital_preset_from_state(R"({"author":"Matt","preset_name":"Lush Pad","preset_style":"Pad","x":1})"),
            (StatePreset{"Lush Pad", "Matt", "Pad", std::nullopt, std::nullopt}));
  // An empty author or style counts as absent, but an empty name means there is no preset at all,
  // as the last case shows.
  EXPECT_EQ(vital_preset_from_state(R"({"author":"","preset_name":"Solo","preset_style":""})"),
            (StatePreset{"Solo", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(vital_preset_from_state(R"({"preset_name":"","author":"Matt"})"), std::nullopt);
}

TEST(MassiveState, TakesTheFirstRunOfThreePrintableStrings) {
  // The junk starts with a believable count of 7, so the search has to give up on that start and
  // try again further on to reach the real strings.
  const std::string junk("\x07\x00\x00\x00\x01\x02\x03\x04\xff\xff", 10);
  struct Case {
    std::string bytes;
    std::optional<StatePreset> want;
  };
  const auto preset = [](std::string name, std::optional<std::string> author) {
    return StatePreset{std::move(name), std::move(author), std::nullopt, std::nullopt, std::nullopt};
  };
  // The first and third strings must not be empty, while an empty second one only means there is
  // no author. When the first string is broken, just two good ones remain behind it, too few for a
  // run. A count of 128 units is still accepted and 129 is not. Twelve zero bytes read as three
  // empty strings and so give nothing.
  const std::vector<Case> cases = {
      {junk + massive_string(u"Deep Bass") + massive_string(u"NI") + massive_string(u"Factory"),
       preset("Deep Bass", "NI")},
      {massive_string(u"Lead") + massive_string(u"") + massive_string(u"Bank") + junk, preset("Lead", std::nullopt)},
      {massive_string(u"Caf\u00e9 \U0001F3B9") + massive_string(u"A") + massive_string(u"B"),
       preset("Caf\u00e9 \U0001F3B9", "A")},
      // A control character, an unpaired surrogate or a count over 128 breaks the run.
      {massive_string(u"Bad"s + char16_t(0x07)) + massive_string(u"A") + massive_string(u"B"), std::nullopt},
      {massive_string(u"Bad"s + char16_t(0x85)) + massive_string(u"A") + massive_string(u"B"), std::nullopt},
      {massive_string(std::u16string(1, char16_t(0xD800))) + massive_string(u"A") + massive_string(u"B"),
       std::nullopt},
      {massive_string(std::u16string(129, u'x')) + massive_string(u"A") + massive_string(u"B"), std::nullopt},
      {massive_string(std::u16string(128, u'x')) + massive_string(u"A") + massive_string(u"B"),
       preset(std::string(128, 'x'), "A")},
      {massive_string(u"Name") + massive_string(u"A") + massive_string(u""), std::nullopt},
      {std::string(12, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(massive_preset_from_state(c.bytes), c.want) << hex_of(c.bytes);
}

// --- The scan ---------------------------------------------------------------------------------

TEST(ScanSetPresets, SetWithoutTracksOrDevicesHasNone) {
  // A set without tracks and an empty text both give an empty list and no error.
  EXPECT_TRUE(scan_set_presets(set_text("")).empty());
  EXPECT_TRUE(scan_set_presets("").empty());
}

TEST(ScanSetPresets, SerumOnBassThenAnOperatorPreset) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  const std::string text = set_text(midi_track("Bass", vst3("Serum 2", std::nullopt, serum)) +
                                    midi_track("Keys", device("Operator", "Presets/Pluck.adv")));
  const auto presets = scan_set_presets(text);
  EXPECT_EQ(presets_json(presets),
            R"([{"track_name":"Bass","plugin_name":"Serum 2","preset_name":"Growl","preset_author":"Tarrow Test",)"
            R"("preset_bank":"Bass","state_hash":"9f86d081884c7d65","plugin_version":"2.0.17"},)"
            R"({"track_name":"Keys","plugin_name":"Operator","preset_name":"Pluck","preset_author":null,)"
            R"("preset_bank":null,"state_hash":null,"plugin_version":null}])");
  ASSERT_EQ(presets.size(), 2u);
  // The position is the offset of the plug-in's Vst3PluginInfo tag, not of the PluginDevice around
  // it. For a Live device it is the offset of the device's own tag.
  EXPECT_EQ(presets[0].position, text.find("<Vst3PluginInfo"));
  EXPECT_EQ(presets[1].position, text.find("<Operator Id=\""));
}

TEST(ScanSetPresets, PluginStatesByNameAndOrder) {
  const std::string vital = R"({"preset_name":"Lush Pad","author":"Matt","preset_style":"Pad"})";
  const std::string massive = massive_string(u"Deep Bass") + massive_string(u"NI") + massive_string(u"Factory");
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  struct Case {
    std::string plugin;
    std::string want;
  };
  // Vital and Massive states are read only when the whole plug-in name matches, in any letter
  // case: "VITAL" does, "Vital 1" does not. An empty expected text means that no preset is found.
  // The controller state "ABC" has an odd number of digits, so it can't be decoded and the
  // processor state is read.
  const std::vector<Case> cases = {
      {vst3("Vital", std::nullopt, vital), "Vital/Lush Pad@T"},
      {vst3("VITAL", std::nullopt, vital), "VITAL/Lush Pad@T"},
      {vst3("Vital 1", std::nullopt, vital), ""},
      {vst3("Massive", std::nullopt, massive), "Massive/Deep Bass@T"},
      {vst3("massive x", std::nullopt, massive), ""},
      // Serum's header is looked for whatever the plug-in is called.
      {vst3("Renamed", std::nullopt, serum), "Renamed/Growl@T"},
      {vst3("", std::nullopt, serum), "/Growl@T"},
      // The controller state is tried first; one without a preset, or one that
      // is not hexadecimal, gives way to the processor state.
      {vst3("Vital", "not a preset", serum), "Vital/Growl@T"},
      {vst3("Vital", R"({"preset_name":"From Controller"})", vital), "Vital/From Controller@T"},
      {"<PluginDevice Id=\"2\"><PluginDesc><Vst3PluginInfo Id=\"0\"><ControllerState>ABC</ControllerState>"
       "<ProcessorState>" + hex_of(serum) + "</ProcessorState><Name Value=\"X\" /></Vst3PluginInfo>"
       "</PluginDesc></PluginDevice>",
       "X/Growl@T"},
      {vst3("Vital", "no preset", "also none"), ""},
  };
  for (const auto& c : cases) {
    const auto got = brief(scan_set_presets(set_text(midi_track("T", c.plugin))));
    EXPECT_EQ(got.empty() ? "" : got.front(), c.want) << c.plugin;
  }
}

TEST(ScanSetPresets, LiveDevicePresetRules) {
  struct Case {
    std::string device;
    std::string want;
  };
  // The preset name is the file name without its folders, its last extension and the spaces around
  // it, so "My.Lead.adg" gives "My.Lead". A name that is just the device's shown name, or that
  // name with a hyphen and digits, is not reported, whatever its letter case. StringStudio is
  // shown as Tension, which is why "Tension-3" is dropped, while "Analog-3" on Collision stays.
  // Reverb is not among the devices that are looked at.
  const std::vector<Case> cases = {
      {device("Operator", "Presets/Pluck.adv"), "Operator/Pluck@T"},
      {device("Operator", "Presets/operator-12.adv"), ""},
      {device("Operator", "Presets/OPERATOR.adv"), ""},
      {device("Operator", "Presets/Operator Bass.adv"), "Operator/Operator Bass@T"},
      {device("Operator", "Presets/Operator 2.adv"), "Operator/Operator 2@T"},
      {device("Operator", "Presets/Operator-.adv"), "Operator/Operator-@T"},
      {device("Operator", "Presets/Operator-2b.adv"), "Operator/Operator-2b@T"},
      {device("OriginalSimpler", "C:\\Presets\\My.Lead.adg"), "Simpler/My.Lead@T"},
      {device("MultiSampler", "Presets/ Spaced Keys .adv"), "Sampler/Spaced Keys@T"},
      {device("InstrumentVector", "Presets/"), ""},
      {device("UltraAnalog", "Presets/.adv"), ""},
      {device("Collision", "Presets/Analog-3.adv"), "Collision/Analog-3@T"},
      {device("StringStudio", "Presets/Tension-3.adv"), ""},
      {device("InstrumentImpulse", "Kit.adv"), "Impulse/Kit@T"},
      {device("DrumGroupDevice", "Drums/808 Core Kit.adg"), "Drum Rack/808 Core Kit@T"},
      {device("Reverb", "Presets/Hall.adv"), ""},
      // Live's own default preset is no choice of the user's.
      {"<Operator Id=\"4\"><LastPresetRef><Value><AbletonDefaultPresetRef Id=\"0\"><FileRef>"
       "<RelativePath Value=\"Presets/Pluck.adv\" /></FileRef></AbletonDefaultPresetRef></Value></LastPresetRef>"
       "</Operator>",
       ""},
      // Path serves when there is no RelativePath.
      {"<Operator Id=\"4\"><LastPresetRef><Value><FilePresetRef Id=\"0\"><FileRef>"
       "<Path Value=\"/Users/me/Presets/From Path.adv\" /></FileRef></FilePresetRef></Value></LastPresetRef>"
       "</Operator>",
       "Operator/From Path@T"},
      {"<Operator Id=\"4\"><LastPresetRef><Value /></LastPresetRef></Operator>", ""},
      {"<Operator Id=\"4\"></Operator>", ""},
  };
  for (const auto& c : cases) {
    const auto got = brief(scan_set_presets(set_text(midi_track("T", c.device))));
    EXPECT_EQ(got.empty() ? "" : got.front(), c.want) << c.device;
    // The text holds RelativePath and Path for most devices, and the two together must still give
    // a single preset.
    EXPECT_LE(got.size(), 1u) << c.device;
  }
}

TEST(ScanSetPresets, NestedDevicesOfOneKindAreAllVisited) {
  const std::string inner = device("InstrumentGroupDevice", "Racks/Inner Keys.adg");
  // The inner rack has the same element name as the outer one and lies inside it. The scan must go
  // on right behind the outer opening tag; jumping to a closing tag would lose the inner preset.
  const std::string outer =
      device("InstrumentGroupDevice", "Racks/Outer Keys.adg", "<Branches>" + inner + "</Branches>");
  EXPECT_EQ(brief(scan_set_presets(set_text(midi_track("Keys", outer)))),
            (std::vector<std::string>{"Instrument Rack/Outer Keys@Keys", "Instrument Rack/Inner Keys@Keys"}));
}

TEST(ScanSetPresets, TrackNamesAndPluginsBeforeAnyTrack) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  // The runs of 9000 spaces push the next EffectiveName out of a track's window, so neither "Too
  // Far" nor the name of the return track is picked up by the track before it.
  const std::string text =
      "<Ableton><LiveSet>" + vst3("Before", std::nullopt, serum) + "<Tracks>" +
      midi_track("Kick &amp; Snare", device("Operator", "A.adv")) +
      midi_track("A &amp;lt; B", device("Operator", "B.adv")) +
      // An empty first name gives way to the next one inside the window.
      "<AudioTrack Id=\"9\"><Name><EffectiveName Value=\"\" /><EffectiveName Value=\"Second\" /></Name>" +
      device("Operator", "C.adv") + "</AudioTrack>" +
      // Without EffectiveName in its window (Live 8 writes none) a track takes
      // the UserName of its own Name element, else the name Live shows for it.
      "<GroupTrack Id=\"10\"><Name><UserName Value=\"x\" /></Name>" + std::string(9000, ' ') +
      "<EffectiveName Value=\"Too Far\" />" + device("Operator", "D.adv") + "</GroupTrack>" +
      "<AudioTrack Id=\"11\"><Name><UserName Value=\"\" /></Name>" + device("Operator", "H.adv") +
      "<UserName Value=\"Device\" />" + std::string(9000, ' ') + "</AudioTrack>" + track("ReturnTrack", "Return", device("Operator", "E.adv")) + "</Tracks>" +
      // The main track's tag, as Live writes it, has no attributes.
      "<MasterTrack>\n<Name>\n<EffectiveName Value=\"Master\" />\n</Name>\n<DeviceChain><Devices>\n" +
      device("Operator", "F.adv") + "</Devices></DeviceChain>\n</MasterTrack>\n" +
      track("PreHearTrack", "Cue", device("Operator", "G.adv")) + "</LiveSet></Ableton>";
  // "5-Audio" is made up from the track's place and its kind: it is the fifth track in the set and
  // an AudioTrack with an empty UserName. The later UserName "Device" is outside the Name element
  // and is ignored. Names are decoded once, so "&amp;lt;" ends up as "&lt;".
  EXPECT_EQ(brief(scan_set_presets(text)),
            (std::vector<std::string>{"Before/Growl@-", "Operator/A@Kick & Snare", "Operator/B@A &lt; B",
                                      "Operator/C@Second", "Operator/D@x", "Operator/H@5-Audio",
                                      "Operator/E@Return", "Operator/F@Master", "Operator/G@Cue"}));
}

TEST(ScanSetPresets, UnclosedPluginEndsThePluginPassOnly) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  // Plug-ins and Live devices are searched for independently. The block left open on track B ends
  // the search for plug-ins, but the Operator on track C is still found, and the results come in
  // the order of the text.
  const std::string text =
      set_text(midi_track("A", vst3("One", std::nullopt, serum) + device("Operator", "Before.adv")) +
               midi_track("B", "<PluginDevice><PluginDesc><Vst3PluginInfo Id=\"0\"><Name Value=\"Open\" />") +
               midi_track("C", device("Operator", "After.adv")));
  EXPECT_EQ(brief(scan_set_presets(text)),
            (std::vector<std::string>{"One/Growl@A", "Operator/Before@A", "Operator/After@C"}));
}

TEST(ScanSetPresets, StateBeyondTheCapIsNotRead) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  // The first set has 1000 bytes fewer padding than the cap, so the start of the Serum state, with
  // its header, still falls below it. In the second the state begins exactly at the cap, and
  // nothing of it is decoded.
  const std::string padding(kMaxStateBytes, '\0');
  EXPECT_EQ(scan_set_presets(set_text(midi_track("T", vst3("S", std::nullopt, padding.substr(1000) + serum)))).size(),
            1u);
  EXPECT_TRUE(scan_set_presets(set_text(midi_track("T", vst3("S", std::nullopt, padding + serum)))).empty());
}

// Presets are not merged, as each entry stands for a place in the set: the same sound on two
// tracks gives two entries.
TEST(ScanSetPresets, TheSamePresetTwiceIsListedTwice) {
  const std::string vital = R"({"preset_name":"Lush Pad"})";
  const auto presets = scan_set_presets(
      set_text(midi_track("A", vst3("Vital", std::nullopt, vital)) +
               midi_track("B", vst3("Vital", std::nullopt, vital))));
  EXPECT_EQ(brief(presets), (std::vector<std::string>{"Vital/Lush Pad@A", "Vital/Lush Pad@B"}));
}

TEST(ScanSetPresets, RealSets) {
  // Live 9 and 10 name a preset file apart from its folders; none of these
  // sets holds a Serum, Vital or Massive state.
  struct Case {
    const char* name;
    size_t count;
    const char* first;
  };
  for (const Case& c : std::vector<Case>{
           {"live9-small.als", 0, ""},
           {"live9-group-rack.als", 0, ""},
           {"live9-master-template.als", 15, "Instrument Rack/Laniakea - SHAKE HAT@3-Laniakea - SHAKE HAT"},
           {"live9-drum-rack.als", 1, "Drum Rack/KIT - FANTOM EPIC 1@1-KIT - FANTOM EPIC 1"},
           {"DHT_FREEZE Project/DHT_FREEZE.als", 0, ""},
           {"ableton_test_project Project/ableton_test_project.als", 5, "Instrument Rack/Dreams Kit@2-Dreams Kit"},
       }) {
    auto inflated = read_gzip_file(test::test_data(std::string("sets/") + c.name), 1u << 30);
    ASSERT_TRUE(inflated) << c.name;
    const auto got = brief(scan_set_presets(*inflated));
    EXPECT_EQ(got.size(), c.count) << c.name;
    // Sets with no presets have no first entry, and calling front() on an empty list would be
    // undefined.
    if (!got.empty()) EXPECT_EQ(got.front(), c.first) << c.name;
  }
  EXPECT_EQ(brief(scan_set_presets(test::fixture_text("song_with_samples_live11.xml"))),
            (std::vector<std::string>{"Simpler/Kick Punch@1-Kick"}));
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// The presets of `text` when the scan sees it a piece of `piece` bytes at a
// time, each call holding everything from where the previous one stopped.
std::vector<AlsPreset> presets_in_pieces(std::string_view text, size_t piece) {
  // The scanner returns the offset in the whole text from which it wants to see the text again,
  // and the next slice must begin exactly there. A slice can therefore be much longer than one
  // piece while a plug-in block is still open. Only the call marked final lets the scanner settle
  // what was waiting for more text. The piece size must be above 0, or the loop would never reach
  // the end of a non-empty text.
  SetPresetScanner scanner;
  uint64_t resume = 0;
  for (size_t available = 0;;) {
    available = std::min(text.size(), available + piece);
    const bool final = available == text.size();
    resume = scanner.scan(text.substr(resume, available - resume), resume, final);
    if (final) return scanner.take_presets();
  }
}

TEST(SetPresetScanner, PiecesGiveThePresetsOfTheWholeText) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  const std::string vital = R"({"preset_name":"Lush Pad","author":"Matt","preset_style":"Pad"})";
  const std::string inner = device("InstrumentGroupDevice", "Racks/Inner Keys.adg");
  // Brings together what is hard to decide before more text has arrived: a plug-in ahead of any
  // track, nested racks, a name beyond its window, a controller state that gives way to the
  // processor state, and a plug-in block with no end of its own.
  const std::string text =
      "<Ableton><LiveSet>" + vst3("Before", std::nullopt, serum) + "<Tracks>" +
      midi_track("Kick &amp; Snare", device("Operator", "A.adv") + vst3("Vital", "not a preset", vital)) +
      midi_track("Keys", device("InstrumentGroupDevice", "Racks/Outer Keys.adg", "<Branches>" + inner + "</Branches>")) +
      "<GroupTrack Id=\"10\"><Name><UserName Value=\"x\" /></Name>" + std::string(9000, ' ') +
      "<EffectiveName Value=\"Too Far\" />" + device("Operator", "D.adv") + "</GroupTrack>" +
      // A device whose element ends before its reference window would.
      midi_track("Short", "<Operator Id=\"5\"><LastPresetRef><FileRef><RelativePath Value=\"Cut.adv\" /></FileRef>"
                          "</Operator><Operator Id=\"6\">") +
      midi_track("Open", "<PluginDevice><PluginDesc><Vst3PluginInfo Id=\"0\"><Name Value=\"Open\" />" +
                             vst3("Hidden", std::nullopt, serum)) +
      "</Tracks>" + track("MasterTrack", "Master", device("MultiSampler", "Presets/ Spaced Keys .adv")) +
      "</LiveSet></Ableton>";
  const auto whole = scan_set_presets(text);
  // Without a minimum, two empty lists would be equal and the comparisons below would prove
  // nothing.
  ASSERT_GE(whole.size(), 6u) << presets_json(whole);
  // Pieces of one byte cut at every position, inside tags and hexadecimal digits alike, while
  // those of 4096 and 9000 bytes can hold several whole elements.
  for (size_t piece : {1, 2, 7, 100, 4096, 9000}) {
    const auto pieces = presets_in_pieces(text, piece);
    EXPECT_EQ(pieces, whole) << "pieces of " << piece << ": " << presets_json(pieces);
  }
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// Stops the XML reader at the first tag of a name, or never.
class StopAt : public XmlHandler {
 public:
  // An empty name never equals that of a tag, which is how the reader is left to run to the end.
  explicit StopAt(std::string name) : name_(std::move(name)) {}
  // Start tags and self-closing tags arrive through different calls, so both lead to the same
  // check.
  void on_start(const XmlTag& t) override { check(t); }
  void on_empty(const XmlTag& t) override { check(t); }

 private:
  void check(const XmlTag& t) {
    if (t.name() == name_) stop_reading();
  }
  std::string name_;
};

TEST(SetPresetScanner, RidingOnTheXmlReadersPassFindsThePresetsOfTheWholeText) {
  const std::string serum = serum_file("serum2-growl.SerumPreset");
  std::string tracks;
  // Enough tracks that windows of the pass fall inside devices, reference
  // windows and plug-in blocks.
  for (int i = 0; tracks.size() < (3u << 20); ++i) {
    const std::string n = std::to_string(i);
    tracks += midi_track("Track " + n, device("Operator", "Lead " + n + ".adv") +
                                           (i % 50 == 0 ? vst3("Serum 2", std::nullopt, serum) : "") +
                                           std::string(static_cast<size_t>(i * 37 % 3000), '\t'));
    // What a substring search finds and a tag reader never sees as a tag.
    if (i == 3) tracks += "<!-- " + device("Operator", "In A Comment.adv") + " -->\n";
    if (i == 5) tracks += "<Note><![CDATA[" + device("Collision", "In CDATA.adv") + "]]></Note>\n";
    if (i == 7) tracks += "<?note " + device("UltraAnalog", "In An Instruction.adv") + "?>\n";
  }
  const std::string text = set_text(tracks);
  const auto whole = scan_set_presets(text);
  ASSERT_GE(whole.size(), 100u);
  const auto names = brief(whole);
  // The scan works on plain text, so it reports devices inside comments, CDATA and instructions as
  // well. They stand behind the end of their track but are still listed under it, because the last
  // track opened gives the name. Making sure they are in the reference list matters: the shared
  // pass must find them too, although the XML reader never reports them as tags.
  for (const char* hidden : {"Operator/In A Comment@Track 3", "Collision/In CDATA@Track 5",
                             "Analog/In An Instruction@Track 7"})
    ASSERT_NE(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;

  test::TempDir dir;
  const auto path = dir / "many.als";
  test::write_set(path, text);
  // The stops fall nowhere, near the top of the set, inside a plug-in's state, at the first track
  // and at its first device.
  for (const std::string stop : {"", "Tracks", "ProcessorState", "MidiTrack", "Operator"}) {
    StopAt handler(stop);
    SetPresetScanner scanner;
    // One pass over the file serves both the handler and the scanner. The handler stopping early
    // must not cut the scanner short, which has to be given the text to its end; otherwise presets
    // behind the stop would be missing from the list.
    ASSERT_TRUE(read_set_pass(path.string(), &handler, &scanner)) << stop;
    const auto shared = scanner.take_presets();
    EXPECT_EQ(shared, whole) << "stopping at " << (stop.empty() ? "nothing" : stop) << ": " << shared.size()
                             << " presets against " << whole.size();
  }
}

}  // namespace
}  // namespace tarrow
