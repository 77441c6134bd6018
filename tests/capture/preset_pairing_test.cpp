/*
 * Checks how two events that report one preset change are paired: a parameter jump from
 * "control_surface" and a named load from "serum_window_observer". pair_preset_event takes the
 * event and the current time, and returns what is to be passed on. A jump that comes first waits
 * in state.held until a load merges with it or release_held_preset_events lets it go; a jump that
 * comes after a load is folded into it. The state is carried from call to call, so the order of
 * calls and the times given are the scenario under test.
 */
#include "capture/preset_pairing.h"

#include "capture_fixture.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Base time in milliseconds. The tests pass the clock as T plus an offset, so the offsets read
// directly as ages against the 5'000 ms window.
constexpr uint64_t T = 1'700'000'000'000;

// The payload's detection value together with the Serum name makes this event one to be held. The
// ids "7" and "42" and the count 118 turn up again in the merged payload expected below.
TarrowEvent jump(std::string track, std::string device = "Serum 2", uint64_t ts = T) {
  TarrowEvent e;
  e.protocol = "tarrow.protocol.v1";
  e.source = "control_surface";
  e.event_type = "device_preset_changed";
  e.timestamp_ms = ts;
  e.title = "Preset Changed";
  e.session_id = "session-1";
  e.track_name = std::move(track);
  e.device_name = std::move(device);
  e.track_id = "7";
  e.device_id = "42";
  e.payload = R"({"class_display_name":"Serum 2","class_name":"PluginDevice","detection":"parameter_jump","parameters_changed":118})";
  return e;
}

// Carries no track_id or device_id, so ids on a merged event can only have come from the jump. The
// default stamp is 123 ms after the jump's, which lets a test tell whose time was kept.
TarrowEvent load(std::optional<std::string> window_track, uint64_t ts = T + 123) {
  TarrowEvent e;
  e.protocol = "tarrow.v2";
  e.source = "serum_window_observer";
  e.event_type = "device_preset_changed";
  e.timestamp_ms = ts;
  e.title = "Serum 2 preset: BS - Wobble 01";
  e.session_id = "session-1";
  e.track_name = std::move(window_track);
  e.device_name = "Serum 2";
  e.payload = R"({"observer":"serum_window_label","preset_name":"BS - Wobble 01"})";
  return e;
}

TEST(PresetPairing, KeyDropsATrackNumberAndItsSeparators) {
  // Leading digits go only when a separator follows them: "12 - Bass" gives "bass", but "808" and
  // "2Pac" keep theirs, and a tab does not count as a separator. A name with nothing left, such as
  // "12-", gives no key at all. Lower-casing reaches beyond ASCII.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"3-Lead Synth", "lead synth"}, {" 12 - Bass ", "bass"}, {"07_.Pad", "pad"},   {"808", "808"},
      {"12-", std::nullopt},          {"2Pac", "2pac"},        {"3\tKeys", "3\tkeys"}, {"ÄRGER", "ärger"},
      {"   ", std::nullopt},          {std::nullopt, std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    TarrowEvent e;
    e.track_name = name;
    EXPECT_EQ(preset_pairing_key(e), want) << name.value_or("<none>");
  }
}

