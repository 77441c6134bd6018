/*
 * Checks how folders are proposed as places to look for songs. Paths of captured sets are reduced
 * to the folders holding their projects, the usual places are derived from the known folders, and
 * the ranking then joins both kinds and counts the songs the library lacks. The first two are
 * tested on path text that need not exist, in Windows and Unix form; the ranking needs real
 * folders, which the fixture builds under a temporary one.
 */
#include "projects/music_folders.h"

#include "projects/folder_tree.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::put_file;
namespace fs = std::filesystem;

TEST(MusicFolders, CapturedSetsPointAtTheFolderHoldingTheirProjects) {
  const std::vector<std::string> sets = {
      "D:\\Music\\Night Drive Project\\Night Drive.als",
      "D:\\Music\\Night Drive Project\\Backup\\Night Drive [2024-01-01 101010].als",
      "D:\\Music\\Sketch\\Sketch.als",
      "  d:/music/Other PROJECT/Other.ALS ",  // the same root, spelled otherwise
      "D:\\Music\\Sketch\\render.wav",        // not a set
      "Loose.als",                            // no folder
      "/home/me/Music/Ableton/Projects/Beat Project/Beat.als",
  };
  // A folder whose name ends in " Project" is a song, so its parent is the root, also for a set in
  // its Backup folder; Sketch has no such ending and is the root itself. With case and slashes
  // ignored, the fourth path has the same root as the first, and the first spelling is kept.
  EXPECT_EQ(captured_music_roots(sets),
            (std::vector<std::string>{"D:\\Music", "D:\\Music\\Sketch", "/home/me/Music/Ableton/Projects"}));
}

TEST(MusicFolders, UsualPlacesFallBackToTheHomeFolder) {
  KnownFolders known;
  known.home = "/home/me";
  known.music = "/data/Musik";
  // Documents and desktop are not given, so they are derived from the home folder, while music
  // keeps its own path. The Ableton folders come before the plain ones. Without a home folder, as
  // below, a place that is not given is left out.
  EXPECT_EQ(music_folder_candidates(known),
            (std::vector<std::string>{"/home/me/Documents/Ableton/Projects", "/home/me/Documents/Ableton",
                                      "/data/Musik/Ableton/Projects", "/data/Musik/Ableton", "/home/me/Documents",
                                      "/data/Musik", "/home/me/Desktop"}));
  EXPECT_TRUE(music_folder_candidates(KnownFolders{}).empty());
  KnownFolders only_docs;
  only_docs.documents = "/docs";
  EXPECT_EQ(music_folder_candidates(only_docs),
            (std::vector<std::string>{"/docs/Ableton/Projects", "/docs/Ableton", "/docs"}));
}

class MusicFolderRanking : public ::testing::Test {
 protected:
  // A folder holding `n` project folders "<name>1 Project" … "<name>n Project".
  std::string folder_with_songs(const std::string& name, int n) {
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    for (int i = 1; i <= n; ++i) put_file(folder / (name + std::to_string(i) + " Project") / "Song.als");
    return folder.string();
  }
  std::vector<std::string> paths(const std::vector<MusicFolderSuggestion>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(fs::path(x.path).filename().string() + ":" + std::to_string(x.new_songs) + ":" + x.source);
    return out;
  }
  test::TempDir dir;
};

TEST_F(MusicFolderRanking, CapturedFoldersComeFirstAndKnownSongsDoNotCount) {
  const std::string captured = folder_with_songs("Captured", 1);
  const std::string known_root = folder_with_songs("Known", 2);
  const std::string usual_big = folder_with_songs("Big", 4);
  const std::string usual_small = folder_with_songs("Small", 2);
  const std::vector<std::string> sets = {captured + "/Captured1 Project/Song.als", known_root + "/Known1 Project/Song.als",
                                         known_root + "/Known2 Project/Backup/Song [1].als"};
  const std::vector<std::string> library = {known_root + "/Known1 Project", known_root + "/KNOWN2 PROJECT/Song.als",
                                            captured + "/Elsewhere"};
  auto s = rank_music_folder_suggestions(sets, {usual_small, captured, (dir.path() / "none").string(), usual_big}, library);
  // Known has no new song left and is dropped: the library entry KNOWN2 PROJECT/Song.als names a
  // set in another case and still covers Known2 Project. Captured appears among the usual folders
  // too but is listed once, and the missing folder is passed over. Big precedes Small because it
  // has more new songs.
  EXPECT_EQ(paths(s), (std::vector<std::string>{"Captured:1:captured", "Big:4:usual", "Small:2:usual"}));
  EXPECT_EQ(s[0].name, "Captured");
  EXPECT_EQ(s[0].path, captured);
}

