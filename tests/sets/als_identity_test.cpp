/*
 * Checks how the tracks and devices of a saved set are paired with those of the open set, as
 * recorded in a JSON snapshot. The IdentityLinking fixture writes a set file, stores snapshots as
 * rows in the events table, runs link_saved_set_ids and reads the resulting rows of
 * als_identity_links back. The set file and at least one snapshot must be in place before a link
 * can be made. The later tests call the parts directly: read_live_tracks for the snapshot,
 * read_saved_tracks for the set's XML, identity_name_key for names and is_track_device_element for
 * the place of a device.
 */
#include "sets/als_identity.h"

#include "base/log.h"
#include "base/text.h"
#include "sets/als_text.h"
#include "sets/xml_reader.h"
#include "set_fixtures.h"
#include "support/library_fixture.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The live side of the identity fixture: Bass (MIDI) with Eq8 and
// Compressor2, 2-Drums (audio), and the return track A-Reverb.
Json bass_drums_reverb() {
  // Ids are given both as strings and as numbers, and the numbers come back as text such as "77".
  // The reverb device has no class_name, so it can't be paired, and the main track gets no link at
  // all. That leaves three tracks and three devices, the 6 links many tests expect.
  return Json::parse(R"({
    "tracks": [
      {"id": "ptr-bass", "name": "Bass", "has_midi_input": true, "is_foldable": false,
       "devices": [{"id": 501, "class_name": "Eq8"}, {"id": "ptr-comp", "class_name": "Compressor2"}]},
      {"id": 77, "name": "2-Drums", "has_midi_input": false, "devices": [{"id": "ptr-rack", "class_name": "AudioEffectGroupDevice"}]}
    ],
    "return_tracks": [{"id": "ptr-reverb", "name": "A-Reverb", "devices": [{"id": "ptr-rv"}]}],
    "master_track": {"id": "ptr-main", "name": "Main"}
  })");
}

class IdentityLinking : public test::LibraryTest {
 protected:
  // The base class must be set up first, because the folder and the storage used here come from
  // it.
  void SetUp() override {
    LibraryTest::SetUp();
    exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('take-a', 1, 1), ('take-b', 2, 2)");
    set_path = (dir / "Song.als").string();
    test::write_set(set_path, test::fixture_text("identity_bass_drums_reverb.xml"));
  }

  // Stores one snapshot event. The time in `at` decides which snapshot is the newest, so a test
  // that adds several must raise it to have the last one used.
  void add_snapshot(const std::string& take, int64_t at, const std::string& payload,
                    const std::string& type = "live_set_snapshot") {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, "
                      "description, payload, created_at_ms) VALUES (?1, 'p', 'control_surface', ?2, ?3, 't', 'd', ?4, 0)")
                  .value();
    st.bind(1, take).bind(2, type).bind(3, at).bind(4, payload);
    ASSERT_TRUE(st.run());
  }

  // Runs one pass over the set at set_path and collects its log lines with the level in front, so
  // that a test can compare level and text together.
  std::expected<int64_t, std::string> link(AlsLinkSource source, const std::string& take = "take-a") {
    return link_saved_set_ids(storage, take, set_path, source, 5'000, [this](LogLevel level, std::string_view text) {
      logs.push_back((level == LogLevel::Warn ? "WARN " : level == LogLevel::Info ? "INFO " : "OTHER ") +
                     std::string(text));
    });
  }

  // Reads the links of one take as "kind live_ptr als_key". Descending kind puts tracks before
  // devices, and keys sort as text, so als:2 comes before als:21.
  std::vector<std::string> links(const std::string& take = "take-a") {
    std::vector<std::string> out;
    auto conn = open_connection(storage).value();
    auto st = conn.prepare("SELECT kind, live_ptr, als_key FROM als_identity_links WHERE session_id = ?1 "
                           "ORDER BY kind DESC, als_key")
                  .value();
    st.bind(1, take);
    while (st.step().value()) out.push_back(st.text(0) + " " + st.text(1) + " " + st.text(2));
    return out;
  }

  std::string set_path;
  std::vector<std::string> logs;
};

TEST_F(IdentityLinking, MatchingSetLinksTracksAndTheirDevices) {
  add_snapshot("take-a", 10, bass_drums_reverb().dump());
  auto n = link(AlsLinkSource::Saved);
  ASSERT_TRUE(n) << n.error();
  // The count covers three tracks and three devices. A device key joins two saved ids: als:21/5 is
  // device 5 on track 21.
  EXPECT_EQ(*n, 6);
  const std::vector<std::string> want = {
      "track ptr-reverb als:2",   "track ptr-bass als:21",    "track 77 als:22",
      "device 501 als:21/5",      "device ptr-comp als:21/9", "device ptr-rack als:22/3",
  };
  EXPECT_EQ(links(), want) << "the rack's inner Saturator is not linked; Reverb has no class on the live side";
  EXPECT_TRUE(logs.empty());

  // Unchanged keys count nothing the second time.
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 0);
}

