/*
 * Fixes the JSON that to_json gives for a session and the tracks, devices, parameters and rack
 * nested inside it. Small records show what default values look like, and one fully filled session
 * pins key order and number format through all levels. Unset optionals are written as null, except
 * als_id, whose key is left out. The rack part must be the same text that write_rack_json
 * produces.
 */
#include "records/session_schema_records.h"

#include "base/json_read.h"
#include "records/json_form.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Sets just the ids, so each other field keeps its default and the tests can show how a default is
// written. The device id is fixed at dev-1, which matches the first device of the full session
// below.
SchemaParameter parameter(std::string id, std::optional<std::string> parent = std::nullopt) {
  SchemaParameter p;
  p.id = std::move(id);
  p.device_id = "dev-1";
  p.parent_parameter_id = std::move(parent);
  return p;
}

TEST(SessionSchemaRecords, EmptySessionWritesExactJson) {
  SessionSchema s;
  s.session_id = "session-1";
  s.name = "Session 1";
  EXPECT_EQ(to_json(s),
            R"({"session_id":"session-1","name":"Session 1","has_snapshot":false,"tracks":[],)"
            R"("signature_numerator":null,"signature_denominator":null,"meter_changed":false})");
}

// The two list fields, value_items and children, are written as [] when empty, while the unset
// scalar fields are written as null. A reader can therefore loop over the lists without a null
// check.
TEST(SessionSchemaRecords, BareParameterWritesEmptyListsAndNulls) {
  EXPECT_EQ(to_json(parameter("p1")),
            R"({"id":"p1","device_id":"dev-1","parent_parameter_id":null,"name":null,"value":null,)"
            R"("display_value":null,"initial_value":null,"initial_display_value":null,"default_value":null,)"
            R"("unit":null,"min":null,"max":null,"normalized_value":null,"is_quantized":null,"value_items":[],)"
            R"("automation_state":null,"state":null,"is_enabled":null,"children":[]})");
}

TEST(SessionSchemaRecords, UnlinkedTrackAndDeviceLeaveOutAlsId) {
  SchemaTrack t;
  t.id = "track-1";
  SchemaDevice d;
  d.id = "dev-1";
  d.track_id = "track-1";
  t.devices.push_back(d);
  // Parsing the result allows the keys to be counted. A linked track has ten keys and a linked
  // device fourteen, so 9 and 13 prove that exactly one is gone and that no other key has slipped
  // in.
  auto parsed = parse_json(to_json(t));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 9u);
  EXPECT_FALSE(parsed->contains("als_id"));
  EXPECT_TRUE((*parsed)["ableton_id"].is_null());
  EXPECT_EQ((*parsed)["devices"][0].size(), 13u);
  EXPECT_FALSE((*parsed)["devices"][0].contains("als_id"));
  // No rack at all is null. This differs from a rack that is present but empty, which the full
  // session below writes as two empty lists.
  EXPECT_TRUE((*parsed)["devices"][0]["rack"].is_null());
}

