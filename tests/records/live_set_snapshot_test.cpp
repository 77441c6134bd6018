/*
 * Checks how a live set snapshot, given as loosely typed JSON, becomes track, device and parameter
 * records. The parse helper turns test text into Json; the tests then call the reader for one
 * track, device or parameter, or go through tracks_of for a whole snapshot. Several tests are
 * tables of input and expected result that print the input on failure. The common theme is
 * tolerance: a value of the wrong type gives a fallback or an empty optional instead of an error.
 */
#include "records/live_set_snapshot.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Bad test text records a failure and yields a default Json, so the calling test goes on instead
// of dereferencing an empty result.
Json parse(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

std::vector<ParsedTrack> tracks_of(const std::string& text) { return read_snapshot_tracks(parse(text)); }

TEST(LiveSetSnapshot, TrackListOrderAndMaster) {
  EXPECT_TRUE(tracks_of("{}").empty());
  EXPECT_TRUE(tracks_of("[1,2]").empty());
  EXPECT_TRUE(tracks_of(R"({"tracks":{"a":1}})").empty());

  // The presence of the id key is what counts for the master track. A null id still gives a
  // record, with the fallback name Main and no ableton_id, while the object further down has a
  // name and devices but no id key and gives nothing.
  auto only_master = tracks_of(R"({"master_track":{"id":null}})");
  ASSERT_EQ(only_master.size(), 1u);
  EXPECT_EQ(only_master[0].track_type, TrackType::Master);
  EXPECT_EQ(only_master[0].name, "Main");
  EXPECT_EQ(only_master[0].ableton_id, std::nullopt);

  EXPECT_TRUE(tracks_of(R"({"master_track":{"name":"M","devices":[{}]}})").empty());

  // Payload key order does not matter: ordinary, return, master.
  auto all = tracks_of(R"({"master_track":{"id":9,"name":"Master"},"return_tracks":[{"id":"r1","is_foldable":true}],
                           "tracks":[{"id":"t1"},{"id":"t2","has_midi_input":true}]})");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].ableton_id, "t1");
  EXPECT_EQ(all[1].ableton_id, "t2");
  EXPECT_EQ(all[1].track_type, TrackType::Midi);
  EXPECT_EQ(all[2].ableton_id, "r1");
  EXPECT_EQ(all[2].track_type, TrackType::Return);  // a return track consults nothing else
  EXPECT_EQ(all[3].ableton_id, "9");
  EXPECT_EQ(all[3].name, "Master");
  EXPECT_EQ(all[3].track_type, TrackType::Master);

  // Elements that are not objects still give a record, with defaults.
  auto odd = tracks_of(R"({"tracks":[5],"return_tracks":["x"]})");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0], ParsedTrack{});
  EXPECT_EQ(odd[1].track_type, TrackType::Return);
}

TEST(LiveSetSnapshot, TrackKind) {
  struct Case {
    std::string track;
    TrackType want;
  };
  // Foldable wins over everything, so a foldable track with MIDI input is a group. Next, a
  // has_midi_input flag settles the matter: false gives audio despite an instrument device.
  // Without that flag, an instrument device or a MIDI clip makes the track MIDI. Numbers work as
  // flags, so 2 and 0.5 count as true, but the text "true" does not. A null is_midi_clip on the
  // slot itself hides the nested clip, while a false one does not stop the search of later slots.
  const Case cases[] = {
      {R"({"is_foldable":true,"has_midi_input":true})", TrackType::Group},
      {R"({"is_foldable":1})", TrackType::Group},
      {R"({"is_foldable":0,"has_midi_input":false,"devices":[{"role":"instrument"}]})", TrackType::Audio},
      {R"({"has_midi_input":true})", TrackType::Midi},
      {R"({"has_midi_input":2})", TrackType::Midi},
      {R"({"has_midi_input":0.5,"devices":[{"role":"instrument"}]})", TrackType::Midi},
      {R"({"devices":[{"role":"audio_effect"},{"type":1}]})", TrackType::Midi},
      {R"({"clip_slots":[{"clip":{"is_midi_clip":true}}]})", TrackType::Midi},
      {R"({"clip_slots":[{},{"is_midi_clip":1}]})", TrackType::Midi},
      {R"({"clip_slots":[{"is_midi_clip":null,"clip":{"is_midi_clip":true}}]})", TrackType::Audio},
      {R"({"clip_slots":[{"is_midi_clip":false},{"clip":{"is_midi_clip":true}}]})", TrackType::Midi},
      {R"({"clip_slots":[{"clip":{"is_midi_clip":"true"}}, 7, null]})", TrackType::Audio},
      {R"({"clip_slots":{"is_midi_clip":true}})", TrackType::Audio},
      {R"({})", TrackType::Audio},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_snapshot_track(parse(c.track), false).track_type, c.want) << c.track;
  }
}

