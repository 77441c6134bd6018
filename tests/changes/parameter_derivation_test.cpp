/*
 * Tests how a list of events becomes parameter change records, with before values worked out from
 * earlier events on the same control. derive_parameter_changes takes the events in time order,
 * tells controls apart by track, device and parameter, and carries the last known value, percent
 * and display text forward for each control. An index from control key to parameter row id
 * supplies the link to the stored parameter when there is one.
 */
#include "changes/parameter_derivation.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Track, device and parameter are fixed, so two knobs count as one control unless a test changes
// them.
ChangeEvent knob(int64_t id, uint64_t at, std::optional<double> value, std::optional<double> previous = std::nullopt) {
  ChangeEvent e;
  e.id = id;
  e.event_type = "parameter_changed";
  e.timestamp_ms = at;
  e.track_id = "12";
  e.device_id = "7";
  e.track_name = "Bass";
  e.device_name = "EQ";
  e.parameter_name = "Gain";
  e.parameter_value = value;
  e.previous_parameter_value = previous;
  return e;
}

std::vector<std::optional<double>> befores(const std::vector<ParameterChange>& changes) {
  std::vector<std::optional<double>> out;
  for (const auto& c : changes) out.push_back(c.before_value);
  return out;
}

TEST(ParameterDerivation, BeforeValuesCarryFromTheControlsLastChange) {
  struct Case {
    const char* name;
    std::vector<ChangeEvent> events;
    std::vector<std::optional<double>> want;
  };
  // Still has track id 12 and device id 7, so the new name does not start a new carry.
  ChangeEvent renamed = knob(3, 30, 0.9);
  renamed.track_name = "Bass (old name)";
  ChangeEvent other_control = knob(2, 20, 0.7);
  other_control.parameter_name = "Freq";
  // In the second case event 2 reports its own previous value, 0.1, and event 3 takes 0.8 from
  // event 2. An event without a value still yields a record and passes 0.2 on. The time -5 becomes
  // a huge unsigned number, 2^64 - 5, so it sorts after 10 and picks up 0.2.
  const std::vector<Case> cases = {
      {"three moves", {knob(1, 10, 0.2), knob(2, 20, 0.5), knob(3, 30, 0.9)}, {std::nullopt, 0.2, 0.5}},
      {"an event's own previous value wins", {knob(1, 10, 0.5), knob(2, 20, 0.8, 0.1), knob(3, 30, 0.9)},
       {std::nullopt, 0.1, 0.8}},
      {"an event without value keeps the carry", {knob(1, 10, 0.2), knob(2, 20, std::nullopt), knob(3, 30, 0.9)},
       {std::nullopt, 0.2, 0.2}},
      {"ids, not names, make the control", {knob(1, 10, 0.2), renamed}, {std::nullopt, 0.2}},
      {"another control carries apart", {knob(1, 10, 0.2), other_control, knob(3, 30, 0.9)},
       {std::nullopt, std::nullopt, 0.2}},
      {"same millisecond in id order", {knob(10, 5, 0.3), knob(9, 5, 0.1)}, {std::nullopt, 0.1}},
      {"a negative stored time comes last",
       {knob(1, static_cast<uint64_t>(int64_t{-5}), 0.9), knob(2, 10, 0.2)}, {std::nullopt, 0.2}},
      {"nothing in, nothing out", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(befores(derive_parameter_changes(c.events, {})), c.want) << c.name;
  }
}

// b sets a display text but no percent, so c takes the text from b and the percent, 20, from a.
TEST(ParameterDerivation, PercentAndDisplayCarryEachOnTheirOwn) {
  auto a = knob(1, 10, 0.2);
  a.parameter_value_percent = 20;
  a.parameter_display_value = "-6 dB";
  auto b = knob(2, 20, 0.4);
  b.parameter_display_value = "-3 dB";
  auto c = knob(3, 30, 0.6);
  const auto changes = derive_parameter_changes({a, b, c}, {});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].before_value_percent, 20.0);
  EXPECT_EQ(changes[1].before_display_value, "-6 dB");
  EXPECT_EQ(changes[2].before_value_percent, 20.0);
  EXPECT_EQ(changes[2].before_display_value, "-3 dB");
}

TEST(ParameterDerivation, ControlKeysFallBackFromSavedIdsToLiveIdsToNames) {
  struct Case {
    std::optional<std::string> als, live, name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"als:5", "12", "Bass", "als:5"},
      {std::nullopt, "12", "Bass", "12"},
      {std::nullopt, std::nullopt, "Bass", "Bass"},
      {"", "12", "Bass", "Bass"},  // an empty saved id goes straight to the name
      {std::nullopt, "", "Bass", "Bass"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  // The same three texts fill the track and the device fields, so both parts of the key are
  // expected to fall back alike.
  for (const auto& c : cases) {
    ChangeEvent e;
    e.als_track_id = c.als;
    e.track_id = c.live;
    e.track_name = c.name;
    e.als_device_id = c.als;
    e.device_id = c.live;
    e.device_name = c.name;
    e.parameter_name = "Gain";
    EXPECT_EQ(control_key(e), (ControlKey{c.want, c.want, "Gain"})) << c.want;
  }
}

TEST(ParameterDerivation, RecordsCarryTheEventAndTheirParameterRow) {
  ParameterIndex index;
  // Keyed by the saved ids; linked carries those next to its live ids 12 and 7, so a match shows
  // that the saved ones are used.
  index[ControlKey{"als:5", "als:5/9", "Gain"}] = "S::t::12::d::7::p::idx0";
  auto linked = knob(412, 1'000, 0.5);
  linked.als_track_id = "als:5";
  linked.als_device_id = "als:5/9";
  linked.event_type = "automation_edited";
  linked.automation_start_ms = 1500;
  linked.parameter_is_quantized = false;
  auto unknown = knob(413, 2'000, 0.6);
  unknown.parameter_name = "Freq";
  auto nameless = knob(414, 3'000, 0.7);
  nameless.event_type = "volume_changed";
  nameless.parameter_name.reset();

  const auto changes = derive_parameter_changes({linked, unknown, nameless}, index);
  // Three events give two records: the one without a parameter name is left out, while Freq, which
  // has no index entry, is kept with an empty parameter id.
  ASSERT_EQ(changes.size(), 2u);
  // before_value stays unset in the expected record because this is the control's first event.
  ParameterChange want;
  want.id = "pc::412";
  want.event_type = "automation_edited";
  want.parameter_id = "S::t::12::d::7::p::idx0";
  want.track_name = "Bass";
  want.track_id = "12";
  want.device_id = "7";
  want.als_track_id = "als:5";
  want.als_device_id = "als:5/9";
  want.device_name = "EQ";
  want.parameter_name = "Gain";
  want.after_value = 0.5;
  want.is_quantized = false;
  want.automation_start_ms = 1500;
  want.changed_at_ms = 1'000;
  EXPECT_EQ(changes[0], want);
  EXPECT_EQ(changes[1].id, "pc::413");
  EXPECT_FALSE(changes[1].parameter_id.has_value());
  EXPECT_FALSE(changes[1].unit.has_value());
  EXPECT_FALSE(changes[1].reason.has_value());
}

}  // namespace
}  // namespace tarrow
