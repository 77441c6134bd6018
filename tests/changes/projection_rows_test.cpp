/*
 * Checks how the description of a set becomes track, device and parameter rows, and how the index
 * built alongside lets a change find its parameter. Row ids are made by nesting: each one extends
 * its parent's id with the element's live id or, failing that, its position. The index maps track,
 * device and parameter names to those row ids. The database cases send JSON through the fixture's
 * write and then compare both the tables and the returned index. They write rows directly, without
 * events or a marker.
 */
#include "changes/projection_rows.h"

#include "changes_library.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(ProjectionRowId, IdsComeFromTheLiveIdOrThePosition) {
  struct Case {
    std::string parent;
    std::string kind;
    std::optional<std::string> live_id;
    size_t position;
    std::string want;
  };
  // A live id is used unchanged and the position is then ignored: id 7 at position 1 gives "d::7".
  // A missing id, or one made up of white space alone, falls back to "idx" and the position, so
  // position 3 gives "t::idx3".
  const std::vector<Case> cases = {
      {"S", "t", "12", 0, "S::t::12"},
      {"S", "t", std::nullopt, 3, "S::t::idx3"},
      {"S::t::idx3", "d", "7", 1, "S::t::idx3::d::7"},
      {"S::t::idx3::d::7", "p", std::nullopt, 0, "S::t::idx3::d::7::p::idx0"},
      {"S", "t", "   ", 4, "S::t::idx4"},
      {"S", "t", "\u2003", 5, "S::t::idx5"},  // Unicode white space only
      {"S", "t", " 7 ", 0, "S::t:: 7 "},  // used as sent, spaces and all
  };
  for (const auto& c : cases) EXPECT_EQ(projection_row_id(c.parent, c.kind, c.live_id, c.position), c.want) << c.want;
  // A child parameter is numbered by its position alone, here 2, under the id of its parent
  // parameter.
  EXPECT_EQ(child_parameter_row_id("S::t::idx3::d::7::p::idx0", 2), "S::t::idx3::d::7::p::idx0::c::2");
}

class ProjectionRows : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
  }

  // Writes the snapshot's rows for take S and returns the index. EXPECT_TRUE is used because
  // ASSERT_TRUE cannot leave a function that returns a value; after a failure the caller gets an
  // empty index. Nothing is deleted first, so a second call in one test meets the rows of the
  // first.
  ParameterIndex write(const std::string& snapshot, const AlsLinkMaps& links = {}) {
    auto conn = open_connection(storage).value();
    auto index = write_projection_rows(conn, "S", read_snapshot_tracks(Json::parse(snapshot)), links);
    EXPECT_TRUE(index) << index.error();
    return index ? *index : ParameterIndex{};
  }
};

// The chain index runs on from the tracks (0 to 2) through the return (3) to the master (4).
// Kick's group_track_id 1 becomes the row id of Drums, while 99 matches no track and leaves the
// group null. Loose has no id and is numbered by its position, and the unnamed master is called
// Main.
TEST_F(ProjectionRows, TracksReturnsAndMasterAreCountedThroughWithTheirGroups) {
  write(R"({"tracks":[{"id":1,"name":"Drums","is_foldable":true},{"id":2,"name":"Kick","group_track_id":1},
                      {"name":"Loose","group_track_id":99}],
            "return_tracks":[{"id":"r1","name":"A-Reverb"}],
            "master_track":{"id":"m"}})");
  EXPECT_EQ(rows("SELECT id, type, chain_index, group_id, name, ableton_id FROM tracks ORDER BY chain_index"),
            (std::vector<std::vector<std::string>>{
                {"S::t::1", "group", "0", "<null>", "Drums", "1"},
                {"S::t::2", "audio", "1", "S::t::1", "Kick", "2"},
                {"S::t::idx2", "audio", "2", "<null>", "Loose", "<null>"},
                {"S::t::r1", "return", "3", "<null>", "A-Reverb", "r1"},
                {"S::t::m", "master", "4", "<null>", "Main", "m"},
            }));
}

TEST_F(ProjectionRows, AParameterIsFoundUnderEveryNameAChangeMayUse) {
  // The links are keyed by live ids, track 12 and device 7, and hold the ids the saved set uses
  // for them.
  AlsLinkMaps links;
  links.track_links["12"] = "als:5";
  links.device_links["7"] = "als:5/9";
  const auto index = write(
      R"({"tracks":[{"id":12,"name":"Bass","devices":[{"id":7,"name":"EQ","parameters":[{"name":"Gain"}]}]}]})", links);
  const std::string row = "S::t::12::d::7::p::idx0";
  size_t found = 0;
  for (const std::string t : {"als:5", "12", "Bass"}) {
    for (const std::string d : {"als:5/9", "7", "EQ"}) {
      const auto it = index.find(ControlKey{t, d, "Gain"});
      ASSERT_NE(it, index.end()) << t << " / " << d;
      EXPECT_EQ(it->second, row);
      ++found;
    }
  }
  // Three names for the track times three for the device make nine keys. All nine were found, so
  // an index of that size holds no others.
  EXPECT_EQ(found, index.size());
  EXPECT_EQ(query("SELECT als_id FROM tracks"), "als:5");
  EXPECT_EQ(query("SELECT als_id FROM devices"), "als:5/9");
}