TEST_F(MusicFolderRanking, ExaminesAtMostTwelveFolders) {
  std::vector<std::string> candidates;
  for (int i = 0; i < 14; ++i) candidates.push_back((dir.path() / ("empty" + std::to_string(i))).string());
  candidates.push_back(folder_with_songs("Late", 3));  // the 15th distinct folder
  EXPECT_TRUE(rank_music_folder_suggestions({}, candidates, {}).empty());
  // The folders that do not exist use up the limit too, so Late was out of reach in 15th place; at
  // index 11 it is the twelfth and is examined. The standard library allows inserting a copy of
  // the vector's own element.
  candidates.insert(candidates.begin() + 11, candidates.back());
  EXPECT_EQ(paths(rank_music_folder_suggestions({}, candidates, {})), (std::vector<std::string>{"Late:3:usual"}));
  EXPECT_TRUE(rank_music_folder_suggestions({}, {}, {}).empty());
}

// Seven sets of which one is a song: the suggestion says where the others are.
TEST_F(MusicFolderRanking, SaysWhereTheSetsThatAreNoSongOfTheirOwnLie) {
  const fs::path music = dir.path() / "Music";
  put_file(music / "Night Drive Project" / "Night Drive.als");
  put_file(music / "Night Drive Project" / "Night Drive v2.als");
  put_file(music / "Night Drive Project" / "Backup" / "Night Drive [2024-01-01 101010].als");
  put_file(music / "Night Drive Project" / "Backup" / "Night Drive [2024-01-02 101010].als");
  put_file(music / "Known Project" / "Known.als");
  put_file(music / "Known Project" / "Known 2.als");
  put_file(music / "Idea 1.als");
  put_file(music / "Idea 2.als");
  put_file(music / "Idea 3.als");
  put_file(music / "Backup" / "Idea 1 [2024-01-01 101010].als");
  put_file(music / "Samples" / "kick.wav");
  auto s = rank_music_folder_suggestions({}, {music.string()}, {(music / "Known Project").string()});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].new_songs, 2);  // Night Drive, and the loose sets as one song
  // The ten are Night Drive.als, which stands for its song, and 1 version, 3 loose, 2 known and 3
  // backup sets. Sets of a known song are counted here although they add no new song; kick.wav is
  // no set.
  EXPECT_EQ(s[0].counted, (SuggestedSets{.sets = 10, .version_sets = 1, .loose_sets = 3, .known_sets = 2, .backup_sets = 3}));

  // A folder of song folders alone: its own Backup folder's sets are counted too.
  const fs::path songs = dir.path() / "Songs";
  put_file(songs / "One Project" / "One.als");
  put_file(songs / "Backup" / "One [2024-01-01 101010].als");
  s = rank_music_folder_suggestions({}, {songs.string()}, {});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].counted, (SuggestedSets{.sets = 2, .backup_sets = 1}));
}

TEST(MusicFolderJson, WritesCamelCaseKeysInOrder) {
  JsonWriter w;
  // The five numbers are given in the order of the keys from sets to backupSets, and they are
  // written into the same object as the path, not a nested one.
  write_json(w, MusicFolderSuggestion{"/m", "m", 2, "usual", {7, 1, 3, 0, 2}});
  EXPECT_EQ(w.text(),
            R"({"path":"/m","name":"m","newSongs":2,"source":"usual","sets":7,"versionSets":1,"looseSets":3,"knownSets":0,"backupSets":2})");
}

}  // namespace
}  // namespace tarrow