TEST_F(IdentityLinking, SnapshotPassWithEverythingLinkedDoesNotReadTheSet) {
  add_snapshot("take-a", 10, bass_drums_reverb().dump());
  ASSERT_EQ(link(AlsLinkSource::Snapshot).value(), 6);
  // Removing the file shows which pass opens it. A Snapshot pass with nothing left to link returns
  // 0 without the file, while a Saved pass reads it again and reports the failed open.
  fs::remove(set_path);
  EXPECT_EQ(link(AlsLinkSource::Snapshot).value(), 0);
  EXPECT_EQ(link(AlsLinkSource::Saved).error(),
            "cannot open " + set_path + ": No such file or directory (os error 2)");
}

TEST_F(IdentityLinking, WithoutASnapshotOfItsOwnTheNewestOfAnyTakeIsUsed) {
  // The unreadable snapshot is the older of the two and so does no harm. The newer one has the
  // other event type, set_snapshot, which counts just as well.
  add_snapshot("take-b", 5, "not json");
  add_snapshot("take-b", 10, bass_drums_reverb().dump(), "set_snapshot");
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 6);
  EXPECT_EQ(links().size(), 6u);
  // Links belong to the take that asked for them, not to the take whose snapshot was borrowed.
  EXPECT_TRUE(links("take-b").empty());
}

TEST_F(IdentityLinking, NoSnapshotAnywhere) {
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 0);
  EXPECT_EQ(logs, std::vector<std::string>{"INFO ALS-LINK: no snapshot of the open set yet; " + set_path + " not linked"});
  // A track without an id is dropped, and return_tracks must be an array, so no live track remains
  // to be paired.
  add_snapshot("take-a", 10, R"({"tracks": [{"name": "no id"}], "return_tracks": {"id": 1}})");
  logs.clear();
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 0);
  EXPECT_TRUE(logs.empty()) << "an empty live side ends the pass quietly";
}

TEST_F(IdentityLinking, SetsThatDoNotLineUpLinkNothing) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  // Each change is made to a fresh copy of the matching snapshot, so just one difference is at
  // work in each case.
  const std::vector<Case> cases = {
      {"order changed", [](Json& s) { std::swap(s["tracks"][0], s["tracks"][1]); }},
      {"one track more open", [](Json& s) { s["tracks"].push_back({{"id", "new"}, {"name", "New"}}); }},
      {"MIDI track against an audio track", [](Json& s) { s["tracks"][1]["has_midi_input"] = true; }},
      {"a name differs", [](Json& s) { s["tracks"][0]["name"] = "Bass 2"; }},
      {"group against a MIDI track", [](Json& s) { s["tracks"][0]["is_foldable"] = true; }},
  };
  int64_t at = 10;
  for (const auto& c : cases) {
    Json snapshot = bass_drums_reverb();
    c.change(snapshot);
    // The rising time makes this case's snapshot the newest. The open count in the expected
    // message confirms it: 4 when a track was added and 3 otherwise.
    add_snapshot("take-a", at++, snapshot.dump());
    const size_t open = read_live_tracks(snapshot).size();
    logs.clear();
    EXPECT_EQ(link(AlsLinkSource::Saved).value(), 0) << c.what;
    EXPECT_EQ(logs, std::vector<std::string>{"WARN ALS-LINK: " + set_path +
                                             " doesn't line up with the open set right after a save (3 tracks saved, " +
                                             std::to_string(open) + " open); nothing linked"})
        << c.what;
    logs.clear();
    // The same mismatch is a warning right after a save, when both sides should agree, but only
    // information in a Snapshot pass, since the open set may have been edited since then.
    EXPECT_EQ(link(AlsLinkSource::Snapshot).value(), 0) << c.what;
    EXPECT_EQ(logs, std::vector<std::string>{"INFO ALS-LINK: " + set_path + " has changed since the last save (3 tracks "
                                             "saved, " + std::to_string(open) + " open); linking at the next save"})
        << c.what;
  }
  // Pairing is all or nothing across tracks: with "Bass 2" the drums and the reverb still match,
  // and yet they get no link either.
  EXPECT_TRUE(links().empty());
}

