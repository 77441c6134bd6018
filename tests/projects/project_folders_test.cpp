/*
 * Checks how a folder path is turned into a project name and which folders under a chosen one
 * count as projects. The search cases build real trees in a temporary directory, and
 * find_project_folders answers with the name and path of each folder found, or with an error text.
 */
#include "projects/project_folders.h"

#include "projects/folder_tree.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::put_file;
namespace fs = std::filesystem;

TEST(ProjectNameFromFolder, KeepsDotsAndDropsLivesProjectWord) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Project is dropped as a capitalised last word after a name, so "Live Jam project" keeps it.
  // Separators at the end are skipped, in either style. Where no usable name is left, as for a
  // root, a blank folder name or bytes that are not UTF-8, the fallback is "Connected Project".
  const Case cases[] = {
      {"/music/Night Drive Project", "Night Drive"},
      {"/music/Mix 1.2 Project", "Mix 1.2"},
      {"/music/Track 2.1", "Track 2.1"},
      {"/music/Project", "Project"},
      {"/music/Live Jam project", "Live Jam project"},
      {"/music/ Spaced Project /", "Spaced"},
      {"D:\\Music\\Alpha Project\\", "Alpha"},
      {"/music/Song Project/Song.als", "Song"},
      {"/music/ Project Project", "Project"},
      {"/", "Connected Project"},
      {"D:\\", "Connected Project"},
      {"/music/ Project", "Project"},
      {"/music/   /", "Connected Project"},
      {std::string("/music/bad\xff") + "name", "Connected Project"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_name_from_folder(c.path), c.name) << c.path;
}

TEST(FindProjectFolders, FindsSubfoldersThatHoldASetButNoBackup) {
  test::TempDir dir;
  const fs::path music = dir.path() / "Music";
  put_file(music / "Alpha Project/Alpha.als");
  put_file(music / "Alpha Project/Backup/Alpha [2024-01-01 101010].als");
  put_file(music / "Backup/Old.als");
  put_file(music / "BACKUP/Older.als");
  put_file(music / "Backups/Kept.als");
  put_file(music / "beta/beta.ALS");
  put_file(music / "Samples/kick.wav");
  fs::create_directories(music / "Odd/x.als");  // a folder named like a set still marks a project
  put_file(music / "loose.als.txt");
  fs::create_directories(dir.path() / "elsewhere");
  put_file(dir.path() / "elsewhere/Linked/Linked.als");
  fs::create_directory_symlink(dir.path() / "elsewhere/Linked", music / "Linked Project");

  auto found = find_project_folders(music.string());
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> names;
  for (const auto& f : *found) names.push_back(f.name + "=" + fs::path(f.path).filename().string());
  // Backup is skipped in both spellings above, while Backups is an ordinary name. The order
  // ignores case: by bytes, beta would come after Odd. The linked folder is followed and keeps its
  // path inside Music.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha=Alpha Project", "Backups=Backups", "beta=beta", "Linked=Linked Project",
                                             "Odd=Odd"}));
  EXPECT_EQ((*found)[0].path, (music / "Alpha Project").string());
}

TEST(FindProjectFolders, TakesTheChosenFolderItselfWhenItHoldsASet) {
  test::TempDir dir;
  const fs::path song = dir.path() / "Song Project";
  put_file(song / "Song.als");
  put_file(song / "Backup/Song [1].als");
  auto only = find_project_folders(song.string());
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (std::vector<FoundFolder>{{"Song", song.string()}}));

  put_file(song / "Stems/Stems.als");
  // A set in the chosen folder does not stop the search: Stems below it is reported too, and
  // Backup is still left out.
  auto both = find_project_folders(song.string());
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (std::vector<FoundFolder>{{"Song", song.string()}, {"Stems", (song / "Stems").string()}}));
}

TEST(FindProjectFolders, RefusesWhatIsNotAFolder) {
  test::TempDir dir;
  put_file(dir.path() / "file.als");
  EXPECT_EQ(find_project_folders((dir.path() / "file.als").string()).error(), "That path is not a folder.");
  EXPECT_EQ(find_project_folders((dir.path() / "missing").string()).error(), "That path is not a folder.");
  auto empty = find_project_folders(dir.path().string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 1u);  // the chosen folder holds file.als
  // A missing folder simply holds no set; no error comes back.
  EXPECT_FALSE(folder_has_set(dir.path() / "missing"));
}

}  // namespace
}  // namespace tarrow
