/*
 * Runs the two pure-looking halves of the typed-path dialog through tables: what check_typed_path
 * makes of a text the user typed, and what suggested_dialog_path puts in the field first. The
 * first test builds a small home on disk, with a Wine prefix inside it, because the verdicts
 * depend on what exists there; each row then yields either a cleaned whole path with an exists
 * flag or one exact sentence of refusal. The second test touches no disk.
 */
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
  // The second argument is the link: Gone.wav points at Gone.als, which is never created. The Save
  // row for Gone.wav still expects exists to be true, so a dangling link counts as something in
  // the way, though a check that follows links would find nothing.
  fs::create_symlink(home / "Music" / "Gone.als", home / "Music" / "Gone.wav");
  // Live under the compatibility layer, whose C: drive holds the producer's
  // User Library as Live's preferences name it.
  const fs::path prefix = home / ".wine";
  const fs::path library = prefix / "drive_c" / "users" / "ana" / "Documents" / "Ableton" / "User Library";
  fs::create_directories(library);
  fs::create_directories(prefix / "dosdevices");
  // The target is relative to dosdevices, so c: leads to the prefix's drive_c. No other drive gets
  // a link, which is why the Q: row is refused.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const auto live = prefix_live_paths(prefix);
  const std::string h = home.string();
  const auto q = [](const std::string& p) { return "\u201c" + p + "\u201d"; };
  // An empty error marks a row that must be accepted, so a refused row has to carry its sentence.
  struct Case {
    std::string typed;
    PathDialogKind kind;
    std::string path;     // taken as this whole path
    bool exists = false;  // with something already at it
    std::string error;    // or refused with this sentence
  };
  // White space at the ends goes first, then ~ becomes home: "  ~/Music/Song.als\n" gives
  // home/Music/Song.als. The C: rows type "Users" while the disk has "users", and expect the
  // spelling on disk. For Save the parent folder must exist but the file need not, so
  // Exports/Song.zip is refused by naming Exports.
  const Case cases[] = {
      {h + "/Music/Song.als", PathDialogKind::File, h + "/Music/Song.als", true, ""},
      {"  ~/Music/Song.als\n", PathDialogKind::File, h + "/Music/Song.als", true, ""},
      {h + "/Music/Gone.als", PathDialogKind::File, "", false, "There's no file at " + q(h + "/Music/Gone.als") + "."},
      {h + "/Music", PathDialogKind::File, "", false, q(h + "/Music") + " is a folder. Type the path of a file in it."},
      {"~", PathDialogKind::Folder, h, true, ""},
      {h + "/Music/Beats/", PathDialogKind::Folder, h + "/Music/Beats", true, ""},
      {h + "/Music/./Beats", PathDialogKind::Folder, h + "/Music/Beats", true, ""},
      {h + "/Music/Song.als", PathDialogKind::Folder, "", false, q(h + "/Music/Song.als") + " is a file. Type the path of a folder."},
      {h + "/Samples", PathDialogKind::Folder, "", false, "There's no folder at " + q(h + "/Samples") + "."},
      {h + "/Music/Song.zip", PathDialogKind::Save, h + "/Music/Song.zip", false, ""},
      {h + "/Music/Song.als", PathDialogKind::Save, h + "/Music/Song.als", true, ""},
      {h + "/Music/Gone.wav", PathDialogKind::Save, h + "/Music/Gone.wav", true, ""},
      {h + "/Music/Beats", PathDialogKind::Save, "", false, q(h + "/Music/Beats") + " is a folder. Type a file name at the end."},
      {h + "/Exports/Song.zip", PathDialogKind::Save, "", false, "There's no folder at " + q(h + "/Exports") + "."},
      {h + "/Music/Song.als/x.zip", PathDialogKind::Save, "", false, q(h + "/Music/Song.als") + " is a file, not a folder."},
      {"Music/Song.als", PathDialogKind::File, "", false, "Type the whole path, starting with / or ~."},
      {"C:\\Users\\ana\\Documents\\Ableton\\User Library", PathDialogKind::Folder, library.string(), true, ""},
      {" C:/Users/ana/Documents/Ableton/User Library/ ", PathDialogKind::Folder, library.string(), true, ""},
      {"C:\\Users\\ana\\Documents\\Ableton\\Factory", PathDialogKind::Folder, "", false,
       "There's no folder at " + q((library.parent_path() / "Factory").string()) + "."},
      {"Q:\\Music", PathDialogKind::Folder, "", false,
       "Live's Wine setup has no such drive on this computer. Type the whole path, starting with / or ~."},
      {"   ", PathDialogKind::Save, "", false, "Type a path."},
  };
  for (const auto& c : cases) {
    const auto checked = check_typed_path(c.typed, c.kind, home, *live);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the next lines read the path, which a refusal does not
      // hold.
      ASSERT_TRUE(checked) << c.typed << ": " << checked.error();
      EXPECT_EQ(checked->path, c.path) << c.typed;
      EXPECT_EQ(checked->exists, c.exists) << c.typed;
    } else {
      ASSERT_FALSE(checked) << c.typed << " was taken as " << checked->path;
      EXPECT_EQ(checked.error(), c.error) << c.typed;
    }
  }
}

// None of these folders is created, so the suggestion has to come from the text alone. A missing
// and an empty default both give home, a bare file name is put under home, and a whole path stands
// as it is.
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