TEST(SessionSchemaRecords, FullSchemaWritesExactJson) {
  // The parent is recorded twice: by the id passed here and by placing this child in the parent's
  // children list further down. The writer outputs both.
  SchemaParameter child = parameter("p2", "p1");
  child.name = "Depth";
  child.value = 0.25;
  SchemaParameter top = parameter("p1");
  top.name = "Mode";
  // Whole numbers given to value, min, max and the like come out with a fraction, as 1.0 or 0.0.
  // automation_state and state are integers and come out as 1 and -1.
  top.value = 1;
  top.display_value = "Saw";
  top.initial_value = 0;
  top.initial_display_value = "Sine";
  top.default_value = 0;
  top.unit = "st";
  top.min = 0;
  top.max = 3;
  // The digits must come back unchanged, so the writer may not round to fewer places.
  top.normalized_value = 0.3333333333333333;
  top.is_quantized = true;
  top.value_items = {"Sine", "Saw"};
  top.automation_state = 1;
  top.state = -1;
  top.is_enabled = true;
  top.children = {child};

  // Fields are filled by position, so this depends on the declared member order. enabled is false
  // and initial_enabled true, which would expose the two being swapped in the output.
  SchemaDevice rack_device{"dev-1", "track-1", "101", "als-dev-7", "Drum Rack", DeviceRole::Instrument, 0,
                           false, true, 2, "Drum Rack", "Kit 808", {top},
                           ParsedRack{{}, {{"pad", "Kick", 36}}}};
  // Carries an empty rack rather than none, and no als_id. The expected text therefore has no
  // als_id key for it but does have a rack object.
  SchemaDevice arp{"dev-2", "track-1", std::nullopt, std::nullopt, "Arpeggiator", DeviceRole::MidiEffect, 1,
                   true, true, 0, std::nullopt, std::nullopt, {}, ParsedRack{}};
  SchemaTrack track{"track-1", "11", "als-track-3", "Drums", 1, TrackType::Midi, "16711680", std::nullopt, 0,
                    {rack_device, arp}};
  // Fills group_id, which the first track leaves null, and has no devices, so between them the two
  // tracks show both forms of these fields.
  SchemaTrack master{"track-2", std::nullopt, std::nullopt, "Main", 2, TrackType::Master, std::nullopt, "track-1",
                     1, {}};
  SessionSchema s{"session-1", "Session 1", true, {track, master}, 7, 8, true};

  EXPECT_EQ(to_json(s),
            R"({"session_id":"session-1","name":"Session 1","has_snapshot":true,"tracks":[)"
            R"({"id":"track-1","ableton_id":"11","als_id":"als-track-3","name":"Drums","number":1,"type":"midi",)"
            R"("color":"16711680","group_id":null,"chain_index":0,"devices":[)"
            R"({"id":"dev-1","track_id":"track-1","ableton_id":"101","als_id":"als-dev-7","name":"Drum Rack",)"
            R"("role":"instrument","chain_index":0,"enabled":false,"initial_enabled":true,"host_parameter_count":2,)"
            R"("class_name":"Drum Rack","preset_name":"Kit 808","parameters":[)"
            R"({"id":"p1","device_id":"dev-1","parent_parameter_id":null,"name":"Mode","value":1.0,)"
            R"("display_value":"Saw","initial_value":0.0,"initial_display_value":"Sine","default_value":0.0,)"
            R"("unit":"st","min":0.0,"max":3.0,"normalized_value":0.3333333333333333,"is_quantized":true,)"
            R"("value_items":["Sine","Saw"],"automation_state":1,"state":-1,"is_enabled":true,"children":[)"
            R"({"id":"p2","device_id":"dev-1","parent_parameter_id":"p1","name":"Depth","value":0.25,)"
            R"("display_value":null,"initial_value":null,"initial_display_value":null,"default_value":null,)"
            R"("unit":null,"min":null,"max":null,"normalized_value":null,"is_quantized":null,"value_items":[],)"
            R"("automation_state":null,"state":null,"is_enabled":null,"children":[]}]}],)"
            R"("rack":{"chains":[],"drum_pads":[{"ableton_id":"pad","name":"Kick","note":36}]}},)"
            R"({"id":"dev-2","track_id":"track-1","ableton_id":null,"name":"Arpeggiator","role":"midi_effect",)"
            R"("chain_index":1,"enabled":true,"initial_enabled":true,"host_parameter_count":0,"class_name":null,)"
            R"("preset_name":null,"parameters":[],"rack":{"chains":[],"drum_pads":[]}}]},)"
            R"({"id":"track-2","ableton_id":null,"name":"Main","number":2,"type":"master","color":null,)"
            R"("group_id":"track-1","chain_index":1,"devices":[]}],)"
            R"("signature_numerator":7,"signature_denominator":8,"meter_changed":true})");
}

// Guards against a second, differing way of writing racks. The device JSON must contain the stored
// text byte for byte, and the closing brace added to the search also proves that rack is the
// device's last key.
TEST(SessionSchemaRecords, RackIsTheStoredRackForm) {
  SchemaDevice d;
  d.id = "d";
  d.track_id = "t";
  d.rack = ParsedRack{{{"c", "Chain", 0, {{"x", "EQ", "EQ Eight"}}}}, {}};
  const std::string json = to_json(d);
  const std::string stored = write_rack_json(*d.rack);
  EXPECT_NE(json.find(R"("rack":)" + stored + "}"), std::string::npos) << json;
}

}  // namespace
}  // namespace tarrow
