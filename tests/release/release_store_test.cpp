/*
 * Exercises saving, listing and deleting releases against a library on disk. A release's state is
 * spread over database rows, cover and waveform files under the organizer folder, and audio files
 * that its mixes may own, so the tests check these places separately as well as through the loaded
 * tree. Many of them save twice, because a second save merges with what is stored: some fields are
 * replaced, others keep their first value. Others change rows or files behind the store's back and
 * then load or delete.
 */
#include "release/release_store.h"

#include "records/json_form.h"
#include "release/cache_files.h"
#include "support/library_fixture.h"

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function. A
// refused record is reported and an empty release returned in its place.
OrganizerProject release_from(const std::string& json) {
  auto v = parse_json(json);
  EXPECT_TRUE(v) << v.error();
  auto r = read_organizer_project(*v);
  EXPECT_TRUE(r) << r.error();
  return r.value_or(OrganizerProject{});
}

void touch(const fs::path& path) {
  // An output stream does not create folders, so the parents have to exist before the file is
  // opened.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "audio";
}

class ReleaseStore : public test::LibraryTest {
 protected:
  fs::path organizer() const { return dir / "organizer"; }

  // A failed load is reported and gives an empty list, so the tests' `list().at(0)` then throws
  // instead of reading past the end.
  std::vector<OrganizerProject> list() {
    auto r = list_releases(storage);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<OrganizerProject>{});
  }
  // A fatal assertion leaves only this helper, not the test that called it, so the test's later
  // checks still run after a failed save.
  void save(const std::string& json) {
    auto r = save_release(storage, release_from(json));
    ASSERT_TRUE(r) << r.error();
  }
};

// The first mix has a waveform, measurements and comments deliberately out of time order; the
// second has little more than an id. Together they show both filled and absent columns in one
// save.
constexpr std::string_view kTree = R"({
  "id": "r-1", "name": "Night Drive", "artist": "Ana", "releaseDate": "2024-05-01", "notes": "n",
  "releaseType": "ep", "coverImageDataUrl": "data:image/png;base64,iVBORw0KGgo=",
  "created_at_ms": 10, "updated_at_ms": 20, "shareShowTime": true,
  "tracks": [
    {"id": "t1", "title": "Intro", "comment": "c", "includeInExport": false,
     "alsFile": {"id": "a1", "path": "/music/Intro.als", "name": "Intro"}, "finalBounceId": "m2",
     "shareAlternateBounceId": "m1",
     "bounces": [
       {"id": "m1", "fileName": "a.wav", "sourcePath": "/music/a.wav", "fileSizeBytes": 100, "durationSec": 1.5,
        "sampleRate": 48000, "channelCount": 2, "peaks": [0.25, 1], "waveformChannels": ["AAEC", "AwQF"],
        "waveformPoints": 1, "integratedLufs": -9.5, "peakDb": -0.3, "peakKind": "true", "analysisVersion": 5,
        "volume": 0.5, "added_at_ms": 30, "bitDepth": 24,
        "timedComments": [{"id": "c30", "timeSec": 30, "text": "late", "created_at_ms": 1},
                          {"id": "c10b", "timeSec": 10, "text": "second", "created_at_ms": 9},
                          {"id": "c10a", "timeSec": 10, "text": "first", "created_at_ms": 3}]},
       {"id": "m2", "fileName": "b.wav", "added_at_ms": 31}
     ]},
    {"id": "t2", "title": "Outro"}
  ]})";

