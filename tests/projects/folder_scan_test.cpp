/*
 * Checks how a project folder is measured, how its sets become sessions and how a later save
 * refreshes the stored facts, using files in a temporary folder and a test library.
 * inspect_project_folder and list_folder_sets are given a path, while scan_project_folder starts
 * from a project id, finds its source and writes both sessions and metadata.
 * refresh_folder_after_save goes from a take to its project and measures only if the saved set
 * lies in that project's folder. The expected counts rest on the tree make_song_folder builds, so
 * a file added there changes them.
 */
#include "projects/folder_scan.h"

#include "projects/folder_tree.h"
#include "projects/project_store.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

using test::put_file;
using test::set_modified_ms;
namespace fs = std::filesystem;

constexpr int64_t kSongTime = 1'600'000'000'123;

// Song.als, SONG 2.ALS, Backup with two older sets, Samples/Recorded/take1.wav,
// Kick.AIF and notes.txt.
fs::path make_song_folder(const fs::path& parent) {
  const fs::path song = parent / "Song Project";
  put_file(song / "Song.als", "12345");
  put_file(song / "SONG 2.ALS", "123");
  put_file(song / "Backup/Song [2024-01-01 101010].als", "1");
  put_file(song / "Backup/Song [2024-01-02 101010].als", "1");
  put_file(song / "Samples/Recorded/take1.wav", "1234567890");
  put_file(song / "Kick.AIF", "12");
  put_file(song / "notes.txt", "");
  // Times are set once all files are written, since writing a file changes its time. The newest
  // file is take1.wav, two folders down and not a set, so the latest time is right only if the
  // whole tree is searched.
  set_modified_ms(song / "Song.als", kSongTime);
  set_modified_ms(song / "SONG 2.ALS", kSongTime - 1000);
  set_modified_ms(song / "Samples/Recorded/take1.wav", kSongTime + 5000);
  for (const char* f : {"Backup/Song [2024-01-01 101010].als", "Backup/Song [2024-01-02 101010].als", "Kick.AIF",
                        "notes.txt"})
    set_modified_ms(song / f, kSongTime - 9000);
  return song;
}

class FolderScan : public test::LibraryTest {
 protected:
  void add_project(const std::string& id, std::optional<std::string> source) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) "
                      "VALUES (?1, ?1, ?2, 1, 1)")
                  .value();
    st.bind(1, id).bind(2, source);
    ASSERT_TRUE(st.run());
  }
};

TEST_F(FolderScan, MeasuresTheWholeTreeAndListsOnlyTheTopSets) {
  const fs::path song = make_song_folder(dir.path());
  const auto sets = list_folder_sets(song);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name, "Song");
  EXPECT_EQ(sets[0].path, (song / "Song.als").string());
  EXPECT_EQ(sets[0].modified_ms, kSongTime);
  EXPECT_EQ(sets[1].name, "SONG 2");
  EXPECT_EQ(sets[1].modified_ms, kSongTime - 1000);

  auto facts = inspect_project_folder(song, *clock);
  ASSERT_TRUE(facts) << facts.error();
  // Files of 5 + 3 + 1 + 1 + 10 + 2 + 0 bytes make 22. The two sets in Backup are part of the file
  // count and the size but not of als_file_count. Kick.AIF counts as audio beside take1.wav, so
  // the case of an extension does not matter.
  EXPECT_EQ(facts->file_count, 7u);
  EXPECT_EQ(facts->als_file_count, 2u);
  EXPECT_EQ(facts->audio_file_count, 2u);
  EXPECT_EQ(facts->total_size_bytes, 22u);
  EXPECT_EQ(facts->latest_file_modified_at_ms, static_cast<uint64_t>(kSongTime + 5000));
  EXPECT_EQ(facts->scanned_at_ms, static_cast<uint64_t>(now()));
  EXPECT_TRUE(facts->modified_at_ms.has_value());
}

TEST_F(FolderScan, FollowsNoLinkAndStopsAtTheDepthLimit) {
  const fs::path song = dir.path() / "Song";
  put_file(song / "Song.als");
  put_file(dir.path() / "big/a.wav", std::string(1000, 'a'));
  put_file(dir.path() / "big/b.wav", std::string(1000, 'b'));
  fs::create_directory_symlink(dir.path() / "big", song / "Big");
  fs::create_directory_symlink(song, song / "Loop");  // a link back into the tree
  fs::create_symlink(dir.path() / "big/a.wav", song / "linked.wav");
  fs::path deep = song;
  // The two deepest folders lie beyond the limit, and their files must be left out without an
  // error. The files are one byte each, so size and file count agree; a link followed into "big"
  // would add at least 1000 bytes.
  for (size_t depth = 1; depth <= kMaxFolderDepth + 2; ++depth) {
    deep /= "d";
    put_file(deep / ("at" + std::to_string(depth) + ".wav"));
  }
  auto facts = inspect_project_folder(song, *clock);
  ASSERT_TRUE(facts) << facts.error();
  // Song.als and one file in each folder down to the limit.
  EXPECT_EQ(facts->file_count, 1u + kMaxFolderDepth);
  EXPECT_EQ(facts->audio_file_count, kMaxFolderDepth);
  EXPECT_EQ(facts->total_size_bytes, 1u + kMaxFolderDepth);
}

