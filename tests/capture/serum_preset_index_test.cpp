/*
 * Checks how a preset name read as text is matched to preset files. Names are reduced to keys by
 * preset_name_key, SerumPresetIndex stores the files and finds them by key, and match_preset_text
 * looks for an equal key first, then for the closest one within fuzzy_tolerance. The first tests
 * fill an index from pairs in memory; the PresetWalk tests lay out real folders under a temporary
 * profile and let build_serum_preset_index walk them, so files and links must be in place before
 * build() is called.
 */
#include "capture/serum_preset_index.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Adds in the order given, which matters when names share a key: the first one is reported. The
// result of add is not looked at, so a name with too short a key would just be absent.
SerumPresetIndex index_of(std::vector<std::pair<std::string, std::string>> files) {
  SerumPresetIndex index;
  for (auto& [name, path] : files) index.add(name, path);
  return index;
}

// Every file gets the same content, so only names and paths tell the presets apart.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "preset";
}

// A multiset leaves the order of a folder's entries out of the comparison but still counts a name
// that was indexed twice.
std::multiset<std::string> names_of(const SerumPresetIndex& index) {
  std::multiset<std::string> names;
  for (const auto& f : index.files) names.insert(f.name);
  return names;
}

// ------------------------------------------------------------------ keys

TEST(PresetNameKey, KeepsAsciiLettersAndDigitsLowerCased) {
  // Accented letters are dropped, not turned into their plain forms: "Ünïcode Päd 2" becomes
  // "ncodepd2".
  struct Case {
    std::string text, key;
  } cases[] = {
      {"BS - Wobble 01", "bswobble01"}, {"bs wobble 01", "bswobble01"}, {"B.S._WOBBLE-01", "bswobble01"},
      {"Ünïcode Päd 2", "ncodepd2"},    {"  ", ""},                     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(preset_name_key(c.text), c.key) << c.text;
}

TEST(FuzzyTolerance, GrowsWithTheKeyFromOneToFour) {
  // The pairs sit on both sides of each step. They agree with the key length divided by 8 and kept
  // between 1 and 4: 15 gives 1, 16 gives 2, and 200 stops at 4.
  const std::pair<size_t, size_t> cases[] = {{2, 1}, {15, 1}, {16, 2}, {23, 2}, {24, 3}, {31, 3}, {32, 4}, {200, 4}};
  for (auto [n, t] : cases) EXPECT_EQ(fuzzy_tolerance(n), t) << n;
}

TEST(LevenshteinDistance, CountsSingleEdits) {
  struct Case {
    std::string a, b;
    size_t distance;
  } cases[] = {{"kitten", "sitting", 3}, {"", "abc", 3}, {"abc", "", 3}, {"abc", "abc", 0},
               {"wobblebass", "wobblebas", 1}, {"wobblebass", "wobblebase", 1}, {"flaw", "lawn", 2}};
  for (const auto& c : cases) EXPECT_EQ(levenshtein_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

// ------------------------------------------------------------------ matching

TEST(MatchPresetText, CasesOfExactFuzzyAndAmbiguous) {
  // At 32 characters the tolerance is at its highest, 4, so the cases below can replace four
  // letters and still match, while a fifth edit or five extra characters cannot.
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz012345";  // a key of 32 characters
  // A match without a path means that the name is known but the file is not. Files tied for
  // closest give that result if they share a name, and no match if their names differ: "wobblebas"
  // is one edit from both "wobblebass" and "wobblebase". Where the distances differ there is no
  // tie: for "Evolving Stringz Pad", with a tolerance of 2, the file one edit away beats the one
  // two edits away.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string text;
    std::optional<PresetMatch> want;
  } cases[] = {
      {"exact whatever the spacing, case and punctuation",
       {{"BS - Wobble 01", "/p/BS - Wobble 01.SerumPreset"}},
       "  bs wobble-01 \n",
       PresetMatch{"BS - Wobble 01", "bs wobble-01", "/p/BS - Wobble 01.SerumPreset", "filename_exact"}},
      {"two files with one key: the first found, no path",
       {{"Pad 1", "/p/Pad 1.fxp"}, {"pad-1", "/p/pad-1.SerumPreset"}},
       "PAD 1",
       PresetMatch{"Pad 1", "PAD 1", std::nullopt, "filename_exact"}},
      {"one edit away",
       {{"Wobble Bass", "/p/Wobble Bass.fxp"}, {"Keys", "/p/Keys.fxp"}},
       "Wobble Bas",
       PresetMatch{"Wobble Bass", "Wobble Bas", "/p/Wobble Bass.fxp", "filename_fuzzy"}},
      {"two different names equally close", {{"Wobble Bass", "/a"}, {"Wobble Base", "/b"}}, "Wobble Bas", std::nullopt},
      {"the same name equally close twice: no single path",
       {{"Wobble Bass", "/a"}, {"Wobble Bass", "/b"}},
       "Wobble Bas",
       PresetMatch{"Wobble Bass", "Wobble Bas", std::nullopt, "filename_fuzzy"}},
      {"the closest wins over a farther one",
       {{"Evolving Strangz Pud", "/far"}, {"Evolving Strings Pad", "/near"}},
       "Evolving Stringz Pad",
       PresetMatch{"Evolving Strings Pad", "Evolving Stringz Pad", "/near", "filename_fuzzy"}},
      {"beyond the tolerance", {{"Wobble Bass", "/a"}}, "Wobble", std::nullopt},
      {"a short text", {{"A1", "/a"}}, "a", std::nullopt},
      {"only punctuation and accents", {{"A1", "/a"}}, "é ! ?", std::nullopt},
      {"an empty index", {}, "Wobble Bass", std::nullopt},
      {"a long key tolerates four edits",
       {{long_name, "/long"}},
       "abcdXfghXjklmnXpqrstXvwxyz012345",
       PresetMatch{long_name, "abcdXfghXjklmnXpqrstXvwxyz012345", "/long", "filename_fuzzy"}},
      {"but not five", {{long_name, "/long"}}, "abcdXfghXjklmnXpqrstXvwxyX012345", std::nullopt},
      {"nor a key five characters longer", {{long_name + "67890", "/longer"}}, long_name, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = match_preset_text(index_of(c.files), c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are known to agree by now, so no result means none was wanted, and the reads
    // below would have nothing to look at.
    if (!got) continue;
    EXPECT_EQ(got->preset_name, c.want->preset_name);
    EXPECT_EQ(got->ocr_text, c.want->ocr_text);
    EXPECT_EQ(got->preset_path, c.want->preset_path);
    EXPECT_EQ(got->match_kind, c.want->match_kind);
  }
}

TEST(SerumPresetIndex, RefusesNamesWithShortKeys) {
  SerumPresetIndex index;
  // A key needs at least two characters: "7" has one and "--" has none. A refused name takes no
  // place in files, which is why "A1" ends up at position 0.
  EXPECT_FALSE(index.add("7", "/p/7.fxp"));
  EXPECT_FALSE(index.add("--", "/p/--.fxp"));
  EXPECT_TRUE(index.add("A1", "/p/A1.fxp"));
  ASSERT_EQ(index.files.size(), 1u);
  EXPECT_EQ(index.files[0].key, "a1");
  // by_key holds positions in files, so the order of files must stay as it is once names have been
  // added.
  EXPECT_EQ(index.by_key.at("a1"), std::vector<size_t>{0});
}

// ------------------------------------------------------------------ the walk

class PresetWalk : public ::testing::Test {
 protected:
  fs::path documents() const { return profile.path() / "Documents/Xfer/Serum 2 Presets/Presets"; }
  fs::path onedrive() const { return profile.path() / "OneDrive/Documents/Xfer/Serum 2 Presets/Presets"; }
  SerumPresetIndex build() const { return build_serum_preset_index(profile.path().string()); }
  // GoogleTest creates the fixture anew for each test, so no test sees folders left by another.
  test::TempDir profile;
};

TEST_F(PresetWalk, IndexesPresetExtensionsInAnyCase) {
  // The last five must stay out. "7.fxp" has a good extension but a key of one character, and
  // ".fxp" has no name in front of the extension.
  for (const char* name : {"Lead.fxp", "Bass.FXP", "Pad.SerumPreset", "Pluck.serumpreset", "Bank.serumpack",
                           "Kick.wav", "NoExtension", "7.fxp", ".fxp"}) {
    touch(documents() / "Pack" / name);
  }
  const auto index = build();
  EXPECT_EQ(names_of(index), (std::multiset<std::string>{"Lead", "Bass", "Pad", "Pluck"}));
  for (const auto& f : index.files) {
    EXPECT_EQ(fs::path(f.path).parent_path(), documents() / "Pack");
    EXPECT_EQ(f.key, preset_name_key(f.name));
  }
}

TEST_F(PresetWalk, WalksDocumentsBeforeOneDrive) {
  // The OneDrive file is created first, so finding "Pad 1" at the front must come from the order
  // of the walk. Both names have the key "pad1", and the match therefore reports the first name
  // and no path.
  touch(onedrive() / "pad-1.SerumPreset");
  touch(documents() / "Pad 1.fxp");
  const auto index = build();
  ASSERT_EQ(index.files.size(), 2u);
  EXPECT_EQ(index.files[0].name, "Pad 1");
  EXPECT_EQ(index.files[1].name, "pad-1");
  auto match = match_preset_text(index, "PAD 1");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->preset_name, "Pad 1");
  EXPECT_EQ(match->preset_path, std::nullopt);
}

TEST_F(PresetWalk, NoProfileOrNoFoldersGivesAnEmptyIndex) {
  // A profile that is not known and one without any preset folders are both ordinary cases, giving
  // an empty index instead of an error.
  EXPECT_TRUE(build_serum_preset_index(std::nullopt).files.empty());
  EXPECT_TRUE(build().files.empty());
  EXPECT_EQ(match_preset_text(build(), "Anything at all"), std::nullopt);
}

TEST_F(PresetWalk, FollowsNoLinkBackIntoTheFoldersItIsIn) {
  touch(documents() / "Top.fxp");
  touch(documents() / "Pack/Inner.fxp");
  // "Up" leads to a folder above itself and "Here" to the folder it lies in. Followed blindly,
  // either would lengthen the path round after round.
  fs::create_directory_symlink(documents(), documents() / "Pack/Up");
  fs::create_directory_symlink(".", documents() / "Pack/Here");
  // Only the parent is created, because the OneDrive root itself is to be the link.
  fs::create_directories(onedrive().parent_path());
  fs::create_directory_symlink(documents() / "Pack", onedrive());
  const auto index = build();
  // The OneDrive root is a link into the Documents tree, and from there "Up"
  // leads out to the top again: both files come once more under paths of
  // their own, and no folder is walked inside itself.
  EXPECT_EQ(names_of(index), (std::multiset<std::string>{"Top", "Inner", "Inner", "Top"}));
  std::set<std::string> paths;
  for (const auto& f : index.files) paths.insert(f.path);
  EXPECT_EQ(paths.size(), 4u);
}

TEST_F(PresetWalk, AFileReachedByTwoPathsNamesNoSinglePath) {
  touch(documents() / "Pack/Reese Bass.fxp");
  fs::create_directory_symlink(documents() / "Pack", documents() / "Favourites");
  const auto index = build();
  ASSERT_EQ(index.files.size(), 2u);
  // Which path comes first depends on the order in which the folder lists its entries, so the test
  // asks only that they differ.
  EXPECT_NE(index.files[0].path, index.files[1].path);
  auto match = match_preset_text(index, "reese bass");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->match_kind, "filename_exact");
  EXPECT_EQ(match->preset_path, std::nullopt);
}

TEST_F(PresetWalk, IndexesEachPathOnce) {
  touch(documents() / "Lead.fxp");
  SerumPresetIndex index;
  // The set remembers paths across calls. Passing the same one again is what keeps the second walk
  // from adding "Lead" twice.
  std::set<std::string> indexed;
  index_preset_folder(index, documents(), indexed);
  index_preset_folder(index, documents(), indexed);
  EXPECT_EQ(index.files.size(), 1u);
}

TEST_F(PresetWalk, GoesAtMostThirtyTwoFoldersDown) {
  fs::path folder = documents();
  // Goes one folder past the limit, so the files at depths 1 to 32 must be found and the one at 33
  // must not.
  for (size_t depth = 1; depth <= kMaxPresetFolderDepth + 1; ++depth) {
    folder /= "d";
    touch(folder / ("Depth " + std::to_string(depth) + ".fxp"));
  }
  const auto index = build();
  EXPECT_EQ(index.files.size(), kMaxPresetFolderDepth);
  EXPECT_TRUE(match_preset_text(index, "Depth 32"));
  // Asks for the exact key, since a text match also weighs near ones: "depth32" is one edit from
  // "depth33", within the tolerance of 1 for seven characters.
  EXPECT_EQ(index.by_key.count("depth33"), 0u);
}

}  // namespace
}  // namespace tarrow