TEST_F(ReleaseStore, SavesAWholeTreeAndLoadsItBack) {
  save(std::string(kTree));
  const auto releases = list();
  ASSERT_EQ(releases.size(), 1u);
  const auto& r = releases[0];

  // Comments come back by time, then by when they were written.
  auto want = release_from(std::string(kTree));
  // Two comments share the time 10, so their creation times 3 and 9 decide: `c10a` comes before
  // `c10b`.
  auto& comments = want.tracks[0].bounces[0].timed_comments;
  std::swap(comments[0], comments[2]);  // c10a, c10b, c30
  // The tree includes the cover and waveform, so equality also proves that both were read back
  // from their files.
  EXPECT_EQ(to_json(r), to_json(want));

  // The row holds just the file name; the folder is implied, which is why the next check adds
  // `covers` itself.
  EXPECT_EQ(query("SELECT cover_path FROM organizer_projects"), "cover-r-1.dataurl");
  EXPECT_TRUE(fs::exists(organizer() / "covers" / "cover-r-1.dataurl"));
  EXPECT_EQ(load_cache_file(organizer() / "waveforms", "wave-m1.json").value(), R"(["AAEC","AwQF"])");
  EXPECT_EQ(query("SELECT waveform_cache_version FROM organizer_bounces WHERE id = 'm1'"), "1");
  // A mix without a waveform has no cache version, while its empty peaks are stored as the text
  // `[]` rather than NULL.
  EXPECT_EQ(query("SELECT waveform_cache_version FROM organizer_bounces WHERE id = 'm2'"), "<null>");
  EXPECT_EQ(query("SELECT peaks FROM organizer_bounces WHERE id = 'm2'"), "[]");
  // The subquery sorts by id before joining, so the text is predictable; positions count from 0.
  EXPECT_EQ(query("SELECT group_concat(v) FROM (SELECT id || ':' || position AS v FROM organizer_tracks ORDER BY id)"), "t1:0,t2:1");
}

TEST_F(ReleaseStore, RefusesABlankIdAndChangesNothing) {
  // The second id holds two spaces and a JSON `\t` escape, which parses to a real tab, so an id
  // made of whitespace counts as blank too.
  for (const std::string id : {"", "  \\t"}) {
    auto r = save_release(storage, release_from(R"({"id":")" + id + R"(","created_at_ms":1,"updated_at_ms":1})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Organizer project id cannot be empty.");
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects"), "0");
}

// The second save tries to change the creation time to 99 and the origin to `native`, and leaves
// out the producer, share id and manifest. All five must keep their first values, while name, type
// and update time follow the new tree.
TEST_F(ReleaseStore, ALaterSaveKeepsWhereTheReleaseCameFrom) {
  save(R"({"id":"r","name":"One","created_at_ms":1,"updated_at_ms":2,"origin":"imported","sourceProducer":"P",)"
       R"("shareId":"s","originManifest":{"k":1}})");
  // The link is inserted by SQL because it is not part of the saved tree. Deleting a release
  // removes its link, so an update must not have that side effect.
  exec("INSERT INTO share_links (project_id, share_id, url) VALUES ('r', 's', 'https://x')");
  save(R"({"id":"r","name":"Two","created_at_ms":99,"updated_at_ms":3,"origin":"native","releaseType":"single"})");
  const auto r = list().at(0);
  EXPECT_EQ(r.name, "Two");
  EXPECT_EQ(r.release_type, "single");
  EXPECT_EQ(r.updated_at_ms, 3);
  EXPECT_EQ(r.created_at_ms, 1);
  EXPECT_EQ(r.origin, "imported");
  EXPECT_EQ(r.source_producer, "P");
  EXPECT_EQ(r.share_id, "s");
  EXPECT_EQ(json_compact(r.origin_manifest.value()), R"({"k":1})");
  EXPECT_EQ(query("SELECT url FROM share_links"), "https://x") << "a save must not drop the share link";
}

// Both mixes have the same `added_at_ms`, so the order loaded can only come from the stored
// positions.
TEST_F(ReleaseStore, ReorderedTracksAndMixesTakeNewPositions) {
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[
        {"id":"a","bounces":[{"id":"x","added_at_ms":1},{"id":"y","added_at_ms":1}]},{"id":"b"}]})");
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":3,"tracks":[
        {"id":"b"},{"id":"a","bounces":[{"id":"y","added_at_ms":1},{"id":"x","added_at_ms":1}]}]})");
  const auto r = list().at(0);
  ASSERT_EQ(r.tracks.size(), 2u);
  EXPECT_EQ(r.tracks[0].id, "b");
  EXPECT_EQ(r.tracks[1].bounces[0].id, "y");
  EXPECT_EQ(query("SELECT group_concat(v) FROM (SELECT id || ':' || position AS v FROM organizer_bounces ORDER BY id)"), "x:1,y:0");
}

