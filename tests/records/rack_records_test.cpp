/*
 * Pins the JSON text of a ParsedRack in both directions. write_rack_json is held to exact strings,
 * while read_rack_json is fed that output, hand-written variants, and broken texts whose error
 * messages must match. read_rack_column is then checked on stored text, where an absent or
 * unreadable value must give no rack. sample_rack supplies the input shared by the writing and
 * round-trip tests.
 */
#include "records/rack_records.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Pairs a filled record with an empty one at each level, so optional fields are exercised both as
// values and as null. The quotes in the chain name force escaping, and index -3 shows that a
// negative index is kept as it is.
ParsedRack sample_rack() {
  ParsedRack rack;
  rack.chains.push_back({"c1", "Bass \"Sub\"", 0, {{"d1", "Operator", "Operator"}, {std::nullopt, std::nullopt, std::nullopt}}});
  rack.chains.push_back({std::nullopt, std::nullopt, -3, {}});
  rack.drum_pads.push_back({"p36", "Kick", 36});
  rack.drum_pads.push_back({std::nullopt, std::nullopt, std::nullopt});
  return rack;
}

TEST(RackRecords, WritesExactCompactForm) {
  EXPECT_EQ(write_rack_json(ParsedRack{}), R"({"chains":[],"drum_pads":[]})");
  // The text is compared whole, so key order and the absence of spaces are part of the form. Unset
  // optionals appear as null and an empty list as [], with no key left out.
  EXPECT_EQ(write_rack_json(sample_rack()),
            R"({"chains":[{"ableton_id":"c1","name":"Bass \"Sub\"","index":0,"devices":[)"
            R"({"ableton_id":"d1","name":"Operator","class_name":"Operator"},)"
            R"({"ableton_id":null,"name":null,"class_name":null}]},)"
            R"({"ableton_id":null,"name":null,"index":-3,"devices":[]}],)"
            R"("drum_pads":[{"ableton_id":"p36","name":"Kick","note":36},{"ableton_id":null,"name":null,"note":null}]})");
}

TEST(RackRecords, RoundTripIsEqual) {
  for (const ParsedRack& rack : {ParsedRack{}, sample_rack()}) {
    auto back = read_rack_json(write_rack_json(rack));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, rack);
  }
}

TEST(RackRecords, ReadsOtherKeyOrdersExtraKeysWhiteSpaceAndArrayForm) {
  // Both texts must read as this one value. In the first, the device's missing class_name and the
  // pad's null note both become nullopt. The second gives fields by position in the writer's
  // order, so ["c",null,2,[...]] is ableton_id, name, index, devices.
  const ParsedRack want{{{"c", std::nullopt, 2, {{std::nullopt, "Dev", std::nullopt}}}}, {{std::nullopt, "P", std::nullopt}}};
  // The unknown key "extra" holds a chains key of its own. Its whole value has to be skipped, or
  // the 5 would be taken for the rack's chains.
  const std::string texts[] = {
      R"( { "drum_pads" : [ { "note" : null , "name" : "P" } ] ,
            "extra" : {"chains": 5}, "chains" : [ { "devices":[{"name":"Dev","x":[1,2]}], "index":2, "ableton_id":"c" } ] } )",
      R"([[["c",null,2,[[null,"Dev",null]]]],[[null,"P",null]]])",
  };
  for (const auto& text : texts) {
    auto r = read_rack_json(text);
    ASSERT_TRUE(r) << text << " -> " << r.error();
    EXPECT_EQ(*r, want) << text;
  }
}

