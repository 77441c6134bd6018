/*
 * Tests the key that identifies a track, device or parameter, and the step that uses a history of
 * snapshots to fill in initial values. JSON snapshots are parsed into tracks, ordered oldest
 * first, and a copy of the newest is passed with the whole list to fill_initial_values. The
 * expected results let the earliest snapshot that holds the same element decide its initial state.
 */
#include "changes/initial_values.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

std::vector<ParsedTrack> tracks(const std::string& snapshot) { return read_snapshot_tracks(Json::parse(snapshot)); }

TEST(ElementKey, IdWhenItHoldsMoreThanSpaceElseNameAndPosition) {
  struct Case {
    std::string kind;
    std::optional<std::string> id;
    std::optional<std::string> name;
    size_t position;
    std::string want;
  };
  // An id of blanks counts as missing, but one with other characters is kept as written, spaces
  // included, as " 7 " shows. Names are trimmed and lower-cased beyond ASCII, as the accented
  // letter and the trailing em space show, and the position joins the key just when the name is
  // used.
  const std::vector<Case> cases = {
      {"track", "12", "Bass", 0, "track:id:12"},
      {"device", std::nullopt, " Reverb ", 2, "device:name:reverb:idx:2"},
      {"track", "   ", "Bass", 1, "track:name:bass:idx:1"},
      {"track", " 7 ", std::nullopt, 0, "track:id: 7 "},
      {"parameter", std::nullopt, std::nullopt, 3, "parameter:name::idx:3"},
      {"track", std::nullopt, "\u00c9CHO\u2003", 0, "track:name:\u00e9cho:idx:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(element_key(c.kind, c.id, c.name, c.position), c.want) << c.want;
}

// Flattens one device and its first parameter so that a case can state its expected result in one
// line.
struct Initial {
  bool enabled;
  bool initial_enabled;
  std::optional<double> value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display;
};

Initial first_device_of(const std::vector<ParsedTrack>& t, size_t track = 0, size_t device = 0) {
  const auto& d = t.at(track).devices.at(device);
  const ParsedParameter* p = d.parameters.empty() ? nullptr : &d.parameters[0];
  return {d.enabled, d.initial_enabled, p ? p->value : std::nullopt, p ? p->initial_value : std::nullopt,
          p ? p->initial_display_value : std::nullopt};
}

TEST(InitialValues, TheEarliestAppearanceOfEachElementWins) {
  struct Case {
    const char* name;
    std::vector<std::string> snapshots;  // oldest first; the last one is chosen
    Initial want;
  };
  const std::string on = R"({"tracks":[{"id":1,"devices":[{"id":7,"is_active":true}]}]})";
  const std::string off = R"({"tracks":[{"id":1,"devices":[{"id":7,"is_active":false}]}]})";
  // The first appearance counts even when it holds no value: the parameter first seen bare keeps
  // an empty initial value although 0.9 follows. For tracks without an id the position matters:
  // Bass moves from index 0 to 1, so its earlier off state belongs to another element and the
  // initial state is on.
  const std::vector<Case> cases = {
      {"single snapshot", {R"({"tracks":[{"id":1,"devices":[{"id":7,"parameters":[{"id":"p","value":0.3,"display_value":"30"}]}]}]})"},
       {true, true, 0.3, 0.3, "30"}},
      {"on, off, on", {on, off, on}, {true, true, std::nullopt, std::nullopt, std::nullopt}},
      {"first seen off in the second snapshot",
       {R"({"tracks":[{"id":1,"devices":[]}]})", off, on}, {true, false, std::nullopt, std::nullopt, std::nullopt}},
      {"no value when first seen",
       {R"({"tracks":[{"id":1,"devices":[{"id":7,"parameters":[{"id":"p"}]}]}]})",
        R"({"tracks":[{"id":1,"devices":[{"id":7,"parameters":[{"id":"p","value":0.9,"display_value":"90"}]}]}]})"},
       {true, true, 0.9, std::nullopt, std::nullopt}},
      {"a track without id that moved is a new element",
       {R"({"tracks":[{"name":"Bass","devices":[{"id":7,"is_active":false}]}]})",
        R"({"tracks":[{"name":"Pad"},{"name":"Bass","devices":[{"id":7,"is_active":true}]}]})"},
       {true, true, std::nullopt, std::nullopt, std::nullopt}},
      {"a track that lost its id is a new element",
       {R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":7,"is_active":false}]}]})",
        R"({"tracks":[{"name":"Bass","devices":[{"id":7,"is_active":true}]}]})"},
       {true, true, std::nullopt, std::nullopt, std::nullopt}},
      {"names match across case and spaces",
       {R"({"tracks":[{"name":"Bass","devices":[{"name":"EQ","parameters":[{"name":"Gain","value":0.1}]}]}]})",
        R"({"tracks":[{"name":" bass ","devices":[{"name":"eq","parameters":[{"name":"GAIN","value":0.7}]}]}]})"},
       {true, true, 0.7, 0.1, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<ParsedTrack>> all;
    for (const auto& s : c.snapshots) all.push_back(tracks(s));
    // A copy, so that filling it leaves the snapshots in the history unchanged.
    auto chosen = all.back();
    fill_initial_values(chosen, all);
    // The device looked at is on the chosen snapshot's last track.
    const Initial got = first_device_of(chosen, chosen.size() - 1);
    EXPECT_EQ(got.enabled, c.want.enabled) << c.name;
    EXPECT_EQ(got.initial_enabled, c.want.initial_enabled) << c.name;
    EXPECT_EQ(got.value, c.want.value) << c.name;
    EXPECT_EQ(got.initial_value, c.want.initial_value) << c.name;
    EXPECT_EQ(got.initial_display, c.want.initial_display) << c.name;
  }
}

// The top-level parameter takes 0.1 from the first snapshot, but its child keeps 0.6, the value
// from its own snapshot: the history is not applied to children.
TEST(InitialValues, ChildParametersKeepWhatTheReaderGaveThem) {
  std::vector<std::vector<ParsedTrack>> all = {
      tracks(R"({"tracks":[{"id":1,"devices":[{"id":7,"parameters":[{"id":"p","value":0.1,"children":[{"id":"c","value":0.2}]}]}]}]})"),
      tracks(R"({"tracks":[{"id":1,"devices":[{"id":7,"parameters":[{"id":"p","value":0.5,"children":[{"id":"c","value":0.6}]}]}]}]})")};
  auto chosen = all.back();
  fill_initial_values(chosen, all);
  const auto& p = chosen[0].devices[0].parameters[0];
  EXPECT_EQ(p.initial_value, 0.1);
  EXPECT_EQ(p.children[0].initial_value, 0.6);
}

}  // namespace
}  // namespace tarrow