TEST(PresetPairing, JumpThenLoadMergesIntoOneNamedEvent) {
  PresetPairingState state;
  PairingNote note;
  EXPECT_TRUE(pair_preset_event(state, jump("1-Bass"), T, &note).empty());
  EXPECT_EQ(note.outcome, PairingNote::Outcome::Held);

  auto out = pair_preset_event(state, load("Bass"), T + 1'000, &note);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(note.outcome, PairingNote::Outcome::Merged);
  // The merged event carries the load's source, so the note is where the jump that went into it
  // can still be seen.
  ASSERT_TRUE(note.consumed);
  EXPECT_EQ(note.consumed->source, "control_surface");
  const TarrowEvent& m = out[0];
  EXPECT_EQ(m.source, "serum_window_observer");
  EXPECT_EQ(m.timestamp_ms, T);  // the jump's, the earlier one
  EXPECT_EQ(m.track_name, "1-Bass");
  EXPECT_EQ(m.track_id, "7");
  EXPECT_EQ(m.device_id, "42");
  EXPECT_EQ(m.title, "Serum 2 preset: BS - Wobble 01");
  // The text is compared whole, so the order of the keys matters too: both payloads are joined
  // with their keys sorted. The jump's detection value moves to "paired_with", and the window's
  // own "Bass" is kept as "window_track_name" because the jump's "1-Bass" takes its place as the
  // track name.
  EXPECT_EQ(*m.payload,
            R"({"class_display_name":"Serum 2","class_name":"PluginDevice","device_id":"42","observer":"serum_window_label",)"
            R"("paired_with":"parameter_jump","parameters_changed":118,"preset_name":"BS - Wobble 01","track_id":"7",)"
            R"("track_name":"1-Bass","window_track_name":"Bass"})");
  EXPECT_TRUE(state.held.empty());
}

TEST(PresetPairing, LoadThenJumpFoldsTheJump) {
  test::LogRecorder logs;
  PresetPairingState state;
  auto first = pair_preset_event(state, load("Bass"), T);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload, load("Bass").payload);  // passed on unchanged
  PairingNote note;
  // The far edge of the window still counts: a load aged exactly 5'000 ms takes the jump in.
  EXPECT_TRUE(pair_preset_event(state, jump("1-Bass"), T + 5'000, &note).empty());
  EXPECT_EQ(note.outcome, PairingNote::Outcome::Folded);
  EXPECT_TRUE(state.held.empty());
  EXPECT_TRUE(logs.has(LogLevel::Info, "Tarrow Studio: preset jump folded into the named Serum load before it"));
}

TEST(PresetPairing, ALoadOlderThanTheWindowIsPrunedAndTheJumpHeld) {
  PresetPairingState state;
  pair_preset_event(state, load("Bass"), T);
  PairingNote note;
  // Age is counted from the time passed in with the load, not from the load's own stamp. By that
  // stamp, T + 123, the load would be only 4'878 ms old here and would still fold the jump.
  EXPECT_TRUE(pair_preset_event(state, jump("1-Bass"), T + 5'001, &note).empty());
  EXPECT_EQ(note.outcome, PairingNote::Outcome::Held);
  EXPECT_TRUE(state.recent_loads.empty());
}

TEST(PresetPairing, HeldJumpIsReleasedAtTheWindowAndNotBefore) {
  PresetPairingState state;
  pair_preset_event(state, jump("1-Bass"), T);
  // A held jump is due once its age reaches 5'000 ms, so 4'999 releases nothing. It then comes out
  // just as it went in, without a preset name.
  EXPECT_TRUE(release_held_preset_events(state, T + 4'999).empty());
  auto released = release_held_preset_events(state, T + 5'000);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], jump("1-Bass"));
  EXPECT_TRUE(state.held.empty());
}

TEST(PresetPairing, OnlySerumParameterJumpsAreHeld) {
  struct Case {
    std::string name;
    std::string device;
    std::string payload;
    bool held;
  };
  // Two things must hold together: the detection is "parameter_jump", and Serum is named, in any
  // case, by the device or by the payload's class display name. A payload that is not an object,
  // or a name that is not a string, must lead to passing the event on rather than to a failure.
  const std::vector<Case> cases = {
      {"SerumInCapitals", "SERUM 2", R"({"detection":"parameter_jump"})", true},
      {"OnlyClassDisplayName", "Wavetable", R"({"detection":"parameter_jump","class_display_name":"Serum"})", true},
      {"NoSerumAnywhere", "Operator", R"({"detection":"parameter_jump","class_name":"OriginalSimpler"})", false},
      {"NonStringNamesIgnored", "Operator", R"({"detection":"parameter_jump","class_name":5})", false},
      {"OtherDetection", "Serum 2", R"({"detection":"manual"})", false},
      {"NoDetection", "Serum 2", R"({"parameters_changed":3})", false},
      {"PayloadNotAnObject", "Serum 2", R"([1,2])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresetPairingState state;
    TarrowEvent e = jump("Lead", c.device);
    // Replaces the default payload, whose class_display_name is "Serum 2" and would make the
    // Operator cases count as Serum.
    e.payload = c.payload;
    auto out = pair_preset_event(state, e, T);
    // An event is either held or returned by the same call, so an empty result and one held entry
    // go together.
    EXPECT_EQ(out.empty(), c.held);
    EXPECT_EQ(state.held.size(), c.held ? 1u : 0u);
  }
}

TEST(PresetPairing, LoadMergesWithTheJumpOfItsTrack) {
  PresetPairingState state;
  pair_preset_event(state, jump("1-Lead"), T);
  pair_preset_event(state, jump("2-Pad"), T + 10);
  // The track key decides before age does: "Pad" equals the key of "2-Pad", so the older "1-Lead"
  // is left waiting.
  auto out = pair_preset_event(state, load("Pad"), T + 20);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].track_name, "2-Pad");
  ASSERT_EQ(state.held.size(), 1u);
  EXPECT_EQ(state.held[0].event.track_name, "1-Lead");

  // A window without a track name takes the oldest held jump.
  auto nameless = pair_preset_event(state, load(std::nullopt), T + 30);
  ASSERT_EQ(nameless.size(), 1u);
  EXPECT_EQ(nameless[0].track_name, "1-Lead");
  EXPECT_TRUE(state.held.empty());
}

TEST(PresetPairing, SecondLoadPassesAndALaterJumpFolds) {
  PresetPairingState state;
  pair_preset_event(state, jump("Bass"), T);
  EXPECT_EQ(pair_preset_event(state, load("Bass"), T + 10)[0].source, "serum_window_observer");
  // The first load used up the only held jump. This one finds nothing to merge with, passes
  // unchanged and can still take in a later jump.
  auto second = pair_preset_event(state, load("Bass"), T + 20);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].payload, load("Bass").payload);
  PairingNote note;
  EXPECT_TRUE(pair_preset_event(state, jump("Bass"), T + 30, &note).empty());
  EXPECT_EQ(note.outcome, PairingNote::Outcome::Folded);
}

TEST(PresetPairing, MergeWithoutJumpFactsKeepsTheLoadsOwn) {
  // Called directly, the merge must cope with a jump that lacks every optional fact. Each missing
  // one falls back to the load's value, and "paired_with" is still written. No "window_track_name"
  // appears, since the load's track name was not replaced.
  TarrowEvent bare = jump("x");
  bare.track_name.reset();
  bare.track_id.reset();
  bare.device_id.reset();
  bare.payload.reset();
  TarrowEvent l = load("Bass");
  l.track_id = "9";
  const TarrowEvent m = merge_paired_events(l, bare);
  EXPECT_EQ(m.track_name, "Bass");
  EXPECT_EQ(m.track_id, "9");
  EXPECT_EQ(*m.payload, R"({"observer":"serum_window_label","paired_with":"parameter_jump","preset_name":"BS - Wobble 01"})");
}

TEST(PresetPairing, OtherTypesAndSourcesPassThrough) {
  PresetPairingState state;
  // This load stays recent enough to fold a genuine "Bass" jump at T + 1, so the event passing
  // through there shows that its type was looked at.
  pair_preset_event(state, load("Bass"), T);
  TarrowEvent other = jump("Bass");
  other.event_type = "parameter_changed";
  EXPECT_EQ(pair_preset_event(state, other, T + 1).size(), 1u);
  TarrowEvent foreign = jump("Bass");
  foreign.source = "something_else";
  // Another source only prunes the recent loads.
  EXPECT_EQ(pair_preset_event(state, foreign, T + 6'000).size(), 1u);
  EXPECT_TRUE(state.recent_loads.empty());
}

}  // namespace
}  // namespace tarrow