TEST(RackRecords, RejectsWithTextNamingTheFirstOffence) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lists, and a chain's index, must be present, while names, ids and notes may be absent. A
  // repeated key is refused even when both values are equal, and 36.0 is refused as a note
  // although it is whole. In array form a short record reports the count found, such as 3 of 4.
  const Case cases[] = {
      {R"({"drum_pads":[]})", "missing field `chains`"},
      {R"({"chains":[]})", "missing field `drum_pads`"},
      {R"({"chains":[{"devices":[]}],"drum_pads":[]})", "missing field `index`"},
      {R"({"chains":[{"index":0}],"drum_pads":[]})", "missing field `devices`"},
      {R"({"chains":[],"chains":[],"drum_pads":[]})", "duplicate field `chains`"},
      {R"({"chains":[{"index":1,"index":1,"devices":[]}],"drum_pads":[]})", "duplicate field `index`"},
      // The first offence in document order wins over a later one.
      {R"({"chains":[{"index":"1","devices":[]}],"chains":[]})", "invalid type: string \"1\", expected i64"},
      {R"({"chains":[],"drum_pads":[{"note":36.5}]})", "invalid type: floating point `36.5`, expected i64"},
      {R"({"chains":[],"drum_pads":[{"note":36.0}]})", "invalid type: floating point `36.0`, expected i64"},
      {R"({"chains":[],"drum_pads":[{"name":7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"chains":{},"drum_pads":[]})", "invalid type: map, expected a sequence"},
      {R"({"chains":[5],"drum_pads":[]})", "invalid type: integer `5`, expected struct ParsedRackChain"},
      {R"("rack")", "invalid type: string \"rack\", expected struct ParsedRack"},
      {R"({"chains":[[null,null,0]],"drum_pads":[]})", "invalid length 3, expected struct ParsedRackChain with 4 elements"},
      {R"([[]])", "invalid length 1, expected struct ParsedRack with 2 elements"},
      {R"({"chains":[],"drum_pads":[[null,null]]})", "invalid length 2, expected struct ParsedDrumPad with 3 elements"},
      {R"({"chains":[[null,null,0,[[1]]]],"drum_pads":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"chains":[],"drum_pads":[[null,null,1,2]]})", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_rack_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RackRecords, RejectsTrailingTextAndDeepNestingWithoutCrashing) {
  EXPECT_FALSE(read_rack_json(R"({"chains":[],"drum_pads":[]} x)"));
  EXPECT_TRUE(read_rack_json("{\"chains\":[],\"drum_pads\":[]}\n\t "));
  EXPECT_FALSE(read_rack_json("not json"));
  EXPECT_FALSE(read_rack_json(""));
  // The brackets are left unclosed, so the text is also cut short. The error must still be the
  // depth one, which means reading stops at the limit instead of following 100000 levels down.
  std::string deep = R"({"chains":[],"drum_pads":[],"x":)";
  for (int i = 0; i < 100000; ++i) deep += '[';
  auto r = read_rack_json(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nested deeper than 128"), std::string::npos) << r.error();
  // Exactly at the limit still reads (the rack itself is one level).
  std::string at_limit = R"({"chains":[],"drum_pads":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // One object and 127 arrays make 128 levels. The nesting sits under an unknown key, so skipped
  // values count towards the depth too.
  EXPECT_TRUE(read_rack_json(at_limit));
}

TEST(RackRecords, ColumnWithoutReadableRackGivesNoRack) {
  EXPECT_FALSE(read_rack_column(std::nullopt));
  EXPECT_FALSE(read_rack_column(std::string("{{")));
  // This is valid JSON, but the chain has no index, so a broken record rule loses the whole rack
  // just as broken JSON does.
  EXPECT_FALSE(read_rack_column(std::string(R"({"chains":[{"devices":[]}],"drum_pads":[]})")));
  auto rack = read_rack_column(std::string(R"({"chains":[{"index":0,"devices":[{"name":"EQ"}]}],"drum_pads":[]})"));
  ASSERT_TRUE(rack);
  ASSERT_EQ(rack->chains.at(0).devices.size(), 1u);
  EXPECT_EQ(rack->chains[0].devices[0].class_name, std::nullopt);
}

}  // namespace
}  // namespace tarrow