// For `m`, a missing waveform in the second save means unchanged, not removed. For `e`, the empty
// list in the first save leaves no file, so it loads as absent.
TEST_F(ReleaseStore, AMixSavedWithoutItsWaveformKeepsTheStoredOne) {
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[
        {"id":"m","added_at_ms":1,"waveformChannels":["AAAA"]},{"id":"e","added_at_ms":1,"waveformChannels":[]}]}]})");
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":3,"tracks":[{"id":"t","bounces":[
        {"id":"m","added_at_ms":1},{"id":"e","added_at_ms":1}]}]})");
  const auto r = list().at(0);
  EXPECT_EQ(r.tracks[0].bounces[0].waveform_channels, std::vector<std::string>{"AAAA"});
  EXPECT_FALSE(r.tracks[0].bounces[1].waveform_channels);
  EXPECT_FALSE(fs::exists(organizer() / "waveforms" / "wave-e.json"));
}

TEST_F(ReleaseStore, OnlyADataUrlIsKeptAsCover) {
  // The prefix is matched case-sensitively, so `DATA:` is not taken as a cover. The save still
  // succeeds and the column is NULL.
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"coverImageDataUrl":"DATA:image/png;base64,AA=="})");
  EXPECT_FALSE(list().at(0).cover_image_data_url);
  EXPECT_EQ(query("SELECT cover_path FROM organizer_projects"), "<null>");

  // An id with nothing left for a file name saves as long as it needs no file.
  save(R"({"id":"!!!","created_at_ms":1,"updated_at_ms":2})");
  // Here the cover needs a file, and `?!?` leaves no usable characters for its name. The whole
  // save is refused, so no row may be left behind.
  auto r = save_release(storage, release_from(R"({"id":"?!?","created_at_ms":1,"updated_at_ms":2,"coverImageDataUrl":"data:x"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot derive a safe cache name from id: ?!?");
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects WHERE id = '?!?'"), "0");
}

// Three mixes separate the two conditions for deletion: `m1` is owned and inside the organizer
// folder, `m2` is owned but outside it, and `m3` is outside and not owned. Only `m1` may lose its
// file.
TEST_F(ReleaseStore, OwnedAudioIsDeletedOnlyInsideTheImportsFolderAndOnlyAfterCommit) {
  const fs::path imported = organizer() / "imports" / "imp-1" / "import-m1.wav";
  const fs::path elsewhere = dir / "Music" / "mine.wav";
  const fs::path not_owned = dir / "Music" / "kept.wav";
  for (const auto& p : {imported, elsewhere, not_owned}) touch(p);
  auto mix = [](std::string id, const fs::path& path, bool owns) {
    // The path goes into the JSON without escaping, so this works only for paths free of quotes
    // and backslashes.
    return R"({"id":")" + id + R"(","added_at_ms":1,"sourcePath":")" + path.string() + R"(","ownsAudioFile":)" +
           (owns ? "true" : "false") + "}";
  };
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[)" + mix("m1", imported, true) +
       "," + mix("m2", elsewhere, true) + "," + mix("m3", not_owned, false) + "]}]}");
  // Track ids are unique across releases, so claiming `taken` here makes the next save of `r` fail
  // at its track.
  save(R"({"id":"other","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"taken"}]})");

  // A save that fails inside its transaction deletes nothing and changes no row.
  auto failed = save_release(storage, release_from(R"({"id":"r","name":"changed","created_at_ms":1,"updated_at_ms":3,"tracks":[{"id":"taken"}]})"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to save organizer track: UNIQUE constraint failed")) << failed.error();
  EXPECT_TRUE(fs::exists(imported));
  EXPECT_EQ(query("SELECT name FROM organizer_projects WHERE id = 'r'"), "");
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_bounces"), "3");

  // The same mixes are dropped again, this time in a save that commits, so the owned import may
  // now go.
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":4,"tracks":[{"id":"t"}]})");
  EXPECT_FALSE(fs::exists(imported)) << "the organizer's own copy goes with its mix";
  EXPECT_TRUE(fs::exists(elsewhere)) << "a file outside the organizer folder is never deleted";
  EXPECT_TRUE(fs::exists(not_owned));
}