TEST(LiveSetSnapshot, TrackFields) {
  struct Case {
    std::string track;
    int64_t number;
    std::optional<std::string> color;
    std::optional<std::string> group;
    std::optional<std::string> name;
  };
  // The track number is the index plus one: 0 gives 1 and -3 gives -2. The largest signed value
  // stays as it is, since adding one would overflow, and a fractional, text or larger index gives
  // 1. Numeric colors and group ids become text. Blank text, including the Unicode spaces in the
  // name row, counts as absent, so a blank group_track_id lets group_track supply the id, yet text
  // with content keeps its outer spaces.
  const Case cases[] = {
      {R"({"index":0})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"index":1.5})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"index":-3})", -2, std::nullopt, std::nullopt, std::nullopt},
      {R"({"index":"4"})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"index":9223372036854775807})", INT64_MAX, std::nullopt, std::nullopt, std::nullopt},
      {R"({"index":9223372036854775808})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"color":16711680})", 1, "16711680", std::nullopt, std::nullopt},
      {R"({"color":-5})", 1, "-5", std::nullopt, std::nullopt},
      {R"({"color":0.25})", 1, "0.25", std::nullopt, std::nullopt},
      {R"({"color":"  "})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"color":" #ff "})", 1, " #ff ", std::nullopt, std::nullopt},
      {R"({"group_track_id":" ","group_track":12})", 1, std::nullopt, "12", std::nullopt},
      {R"({"group_track_id":"g1","group_track":12})", 1, std::nullopt, "g1", std::nullopt},
      {R"({"group_track":{"id":3}})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"name":"\u00a0\u2003"})", 1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"name":" Bass "})", 1, std::nullopt, std::nullopt, " Bass "},
  };
  for (const auto& c : cases) {
    const ParsedTrack t = read_snapshot_track(parse(c.track), false);
    EXPECT_EQ(t.number, c.number) << c.track;
    EXPECT_EQ(t.color, c.color) << c.track;
    EXPECT_EQ(t.group_ableton_id, c.group) << c.track;
    EXPECT_EQ(t.name, c.name) << c.track;
  }
}

TEST(LiveSetSnapshot, DeviceRoleAndEnabled) {
  struct Case {
    std::string device;
    DeviceRole role;
    bool enabled;
  };
  // A role that is not blank must match exactly and blocks the type: "Instrument" with type 1
  // gives an audio effect. A blank or absent role lets an integer type decide, 1 for instrument
  // and 4 for MIDI effect, and the fraction form 1.0 does not count as an integer. For is_active,
  // false and 0 disable the device, while the text "no" leaves it enabled.
  const Case cases[] = {
      {R"({"role":"instrument"})", DeviceRole::Instrument, true},
      {R"({"role":"Instrument","type":1})", DeviceRole::AudioEffect, true},
      {R"({"role":" instrument","type":1})", DeviceRole::AudioEffect, true},
      {R"({"role":"midi_effect"})", DeviceRole::MidiEffect, true},
      {R"({"role":"  ","type":1})", DeviceRole::Instrument, true},
      {R"({"type":4})", DeviceRole::MidiEffect, true},
      {R"({"type":2})", DeviceRole::AudioEffect, true},
      {R"({"type":1.0})", DeviceRole::AudioEffect, true},
      {R"({"is_active":1.5})", DeviceRole::AudioEffect, true},
      {R"({"is_active":0})", DeviceRole::AudioEffect, false},
      {R"({"is_active":false})", DeviceRole::AudioEffect, false},
      {R"({"is_active":"no"})", DeviceRole::AudioEffect, true},
  };
  for (const auto& c : cases) {
    const ParsedDevice d = read_snapshot_device(parse(c.device));
    EXPECT_EQ(d.role, c.role) << c.device;
    EXPECT_EQ(d.enabled, c.enabled) << c.device;
    EXPECT_EQ(d.initial_enabled, d.enabled) << c.device;
  }
}