TEST_F(IdentityLinking, SavedTrackWithoutIdLinksNothing) {
  // Only one of the three saved tracks loses its Id, and still the whole set is left unlinked,
  // with a single log line.
  test::write_set(set_path, replace_all(test::fixture_text("identity_bass_drums_reverb.xml"), "<AudioTrack Id=\"22\">",
                                        "<AudioTrack>"));
  add_snapshot("take-a", 10, bass_drums_reverb().dump());
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 0);
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(IdentityLinking, LiveTrackWithoutKindMatchesAnySavedKind) {
  Json snapshot = bass_drums_reverb();
  // A missing has_midi_input and one of the wrong type, such as the string "no", both leave the
  // kind open. Name and order then have to do, and all 6 links are made.
  snapshot["tracks"][0].erase("has_midi_input");
  snapshot["tracks"][1]["has_midi_input"] = "no";
  add_snapshot("take-a", 10, snapshot.dump());
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 6);
}

TEST_F(IdentityLinking, DevicesMustAgreeAtEveryPosition) {
  Json snapshot = bass_drums_reverb();
  // The Eq8 at the first position still agrees, but one differing position drops the device links
  // of the whole track: 6 - 2 = 4. The rack on the other track is not affected.
  snapshot["tracks"][0]["devices"][1]["class_name"] = "GlueCompressor";
  add_snapshot("take-a", 10, snapshot.dump());
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 4);
  EXPECT_EQ(links().size(), 4u) << "the Bass track keeps only its track link";
}

TEST_F(IdentityLinking, DamagedSetsGiveThePosition) {
  add_snapshot("take-a", 10, bass_drums_reverb().dump());
  test::write_set(set_path, "<Ableton><Tracks></Ableton>");
  // The opening tags take 9 and 8 bytes, so the wrong closing tag starts at byte 17, and its name,
  // after "</", at byte 19.
  EXPECT_EQ(link(AlsLinkSource::Saved).error(), "at byte 19: mismatched tag");
  const std::string good = gzip_bytes(test::fixture_text("identity_bass_drums_reverb.xml"));
  // A gzip file ends in an 8-byte trailer of checksum and length. Cutting 20 bytes removes it and
  // part of the compressed data as well.
  test::write_bytes(set_path, good.substr(0, good.size() - 20));
  EXPECT_EQ(link(AlsLinkSource::Saved).error(), "cannot read " + set_path + ": " + std::string(kSetCutShortOrDamaged));
}

TEST_F(IdentityLinking, RealLiveNineSetLinesUpWithItsSnapshot) {
  fs::copy_file(test::test_data("sets/live9-small.als"), set_path, fs::copy_options::overwrite_existing);
  const Json snapshot = Json::parse(R"({
    "tracks": [
      {"id": 1, "name": "*** BASS GROUP ***", "is_foldable": true},
      {"id": 2, "name": "that midi", "has_midi_input": true},
      {"id": 3, "name": "that audio", "has_midi_input": false},
      {"id": 4, "name": "*** CHORDS GROUP ***", "is_foldable": true},
      {"id": 5, "name": "this midi", "has_midi_input": true},
      {"id": 6, "name": "this audio", "has_midi_input": false},
      {"id": 7, "name": "*** DRUMS GROUP ***", "is_foldable": true}
    ],
    "return_tracks": [
      {"id": 8, "name": "A-Reverb", "devices": [{"id": 80, "class_name": "Reverb"}]},
      {"id": 9, "name": "B-Delay", "devices": [{"id": 90, "class_name": "CrossDelay"}]}
    ]
  })");
  add_snapshot("take-a", 10, snapshot.dump());
  // Seven tracks, two returns and one device on each return make 11.
  EXPECT_EQ(link(AlsLinkSource::Saved).value(), 11);
  const auto stored = links();
  EXPECT_NE(std::find(stored.begin(), stored.end(), "device 90 als:3/7"), stored.end());
  EXPECT_NE(std::find(stored.begin(), stored.end(), "track 5 als:15"), stored.end());
}