TEST_F(ReleaseStore, MissingOrDamagedExtrasLoadAsAbsent) {
  save(std::string(kTree));
  fs::remove(organizer() / "covers" / "cover-r-1.dataurl");
  fs::remove(organizer() / "waveforms" / "wave-m1.json");
  exec("UPDATE organizer_bounces SET peaks = 'not json' WHERE id = 'm1'");
  exec("UPDATE organizer_projects SET origin_manifest_json = '{broken'");
  // An `alsFile` without a path is dropped whole, although its id and name are still stored.
  // Without a name, as set for `t2` below, the path serves as the name.
  exec("UPDATE organizer_tracks SET als_path = NULL WHERE id = 't1'");
  exec("UPDATE organizer_tracks SET als_id = 'x', als_path = '/p/Set.als', als_name = NULL WHERE id = 't2'");
  const auto r = list().at(0);
  EXPECT_FALSE(r.cover_image_data_url);
  EXPECT_FALSE(r.origin_manifest);
  EXPECT_FALSE(r.tracks[0].bounces[0].waveform_channels);
  EXPECT_TRUE(r.tracks[0].bounces[0].peaks.empty());
  EXPECT_FALSE(r.tracks[0].als_file);
  EXPECT_EQ(r.tracks[1].als_file, (OrganizerAls{"x", "/p/Set.als", "/p/Set.als"}));
}

TEST_F(ReleaseStore, AColumnOfTheWrongTypeFailsTheWholeLoad) {
  save(std::string(kTree));
  // SQLite keeps text that does not look like a number even in a numeric column, so the mismatch
  // first appears on reading. Unlike damaged peaks or a damaged manifest, it fails the entire
  // list, not just this mix.
  exec("UPDATE organizer_bounces SET sample_rate = 'fast' WHERE id = 'm1'");
  auto r = list_releases(storage);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to collect organizer bounces: ")) << r.error();
}

TEST_F(ReleaseStore, ListsNewestFirstWithTiesByCreation) {
  save(R"({"id":"old","created_at_ms":1,"updated_at_ms":50})");
  save(R"({"id":"tie-early","created_at_ms":2,"updated_at_ms":100})");
  save(R"({"id":"tie-late","created_at_ms":3,"updated_at_ms":100})");
  std::vector<std::string> ids;
  for (const auto& r : list()) ids.push_back(r.id);
  // Both orderings run downwards: update time 100 comes before 50, and within the tie creation
  // time 3 comes before 2.
  EXPECT_EQ(ids, (std::vector<std::string>{"tie-late", "tie-early", "old"}));
}

TEST_F(ReleaseStore, DeletingARemovesItsRowsFilesAndShareLink) {
  save(std::string(kTree));
  const fs::path owned = organizer() / "imports" / "i" / "import-m9.wav";
  touch(owned);
  // Ownership is set by SQL after the save, so the delete has to take it from the stored row.
  exec("UPDATE organizer_bounces SET owns_audio_file = 1, source_path = '" + owned.string() + "' WHERE id = 'm2'");
  exec("INSERT INTO share_links (project_id, share_id, url) VALUES ('r-1', 's', 'u')");
  fs::remove(organizer() / "waveforms" / "wave-m1.json");  // already gone: no failure

  ASSERT_TRUE(delete_release(storage, "r-1"));
  for (const auto* table : {"organizer_projects", "organizer_tracks", "organizer_bounces", "organizer_comments", "share_links"})
    EXPECT_EQ(query(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  EXPECT_FALSE(fs::exists(organizer() / "covers" / "cover-r-1.dataurl"));
  EXPECT_FALSE(fs::exists(owned));
  // Deleting an id that was never stored counts as success, so a delete can be repeated.
  EXPECT_TRUE(delete_release(storage, "never-stored"));
}

TEST_F(ReleaseStore, ASilentMixIsSavedAndComesBackWithoutAPeak) {
  save(R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[{"id":"m","added_at_ms":1,"peakDb":null}]}]})");
  const std::string json = to_json(list().at(0));
  // The null peak is negative infinity in memory and has to survive storage; falling back to the
  // default would give `0.0` here.
  EXPECT_NE(json.find(R"("peakDb":null)"), std::string::npos) << json;
}

TEST_F(ReleaseStore, UnconfiguredLibraryAnswersItsText) {
  // A default-built storage has no database path, and the call must answer with an error instead
  // of an empty list or a silent success.
  Storage none;
  EXPECT_EQ(list_releases(none).error(), "Database path has not been configured");
  EXPECT_EQ(delete_release(none, "r").error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tarrow
