/*
 * Drives track_open_set_music with hand-made events and checks what is remembered about the open
 * Live set's tempo, root note and scale. The helper after() starts from an empty state and applies
 * events in order with one open set path, so a later event shows what it keeps, replaces or
 * clears. Snapshots fill in facts, change events update them, and a different set path drops
 * everything known before. The last test reads the state through get_open_set_music, where the age
 * of the heartbeat decides whether it counts as connected.
 */
#include "capture/open_set_music.h"

#include "capture/capture_listener.h"
#include "command/lock_helpers.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

constexpr std::string_view kSet = "C:\\Music\\Song.als";

// The payload is passed as JSON text, the form the normaliser gives it, so the tracker has to
// parse it itself. With nullopt for path the key project_path is left out altogether, not set to
// null.
Json event(std::string_view type, std::string_view payload, std::optional<std::string_view> path = kSet) {
  Json e = {{"event_type", type}, {"payload", payload}};
  if (path) e["project_path"] = *path;
  return e;
}

OpenSetMusicState after(const std::vector<Json>& events, std::optional<std::string> open = std::string(kSet)) {
  OpenSetMusicState music;
  for (const auto& e : events) track_open_set_music(music, e, open);
  return music;
}

TEST(OpenSetMusic, SnapshotFillsTheFacts) {
  // The spaces around both names are there to be trimmed. The tempo is sent as the integer 128 and
  // held as a double.
  const auto m = after({event("live_set_snapshot",
                              R"({"project_name":" Song ","tempo":128,"tempo_automated":true,"root_note":9,)"
                              R"("scale_name":"  Minor ","scale_intervals":[0,2,3,5,7,8,10]})")});
  EXPECT_EQ(m.set_path, kSet);
  EXPECT_EQ(m.set_name, "Song");
  EXPECT_EQ(m.tempo, 128.0);
  EXPECT_EQ(m.tempo_automated, true);
  EXPECT_EQ(m.root_note, 9);
  EXPECT_EQ(m.scale_name, "Minor");
  EXPECT_EQ(m.scale_intervals, (std::vector<int64_t>{0, 2, 3, 5, 7, 8, 10}));
  EXPECT_FALSE(m.scale_set_by_producer);
}

TEST(OpenSetMusic, SnapshotKeepsAKnownKeyUnlessTheScaleModeFlips) {
  const Json first = event("live_set_snapshot", R"({"scale_mode":true,"root_note":9,"scale_name":"Minor"})");
  // The same mode keeps root 9 and ignores the 2; true to false is a flip and takes the 2. A
  // snapshot that does not mention the mode is no flip, so it keeps 9 as well.
  EXPECT_EQ(after({first, event("live_set_snapshot", R"({"scale_mode":true,"root_note":2})")}).root_note, 9);
  EXPECT_EQ(after({first, event("live_set_snapshot", R"({"scale_mode":false,"root_note":2})")}).root_note, 2);
  EXPECT_EQ(after({first, event("live_set_snapshot", R"({"root_note":2})")}).root_note, 9);
}

TEST(OpenSetMusic, TempoChangeTakesOnlyATempoInRange) {
  // Both ends, 20 and 999, are included, so 19.99 and 999.5 fall just outside. This event type is
  // read from "bpm" only; a "tempo" key, which a snapshot does use, is ignored.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {R"({"bpm":19.99})", std::nullopt}, {R"({"bpm":1000})", std::nullopt}, {R"({"bpm":"120"})", std::nullopt},
      {R"({"tempo":120})", std::nullopt}, {R"({"bpm":20})", 20.0},           {R"({"bpm":999})", 999.0},
      {R"({"bpm":999.5})", std::nullopt}, {R"({"bpm":121.5})", 121.5},
  };
  for (const auto& [payload, want] : cases) {
    EXPECT_EQ(after({event("tempo_changed", payload, std::nullopt)}).tempo, want) << payload;
  }
}