TEST(IdentityNameKey, OnlyOneLeadingTrackNumberGoes) {
  // Digits go only when a hyphen follows them directly, and only once: "1-2-Bass" keeps "2-Bass"
  // and "1 - Keys" stays whole. White space at both ends goes too, including the no-break space
  // and the em space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1-Audio", "Audio"}, {"12-Audio", "Audio"},  {"  Audio \t", "Audio"}, {"Audio-1", "Audio-1"},
      {"-Audio", "-Audio"}, {"123", "123"},         {"7-", ""},              {"1-2-Bass", "2-Bass"},
      {"A-Reverb", "A-Reverb"}, {"\u00a01-Keys\u2003", "Keys"}, {"1 - Keys", "1 - Keys"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(identity_name_key(name), key) << name;
}

TEST(LiveTracks, WrongKindsCountAsMissing) {
  const Json snapshot = Json::parse(R"({
    "tracks": [
      {"id": "", "name": "empty id"}, {"id": true}, "not an object",
      {"id": 1.5, "name": 7, "is_foldable": true, "has_midi_input": true, "devices": "none"},
      {"id": "a", "is_foldable": 1, "has_midi_input": false,
       "devices": [{"id": ""}, {"id": 3, "class_name": ""}, 4, {"class_name": "X"}]}
    ],
    "return_tracks": [{"id": "r", "is_foldable": true}]
  })");
  const auto tracks = read_live_tracks(snapshot);
  // An entry needs an id that is a number or a non-empty string. The empty id, the id true and the
  // bare string drop out, leaving 1.5, "a" and the return track.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].id, "1.5");
  EXPECT_EQ(tracks[0].name, "");
  // A true is_foldable wins over has_midi_input. In the next track is_foldable is 1, which is not
  // a boolean and is ignored, so has_midi_input decides.
  EXPECT_EQ(tracks[0].kind, "group");
  EXPECT_TRUE(tracks[0].devices.empty());
  EXPECT_EQ(tracks[1].kind, "audio");
  // Devices follow the same id rule, so only the one with id 3 remains, and its empty class name
  // counts as absent.
  ASSERT_EQ(tracks[1].devices.size(), 1u);
  EXPECT_EQ(tracks[1].devices[0].id, "3");
  EXPECT_EQ(tracks[1].devices[0].class_name, std::nullopt);
  // Standing in return_tracks settles the kind, even when is_foldable is set.
  EXPECT_EQ(tracks[2].kind, "return");
  EXPECT_TRUE(read_live_tracks(Json::array()).empty());
}

TEST(SavedTracks, TracksUnderTracksWithTheirOwnDevicesOnly) {
  auto tracks = read_saved_tracks(test::fixture_text("identity_bass_drums_reverb.xml"));
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 3u);
  // The saved name keeps its leading space here. It still pairs with the live "Bass" because names
  // are compared through their keys.
  EXPECT_EQ((*tracks)[0].name, " Bass");
  EXPECT_EQ((*tracks)[0].kind, "midi");
  ASSERT_EQ((*tracks)[0].devices.size(), 2u);
  EXPECT_EQ((*tracks)[0].devices[1].class_name, "Compressor2");
  EXPECT_EQ((*tracks)[0].devices[1].id, "9");
  ASSERT_EQ((*tracks)[1].devices.size(), 1u) << "the Saturator inside the rack is not the track's own";
  EXPECT_EQ((*tracks)[2].id, "2");
}

TEST(SavedTracks, RealLiveNineSet) {
  auto text = read_set_text(test::test_data("sets/live9-master-template.als").string());
  ASSERT_TRUE(text);
  auto tracks = read_saved_tracks(*text);
  ASSERT_TRUE(tracks) << tracks.error();
  // Tracks and returns are counted together, with the returns at the end of the list.
  ASSERT_EQ(tracks->size(), 39u);
  size_t devices = 0;
  for (const auto& t : *tracks) devices += t.devices.size();
  EXPECT_EQ(devices, 37u);
  EXPECT_EQ((*tracks)[0].name, "1-MIDI");
  EXPECT_EQ((*tracks)[8].name, "9-DRUMS - THAT 808 KIT");
  ASSERT_EQ((*tracks)[8].devices.size(), 2u);
  EXPECT_EQ((*tracks)[8].devices[0].class_name, "DrumGroupDevice");
  EXPECT_EQ((*tracks)[8].devices[1].class_name, "PluginDevice");
  EXPECT_EQ(tracks->back().kind, "return");
}

TEST(DevicePosition, ExactlyUnderTheTracksOwnChain) {
  ElementStack s;
  for (auto n : {"Ableton", "LiveSet", "Tracks", "MidiTrack", "DeviceChain", "DeviceChain", "Devices"}) s.push(n);
  // The number 3 stands for the elements above MidiTrack. The answer is yes only while Devices
  // itself is on top, so a device already pushed onto the stack no longer counts.
  EXPECT_TRUE(is_track_device_element(s, 3));
  EXPECT_FALSE(is_track_device_element(s, 2));
  s.push("Eq8");
  EXPECT_FALSE(is_track_device_element(s, 3));
}

}  // namespace
}  // namespace tarrow
