/*
 * Table-driven test of how focus snapshots and track creation events are merged into one list of
 * tracks. Each case lists its events from oldest to newest; the fixture stores them and reads the
 * tracks over a fresh connection, and the test compares name, id, type and device count by
 * position. The expected lists put tracks described by a focus payload first and tracks known just
 * from a creation event after them.
 */
#include "changes/focus_tracks.h"

#include "changes_library.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// track_name and track_type go into the event row's own columns, apart from any name inside the
// payload.
struct Ev {
  std::string type;
  std::string payload;  // JSON of a focus event; empty for none
  std::optional<std::string> track_name = std::nullopt;
  std::optional<std::string> track_type = std::nullopt;
};

struct Want {
  std::optional<std::string> name;
  std::optional<std::string> id;
  TrackType type;
  size_t devices = 0;
};

class FocusTracks : public test::ChangesLibrary {
 protected:
  // Clears the events first so that cases can't affect each other, then spaces the new ones 10 ms
  // apart, which makes list order the time order. The session row is not touched, so the test adds
  // it just once.
  std::vector<ParsedTrack> focus(const std::vector<Ev>& events) {
    exec("DELETE FROM events");
    int64_t t = 0;
    for (const auto& e : events) {
      test::Columns cols;
      if (!e.payload.empty()) cols.emplace_back("payload", test::text(e.payload));
      if (e.track_name) cols.emplace_back("track_name", test::text(*e.track_name));
      if (e.track_type) cols.emplace_back("track_type", test::text(*e.track_type));
      add_event("S", e.type, t += 10, cols);
    }
    auto conn = open_connection(storage).value();
    auto tracks = read_focus_tracks(conn, "S");
    EXPECT_TRUE(tracks) << tracks.error();
    return tracks ? *tracks : std::vector<ParsedTrack>{};
  }
};

TEST_F(FocusTracks, NewestDescriptionOfEachTrackThenUnaccountedCreatedTracks) {
  add_session("S");
  const std::string focus_type = "selected_track_focus_snapshot";
  struct Case {
    const char* name;
    std::vector<Ev> events;
    std::vector<Want> want;
  };
  // In the second case track 5 is described at 10, 30 and 40 ms; the last one gives Sub with one
  // device, yet the track stays ahead of track 6, seen at 20. In the last case Bass and Temp are
  // both created and deleted: Temp disappears, but Bass stays because a focus event described it.
  // Pad is created twice and keeps the first type, MIDI.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one track described three times",
       {{focus_type, R"({"id":5,"name":"Bass","devices":[]})"},
        {"selected_track_snapshot", R"({"id":6,"name":"Keys"})"},
        {focus_type, R"({"id":5,"name":"Bass"})"},
        {focus_type, R"({"id":5,"name":"Sub","devices":[{"name":"Reverb"}]})"}},
       {{"Sub", "5", TrackType::Audio, 1}, {"Keys", "6", TrackType::Audio}}},
      {"a name belongs to the track that carried it last",
       {{focus_type, R"({"id":5,"name":"Keys"})"}, {focus_type, R"({"id":9,"name":"Keys"})"}},
       {{"Keys", "9", TrackType::Audio}}},
      {"keys from names, unusable payloads passed over",
       {{focus_type, R"({"id":null,"name":"Lead"})"},
        {focus_type, R"({"name":""})"},
        {focus_type, R"({"id":3,"name":"Gone","available":false})"},
        {focus_type, "not json"},
        {focus_type, std::string(20'000, '[') + std::string(20'000, ']')}},
       {{"Lead", std::nullopt, TrackType::Audio}}},
      {"an instrument or a MIDI clip makes a MIDI track unless it says otherwise",
       {{focus_type, R"({"id":1,"devices":[{"role":"instrument"}]})"},
        {focus_type, R"({"id":2,"clips":[{"is_midi_clip":1}]})"},
        {focus_type, R"({"id":3,"has_midi_input":false,"devices":[{"role":"instrument"}]})"}},
       {{std::nullopt, "1", TrackType::Midi, 1},
        {std::nullopt, "2", TrackType::Midi},
        {std::nullopt, "3", TrackType::Audio, 1}}},
      {"the number 7 and the text \"7\" are two tracks",
       {{focus_type, R"({"id":7,"name":"A"})"}, {focus_type, R"({"id":"7","name":"B"})"}},
       {{"A", "7", TrackType::Audio}, {"B", "7", TrackType::Audio}}},
      {"created tracks follow, once each, unless deleted or described",
       {{"track_created", "", "Pad", "midi"},
        {focus_type, R"({"id":1,"name":"Bass"})"},
        {"track_created", "", "Pad", "audio"},
        {"track_created", "", "Bus", "group"},
        {"track_created", "", "Bass", "audio"},
        {"track_created", "", "Temp", "audio"},
        {"track_deleted", "", "Temp"},
        {"track_deleted", "", "Bass"}},
       {{"Bass", "1", TrackType::Audio}, {"Pad", std::nullopt, TrackType::Midi}, {"Bus", std::nullopt, TrackType::Group}}},
  };
  for (const auto& c : cases) {
    const auto tracks = focus(c.events);
    // Stops at a size mismatch, since the loop below indexes want by the position in tracks.
    ASSERT_EQ(tracks.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_EQ(tracks[i].name, c.want[i].name) << c.name << " #" << i;
      // Id 7 as a number and as text both read as "7" here, so that case tells the two tracks
      // apart by name.
      EXPECT_EQ(tracks[i].ableton_id, c.want[i].id) << c.name << " #" << i;
      EXPECT_EQ(tracks[i].track_type, c.want[i].type) << c.name << " #" << i;
      EXPECT_EQ(tracks[i].devices.size(), c.want[i].devices) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace tarrow