TEST_F(FolderScan, FolderThatCannotBeMeasuredFailsWithItsReason) {
  put_file(dir.path() / "Song.als");
  fs::create_directories(dir.path() / "Empty/Nothing");
  struct Case {
    fs::path path;
    std::string error;  // empty: measured
  };
  const Case cases[] = {
      {dir.path() / "gone", "Failed to inspect project folder: No such file or directory (os error 2)"},
      {dir.path() / "Song.als", "That project source is not a folder."},
      {dir.path() / "Empty", ""},
  };
  for (const auto& c : cases) {
    auto facts = inspect_project_folder(c.path, *clock);
    if (!c.error.empty()) {
      EXPECT_EQ(facts.error(), c.error);
      continue;
    }
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->file_count, 0u);
    EXPECT_EQ(facts->total_size_bytes, 0u);
    // With no file in the tree there is no time to report, so the value stays unset instead of
    // becoming 0.
    EXPECT_FALSE(facts->latest_file_modified_at_ms);
  }
  // The list of sets reports no error: a missing folder simply yields none.
  EXPECT_TRUE(list_folder_sets(dir.path() / "gone").empty());
}

TEST_F(FolderScan, ScanAddsEachSetOnceAndRecordsTheFacts) {
  const fs::path song = make_song_folder(dir.path());
  add_project("p", song.string());
  EXPECT_EQ(scan_project_folder(storage, "p").value(), 2);
  // Each set becomes a session that starts at its file's modification time. SQLite compares the
  // names byte by byte here, so "SONG 2" comes before "Song".
  EXPECT_EQ(query("SELECT GROUP_CONCAT(capture_name || '@' || started_at_ms, ',') FROM (SELECT * FROM sessions "
                  "WHERE project_id = 'p' AND take_origin = 'scanned' ORDER BY capture_name)"),
            "SONG 2@" + std::to_string(kSongTime - 1000) + ",Song@" + std::to_string(kSongTime));
  EXPECT_EQ(query("SELECT file_count || '/' || als_file_count || '/' || audio_file_count FROM project_folder_metadata"),
            "7/2/2");
  clock->advance_ms(1000);
  // A second scan finds both sets already recorded and adds none, but it still measures the folder
  // and renews scanned_at_ms.
  EXPECT_EQ(scan_project_folder(storage, "p").value(), 0);
  EXPECT_EQ(query("SELECT scanned_at_ms FROM project_folder_metadata"), std::to_string(now()));

  put_file(song / "Song 3.als");
  set_modified_ms(song / "Song 3.als", -5000);  // a time before 1970 counts as unknown
  EXPECT_EQ(scan_project_folder(storage, "p").value(), 1);
  EXPECT_EQ(query("SELECT started_at_ms FROM sessions WHERE capture_name = 'Song 3'"), std::to_string(now()));
}

TEST_F(FolderScan, SourceThatNamesASetScansTheSetsFolderAndKeepsThePath) {
  const fs::path song = make_song_folder(dir.path());
  const std::string set_path = (song / "Song.als").string();
  add_project("p", set_path);
  add_project("none", std::nullopt);
  add_project("missing", (dir.path() / "gone").string());
  // The scan works on the folder around Song.als, so both top sets are added and not just the
  // named one, while ableton_path has to go on naming the set.
  EXPECT_EQ(scan_project_folder(storage, "p").value(), 2);
  EXPECT_EQ(query("SELECT ableton_path FROM projects WHERE id = 'p'"), set_path);
  EXPECT_EQ(query("SELECT als_file_count FROM project_folder_metadata WHERE project_id = 'p'"), "2");

  // A project without a source is no error and adds nothing, unlike an unknown id or a folder that
  // is gone.
  EXPECT_EQ(scan_project_folder(storage, "none").value(), 0);
  EXPECT_EQ(scan_project_folder(storage, "nobody").error(), "Project not found: nobody");
  EXPECT_EQ(scan_project_folder(storage, "missing").error(),
            "Failed to inspect project folder: No such file or directory (os error 2)");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE project_id != 'p'"), "0");
}

// A save of a set in the project's folder measures the folder again; a save
// of a set elsewhere, or by a take of no project, leaves the facts alone.
TEST_F(FolderScan, ASaveInTheProjectsFolderMeasuresItAgain) {
  const fs::path song = make_song_folder(dir.path());
  add_project("p", song.string());
  ASSERT_TRUE(save_folder_metadata(storage, "p", inspect_project_folder(song, *clock).value()));
  exec("INSERT INTO sessions (id, project_id, started_at_ms, created_at_ms) VALUES ('t', 'p', 1, 1), "
       "('loose', NULL, 1, 1)");
  // This name differs from SONG 2.ALS by case alone, so the count of 3 below needs a file system
  // that keeps such names apart.
  put_file(song / "Song 2.als", "1234");
  clock->advance_ms(1000);

  // Both calls succeed and answer false. The new file is already on disk, so a stored count that
  // is still 2 shows that the folder was not measured again.
  EXPECT_FALSE(refresh_folder_after_save(storage, "t", (dir.path() / "Elsewhere/Song 2.als").string()).value());
  EXPECT_FALSE(refresh_folder_after_save(storage, "loose", (song / "Song 2.als").string()).value());
  EXPECT_EQ(query("SELECT als_file_count FROM project_folder_metadata"), "2");

  EXPECT_TRUE(refresh_folder_after_save(storage, "t", (song / "Song 2.als").string()).value());
  EXPECT_EQ(query("SELECT als_file_count || '/' || scanned_at_ms FROM project_folder_metadata"),
            "3/" + std::to_string(now()));
}

}  // namespace
}  // namespace tarrow