TEST(LiveSetSnapshot, HostParameterCountFallsBackToTopLevelParameters) {
  // Three top-level parameters, the first with two children. The fallback gives 3, not 5, because
  // nested ones are not counted.
  const std::string params = R"("parameters":[{"children":[{},{}]},{},{}])";
  struct Case {
    std::string count;
    uint64_t want;
  };
  // A non-negative integer count wins over the list, even when it is 0. Negative, fractional and
  // text counts fall back to the list. Rows start with a comma because they are pasted after the
  // parameters key.
  const Case cases[] = {
      {"", 3}, {R"(,"host_parameter_count":-1)", 3}, {R"(,"host_parameter_count":2.5)", 3},
      {R"(,"host_parameter_count":"9")", 3}, {R"(,"host_parameter_count":0)", 0},
      {R"(,"host_parameter_count":18446744073709551615)", UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_snapshot_device(parse("{" + params + c.count + "}")).host_parameter_count, c.want) << c.count;
  }
  EXPECT_EQ(read_snapshot_device(parse(R"({"parameters":{}})")).host_parameter_count, 0u);
}

TEST(LiveSetSnapshot, DeviceTextsAndRack) {
  const ParsedDevice a = read_snapshot_device(parse(R"({"class_display_name":" ","class_name":"Eq8","preset_name":"P"})"));
  EXPECT_EQ(a.class_name, "Eq8");
  EXPECT_EQ(a.preset_name, "P");
  EXPECT_FALSE(a.rack);
  const ParsedDevice b = read_snapshot_device(parse(R"({"class_display_name":"EQ Eight","class_name":"Eq8"})"));
  EXPECT_EQ(b.class_name, "EQ Eight");

  // The presence of a chains or drum_pads key makes the device a rack, even when the value is null
  // or text, so this gives an empty rack rather than none.
  const ParsedDevice null_chains = read_snapshot_device(parse(R"({"chains":null})"));
  ASSERT_TRUE(null_chains.rack);
  EXPECT_EQ(*null_chains.rack, ParsedRack{});
  EXPECT_TRUE(read_snapshot_device(parse(R"({"drum_pads":"x"})")).rack);

  const ParsedDevice rack = read_snapshot_device(parse(R"({"chains":[
      {"id":1,"name":"A","devices":[{"id":"d","name":"Op","class_display_name":"","class_name":"Operator",
                                     "parameters":[{"name":"x"}],"chains":[{"name":"nested"}]}, 3]},
      {"index":7}, {"index":5.0}],
      "drum_pads":[{"id":36,"name":"Kick","note":36},{"note":"36"},4]})"));
  ASSERT_TRUE(rack.rack);
  const auto& chains = rack.rack->chains;
  ASSERT_EQ(chains.size(), 3u);
  // The chain has no index, so its position 0 is used. The blank display name of its device gives
  // way to Operator, and the parameters and nested chain in the input leave no trace in the
  // expected value. The element 3 becomes a default device.
  EXPECT_EQ(chains[0], (ParsedRackChain{"1", "A", 0, {{"d", "Op", "Operator"}, {}}}));
  EXPECT_EQ(chains[1].index, 7);
  EXPECT_EQ(chains[2].index, 2);  // a fraction-form index falls back to the position
  const auto& pads = rack.rack->drum_pads;
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads[0], (ParsedDrumPad{"36", "Kick", 36}));
  // A note given as text is not converted, so this pad equals a default one.
  EXPECT_EQ(pads[1], ParsedDrumPad{});
  EXPECT_EQ(pads[2], ParsedDrumPad{});
}

