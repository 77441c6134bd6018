#include "shell/page_path_dialog.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(PagePathDialog, TypedPathsAreTakenOnlyWhenAChooserWouldTakeThem) {
  test::TempDir temp;
  const fs::path home = temp.path();
  fs::create_directories(home / "Music" / "Beats");
  std::ofstream(home / "Music" / "Song.als") << "set";
  const std::string h = home.string();
  const auto q = [](const std::string& p) { return "\u201c" + p + "\u201d"; };
  struct Case {
    std::string typed;
    PathDialogKind kind;
    std::string path;   // taken as this whole path
    std::string error;  // or refused with this sentence
  };
  const Case cases[] = {
      {h + "/Music/Song.als", PathDialogKind::File, h + "/Music/Song.als", ""},
      {"  ~/Music/Song.als\n", PathDialogKind::File, h + "/Music/Song.als", ""},
      {h + "/Music/Gone.als", PathDialogKind::File, "", "There's no file at " + q(h + "/Music/Gone.als") + "."},
      {h + "/Music", PathDialogKind::File, "", q(h + "/Music") + " is a folder. Type the path of a file in it."},
      {"~", PathDialogKind::Folder, h, ""},
      {h + "/Music/Beats/", PathDialogKind::Folder, h + "/Music/Beats", ""},
      {h + "/Music/./Beats", PathDialogKind::Folder, h + "/Music/Beats", ""},
      {h + "/Music/Song.als", PathDialogKind::Folder, "", q(h + "/Music/Song.als") + " is a file. Type the path of a folder."},
      {h + "/Samples", PathDialogKind::Folder, "", "There's no folder at " + q(h + "/Samples") + "."},
      {h + "/Music/Song.zip", PathDialogKind::Save, h + "/Music/Song.zip", ""},
      {h + "/Music/Song.als", PathDialogKind::Save, h + "/Music/Song.als", ""},
      {h + "/Music/Beats", PathDialogKind::Save, "", q(h + "/Music/Beats") + " is a folder. Type a file name at the end."},
      {h + "/Exports/Song.zip", PathDialogKind::Save, "", "There's no folder at " + q(h + "/Exports") + "."},
      {h + "/Music/Song.als/x.zip", PathDialogKind::Save, "", q(h + "/Music/Song.als") + " is a file, not a folder."},
      {"Music/Song.als", PathDialogKind::File, "", "Type the whole path, starting with / or ~."},
      {"   ", PathDialogKind::Save, "", "Type a path."},
  };
  for (const auto& c : cases) {
    const auto checked = check_typed_path(c.typed, c.kind, home);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << c.typed << ": " << checked.error();
      EXPECT_EQ(*checked, c.path) << c.typed;
    } else {
      ASSERT_FALSE(checked) << c.typed << " was taken as " << *checked;
      EXPECT_EQ(checked.error(), c.error) << c.typed;
    }
  }
}

TEST(PagePathDialog, TheFieldStartsWhereTheChooserWould) {
  const fs::path home = "/home/ana";
  struct Case {
    std::optional<std::string> default_path;
    std::string suggested;
  };
  const Case cases[] = {
      {std::nullopt, "/home/ana"},
      {"", "/home/ana"},
      {"Song Project.zip", "/home/ana/Song Project.zip"},
      {"/srv/music", "/srv/music"},
  };
  for (const auto& c : cases) {
    FileDialogOptions options;
    options.default_path = c.default_path;
    EXPECT_EQ(suggested_dialog_path(options, home), c.suggested) << c.default_path.value_or("(none)");
  }
}

}  // namespace
}  // namespace tarrow