TEST(OpenSetMusic, ProducerScaleChange) {
  struct Case {
    std::string payload;
    std::optional<int64_t> root;
    std::optional<std::string> name;
    std::optional<std::vector<int64_t>> intervals;
    bool by_producer;
  };
  // Root notes wrap into 0 to 11 with a result that is not negative: 14 gives 2, -1 gives 11 and
  // -12 gives 0. A change needs a usable root or name to count, so intervals alone alter nothing,
  // not even the producer flag. 3.0 is a float and 18446744073709551615 does not fit a signed
  // 64-bit integer, so neither is a root. Among the intervals 3.5 and "x" are dropped and the
  // integers stay.
  const std::vector<Case> cases = {
      {R"({"root_note":14})", 2, std::nullopt, std::nullopt, true},
      {R"({"root_note":-1})", 11, std::nullopt, std::nullopt, true},
      {R"({"root_note":-12,"scale_name":"Dorian"})", 0, "Dorian", std::nullopt, true},
      {R"({"root_note":3.0})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"scale_intervals":[0,2]})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"scale_name":"0"})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"scale_name":"   "})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"root_note":4,"scale_intervals":[0,2,3.5,"x",7]})", 4, std::nullopt, std::vector<int64_t>{0, 2, 7}, true},
      {R"({"root_note":18446744073709551615})", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto m = after({event("scale_changed", c.payload, std::nullopt)});
    EXPECT_EQ(m.root_note, c.root) << c.payload;
    EXPECT_EQ(m.scale_name, c.name) << c.payload;
    EXPECT_EQ(m.scale_intervals, c.intervals) << c.payload;
    EXPECT_EQ(m.scale_set_by_producer, c.by_producer) << c.payload;
  }
}

TEST(OpenSetMusic, EmptyOrTextOnlyIntervalsClearTheList) {
  const Json known = event("scale_changed", R"({"root_note":1,"scale_intervals":[0,1]})", std::nullopt);
  // An array without a single integer clears the known list; a value that is no array, like the 5
  // further down, leaves it alone.
  for (const auto* payload : {R"({"root_note":1,"scale_intervals":[]})", R"({"root_note":1,"scale_intervals":["a"]})"}) {
    EXPECT_EQ(after({known, event("scale_changed", payload, std::nullopt)}).scale_intervals, std::nullopt) << payload;
  }
  EXPECT_EQ(after({known, event("scale_changed", R"({"root_note":1,"scale_intervals":5})", std::nullopt)}).scale_intervals,
            (std::vector<int64_t>{0, 1}));
}

TEST(OpenSetMusic, AnotherOpenSetForgetsEverything) {
  OpenSetMusicState m = after({event("scale_changed", R"({"root_note":2})", std::nullopt)});
  ASSERT_TRUE(m.scale_set_by_producer);
  // A parameter change carries no musical fact, so whatever is lost here is lost through the
  // differing set path alone.
  track_open_set_music(m, event("parameter_changed", "{}", std::nullopt), std::string("c:\\music\\song.als"));
  EXPECT_EQ(m.set_path, "c:\\music\\song.als");  // letter case counts
  EXPECT_FALSE(m.root_note);
  EXPECT_FALSE(m.scale_set_by_producer);
  track_open_set_music(m, event("heartbeat", "{}", std::nullopt), std::nullopt);
  EXPECT_FALSE(m.set_path);
}

TEST(OpenSetMusic, SnapshotWithoutASetPathStartsAStateWithoutOne) {
  OpenSetMusicState m = after({event("tempo_changed", R"({"bpm":100})", std::nullopt)});
  ASSERT_EQ(m.set_path, kSet);
  // For a snapshot the event's own path decides, not the open path passed beside it: a .wav is no
  // set, so the state has no path even though kSet is open. The old tempo of 100 goes and the
  // snapshot's 90 fills the new state. The next snapshot shows the reverse, with .ALS accepted in
  // upper case while no set is open.
  track_open_set_music(m, event("live_set_snapshot", R"({"tempo":90})", "C:\\Music\\Song.wav"), std::string(kSet));
  EXPECT_FALSE(m.set_path);
  EXPECT_EQ(m.tempo, 90.0);
  track_open_set_music(m, event("live_set_snapshot", R"({"tempo":91})", "C:\\Music\\Other.ALS"), std::nullopt);
  EXPECT_EQ(m.set_path, "C:\\Music\\Other.ALS");
  EXPECT_EQ(m.tempo, 91.0);
}

TEST(OpenSetMusic, UnreadablePayloadChangesNothingButTheSetCheck) {
  OpenSetMusicState m = after({event("tempo_changed", R"({"bpm":100})", std::nullopt)});
  // The open path stays the same, so the set check finds no change and the tempo of 100 must
  // survive. The second payload is valid JSON but an array, not an object.
  track_open_set_music(m, event("tempo_changed", "not json", std::nullopt), std::string(kSet));
  track_open_set_music(m, event("tempo_changed", R"([130])", std::nullopt), std::string(kSet));
  EXPECT_EQ(m.tempo, 100.0);
}

TEST(OpenSetMusic, CommandAnswersConnectedOnlyWhileTheHeartbeatIsFresh) {
  ManualClock clock(1'700'000'000'000, 50'000);
  Shared<ConnectionState> state;
  EXPECT_FALSE(get_open_set_music(state, clock).connected);
  record_heartbeat(state, Json{{"event_type", "heartbeat"}}, clock);
  {
    // The inner scope releases the connection lock before get_open_set_music reads the same state.
    auto conn = expect_connection_lock(state);
    track_open_set_music(conn->open_set_music, event("tempo_changed", R"({"bpm":128})", std::nullopt), std::nullopt);
  }
  clock.advance_ms(4'999);
  const OpenSetMusic fresh = get_open_set_music(state, clock);
  EXPECT_TRUE(fresh.connected);
  // The exact text fixes the key order, the whole tempo written as 128.0 and unknown facts as
  // null. Only scale_set_by_producer has a definite value from the start.
  EXPECT_EQ(to_json(fresh),
            R"({"connected":true,"set_path":null,"set_name":null,"tempo":128.0,"tempo_automated":null,)"
            R"("root_note":null,"scale_name":null,"scale_intervals":null,"scale_mode":null,"scale_set_by_producer":false})");
  clock.advance_ms(1);
  EXPECT_FALSE(get_open_set_music(state, clock).connected);
}

}  // namespace
}  // namespace tarrow