// Both parameters are called Gain, and the later one, b, replaces a under each of the device's two
// names. Device n has an id but no name, so it gets no key at all.
TEST_F(ProjectionRows, IndexKeepsTheLastOfLikeNamedParametersAndSkipsUnnamedDevices) {
  const auto index = write(R"({"tracks":[{"id":"t","name":"t","devices":[
      {"id":"d","name":"Comp","parameters":[{"id":"a","name":"Gain"},{"id":"b","name":"Gain"}]},
      {"id":"n","parameters":[{"id":"c","name":"Mix"}]}]}]})");
  // The track's name equals its id, so it is one alias, not two.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at(ControlKey{"t", "d", "Gain"}), "S::t::t::d::d::p::b");
  EXPECT_EQ(index.at(ControlKey{"t", "Comp", "Gain"}), "S::t::t::d::d::p::b");
  // The unnamed device's parameter is written but cannot be found.
  EXPECT_EQ(query("SELECT COUNT(*) FROM parameters WHERE id = 'S::t::t::d::n::p::c'"), "1");
}

// Both tracks come out as S::t::5 and the first to use a row id keeps it. The names Second and A2
// are therefore not stored, while device b has a new id and is added.
TEST_F(ProjectionRows, SecondTrackWithTheSameIdAddsOnlyItsNewDevices) {
  const auto index = write(R"({"tracks":[
      {"id":5,"name":"First","devices":[{"id":"a","name":"A","parameters":[{"id":"x","name":"X"}]}]},
      {"id":5,"name":"Second","devices":[{"id":"a","name":"A2","parameters":[{"id":"x","name":"X"}]},
                                         {"id":"b","name":"B"}]}]})");
  EXPECT_EQ(column("SELECT name FROM tracks"), (std::vector<std::string>{"First"}));
  EXPECT_EQ(column("SELECT name FROM devices ORDER BY id"), (std::vector<std::string>{"A", "B"}));
  // The ignored parameter row is still entered under the second track's names.
  EXPECT_EQ(index.at(ControlKey{"Second", "A2", "X"}), "S::t::5::d::a::p::x");
}

TEST_F(ProjectionRows, DeviceAndParameterColumnsKeepWhatTheSnapshotSaid) {
  // The parameters nest three deep, and the device has a chain but no drum pads.
  write(R"({"tracks":[{"id":1,"devices":[
      {"id":3,"name":"Arp","role":"midi_effect","is_active":false,"class_name":"MidiArpeggiator",
       "chains":[{"id":"c","name":"Chain","devices":[{"id":"cd","name":"Inner"}]}],
       "parameters":[
         {"id":"q","name":"Rate","value":0.5,"display_value":"1/8","min":0,"max":1,"is_quantized":true,
          "value_items":["1/4","1/8","say \"hi\""],"automation_state":1,"state":0,"is_enabled":true,
          "children":[{"name":"Child","children":[{"name":"Grandchild"}]}]},
         {"id":"e","name":"Empty","value_items":[]}]}]}]})");
  // The rack description keeps the chains with their inner devices, writes a missing class name as
  // null and lists drum pads as empty although the snapshot sent none.
  EXPECT_EQ(rows("SELECT role, enabled, initial_enabled, class_name, vendor, plugin_format, rack_json FROM devices"),
            (std::vector<std::vector<std::string>>{
                {"midi_effect", "0", "0", "MidiArpeggiator", "<null>", "<null>",
                 R"({"chains":[{"ableton_id":"c","name":"Chain","index":0,"devices":[{"ableton_id":"cd","name":"Inner","class_name":null}]}],"drum_pads":[]})"}}));
  // Child gets a row that points at its parent, but Grandchild gets none: children are stored one
  // level deep. A parameter that sent no value items gets "[]", the same as one that sent an empty
  // list.
  EXPECT_EQ(rows("SELECT id, parent_parameter_id, value_items, is_quantized, unit, chain_index FROM parameters "
                 "ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"S::t::1::d::3::p::e", "<null>", "[]", "<null>", "<null>", "1"},
                {"S::t::1::d::3::p::q", "<null>", R"(["1/4","1/8","say \"hi\""])", "1", "<null>", "0"},
                {"S::t::1::d::3::p::q::c::0", "S::t::1::d::3::p::q", "[]", "<null>", "<null>", "0"},
            }));
}

TEST_F(ProjectionRows, TheSameSetAlwaysGetsTheSameRows) {
  const std::string set =
      R"({"tracks":[{"name":"A","devices":[{"name":"D","parameters":[{"name":"P","value":1}]}]},{"id":9,"name":"B"}]})";
  write(set);
  const auto first = rows("SELECT * FROM parameters ORDER BY id");
  // Parameters go before devices and devices before tracks, so that no row is deleted while others
  // still refer to it.
  exec("DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks;");
  write(set);
  EXPECT_EQ(rows("SELECT * FROM parameters ORDER BY id"), first);
  // Track A has no id and is named by its position, B by its id 9. With no random part in them,
  // the ids come out the same when the set is written again.
  EXPECT_EQ(column("SELECT id FROM tracks ORDER BY chain_index"), (std::vector<std::string>{"S::t::idx0", "S::t::9"}));
}

}  // namespace
}  // namespace tarrow