TEST(LiveSetSnapshot, ParameterFields) {
  // Covers several conversions in one object: whole numbers become doubles, 1 becomes true for
  // is_quantized, and value_items drops the blank text and the 5. A state of 1.5 is no integer and
  // is left empty.
  const ParsedParameter p = read_snapshot_parameter(parse(R"({"id":12,"name":"Cutoff","value":3,"display_value":"3 Hz",
      "default_value":0.5,"min":0,"max":10,"normalized_value":0.3,"is_quantized":1,"value_items":["Lo","  ",5,"Hi"],
      "automation_state":2,"state":1.5,"is_enabled":false,"unit":"Hz","children":[{"name":"c","value":"1"}]})"));
  EXPECT_EQ(p.ableton_id, "12");
  EXPECT_EQ(p.name, "Cutoff");
  EXPECT_EQ(p.value, 3.0);
  // Reading seeds the initial value from the current one. The child shows that both stay empty
  // when the value is text.
  EXPECT_EQ(p.initial_value, 3.0);
  EXPECT_EQ(p.display_value, "3 Hz");
  EXPECT_EQ(p.initial_display_value, "3 Hz");
  EXPECT_EQ(p.default_value, 0.5);
  EXPECT_EQ(p.min, 0.0);
  EXPECT_EQ(p.max, 10.0);
  EXPECT_EQ(p.normalized_value, 0.3);
  EXPECT_EQ(p.is_quantized, true);
  EXPECT_EQ(p.value_items, (std::vector<std::string>{"Lo", "Hi"}));
  EXPECT_EQ(p.automation_state, 2);
  EXPECT_EQ(p.state, std::nullopt);
  EXPECT_EQ(p.is_enabled, false);
  ASSERT_EQ(p.children.size(), 1u);
  EXPECT_EQ(p.children[0].name, "c");
  EXPECT_EQ(p.children[0].value, std::nullopt);
  EXPECT_EQ(p.children[0].initial_value, std::nullopt);

  EXPECT_EQ(read_snapshot_parameter(Json(5)), ParsedParameter{});
}

TEST(LiveSetSnapshot, DeepParameterTreeStaysBounded) {
  // Built without the parser, deeper than any parsed document can be.
  Json leaf = Json::object();
  for (int i = 0; i < 1000; ++i) {
    Json parent = Json::object();
    parent["children"] = Json::array({std::move(leaf)});
    leaf = std::move(parent);
  }
  const ParsedParameter p = read_snapshot_parameter(leaf);
  int depth = 0;
  // Counts steps down the first-child path, so the root itself is not counted. The result keeps
  // kMaxJsonDepth levels of children out of the 1000 built, and the deeper ones are cut off.
  for (const ParsedParameter* at = &p; !at->children.empty(); at = &at->children[0]) ++depth;
  EXPECT_EQ(depth, kMaxJsonDepth);
}

TEST(LiveSetSnapshot, IdRule) {
  struct Case {
    std::string value;
    std::optional<std::string> want;
  };
  // Numbers become text, with the largest unsigned value kept digit for digit. Text passes
  // unchanged unless it is empty or blank, and booleans, null, arrays and objects give no id.
  const Case cases[] = {
      {"42", "42"}, {"-7", "-7"}, {"18446744073709551615", "18446744073709551615"}, {"1.5", "1.5"},
      {"\"abc\"", "abc"}, {"\" a \"", " a "}, {"\"\"", std::nullopt}, {"\" \\t\"", std::nullopt},
      {"true", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt}, {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json v = parse(c.value);
    EXPECT_EQ(snapshot_id_text(&v), c.want) << c.value;
  }
  EXPECT_EQ(snapshot_id_text(nullptr), std::nullopt);
}

TEST(LiveSetSnapshot, KindTexts) {
  EXPECT_EQ(track_type_text(TrackType::Midi), "midi");
  EXPECT_EQ(track_type_text(TrackType::Master), "master");
  EXPECT_EQ(device_role_text(DeviceRole::MidiEffect), "midi_effect");
  for (auto t : {TrackType::Midi, TrackType::Audio, TrackType::Return, TrackType::Group, TrackType::Master}) {
    EXPECT_EQ(track_type_from_text(track_type_text(t)), t);
  }
  for (auto r : {DeviceRole::Instrument, DeviceRole::MidiEffect, DeviceRole::AudioEffect}) {
    EXPECT_EQ(device_role_from_text(device_role_text(r)), r);
  }
  EXPECT_EQ(track_type_from_text("Midi"), std::nullopt);
  // Pins the numbers behind two enumerators, so inserting or moving a kind ahead of them fails
  // here even when the texts still round trip.
  EXPECT_EQ(static_cast<int>(TrackType::Return), 2);
  EXPECT_EQ(static_cast<int>(DeviceRole::AudioEffect), 2);
}

}  // namespace
}  // namespace tarrow
