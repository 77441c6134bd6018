/*
 * Follows a cache file from its name to its removal. An id is turned into a plain file name, the
 * name is checked as it is joined to a folder, and writing, reading and removing work with a
 * folder and such a name. The tests use temporary folders where files are touched and plain path
 * values elsewhere. The last one checks where the organizer folder lies relative to the database.
 */
#include "release/cache_files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(CacheFiles, NamesAreDerivedFromIdsKeepingOnlySafeCharacters) {
  struct Case {
    std::string id, prefix, extension, want;
  };
  // A character outside the kept set becomes an underscore, then underscores at both ends are
  // trimmed. So "../../etc/passwd" ends as etc_passwd, while the double underscore inside a__b
  // stays. Different ids can share a name: "a b/c" and "a_b_c" both give a_b_c.
  const Case cases[] = {
      {"track-3f2a", "wave", "json", "wave-track-3f2a.json"},
      {"a b/c", "cover", "dataurl", "cover-a_b_c.dataurl"},
      {"__x__", "wave", "json", "wave-x.json"},
      {"\xC3\xA9" "1", "wave", "json", "wave-1.json"},
      {"a//b", "wave", "json", "wave-a__b.json"},
      {"r-1", "cover", "dataurl", "cover-r-1.dataurl"},
      {"../../etc/passwd", "import", "wav", "import-etc_passwd.wav"},
  };
  for (const auto& c : cases) {
    auto name = cache_file_name(c.id, c.prefix, c.extension);
    ASSERT_TRUE(name) << c.id << ": " << name.error();
    EXPECT_EQ(*name, c.want) << c.id;
  }
  // Nothing is left of these ids after trimming. They are refused, since otherwise they would all
  // share the file wave-.json, and the error repeats the id as it was given.
  for (const std::string id : {"", "___", "!!!", "\xE2\x98\x82"}) {
    auto name = cache_file_name(id, "wave", "json");
    ASSERT_FALSE(name) << id;
    EXPECT_EQ(name.error(), "Cannot derive a safe cache name from id: " + id);
  }
}

TEST(CacheFiles, RefusesNamesThatAreNotOnePlainFileName) {
  // Two dots are refused anywhere in the name, even in "a..b", which has no separator. The colon
  // is refused as well, so "C:x" cannot act as a drive prefix.
  for (const std::string name : {"", "a/b", "a\\b", "..", "a..b", ".", "C:x", "/abs"}) {
    auto path = cache_file_path("/folder", name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error(), "Unsafe cache filename: " + name);
  }
  EXPECT_EQ(cache_file_path("/folder", "cover-r1.dataurl").value(), fs::path("/folder/cover-r1.dataurl"));
}

TEST(CacheFiles, WritesWholeFilesAndLeavesUnchangedOnesAlone) {
  test::TempDir dir;
  // Nothing here creates these two nested folders, so the first write has to.
  const fs::path folder = dir / "organizer" / "covers";
  ASSERT_TRUE(write_cache_file(folder, "cover-r.dataurl", "data:one"));
  const auto stamp = fs::last_write_time(folder / "cover-r.dataurl");
  // Moved back so an unwanted rewrite would show even within one clock tick.
  fs::last_write_time(folder / "cover-r.dataurl", stamp - std::chrono::hours(1));
  // Writing equal content must succeed without touching the file, so the time set an hour back has
  // to survive.
  ASSERT_TRUE(write_cache_file(folder, "cover-r.dataurl", "data:one"));
  EXPECT_EQ(fs::last_write_time(folder / "cover-r.dataurl"), stamp - std::chrono::hours(1));

  ASSERT_TRUE(write_cache_file(folder, "cover-r.dataurl", "data:two"));
  EXPECT_EQ(load_cache_file(folder, "cover-r.dataurl").value(), "data:two");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a temporary file remained";

  // From the covers folder this name would lead to organizer/x, so the next check looks there to
  // confirm that the refusal came before any write.
  EXPECT_EQ(write_cache_file(folder, "../x", "b").error(), "Unsafe cache filename: ../x");
  EXPECT_FALSE(fs::exists(dir / "organizer" / "x"));
}

TEST(CacheFiles, ReadingAndRemovingMissingFiles) {
  test::TempDir dir;
  auto missing = load_cache_file(dir.path(), "wave-x.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read cache file: No such file or directory")) << missing.error();
  // Removal reports nothing: a missing file and a refused name are both passed over without an
  // exception.
  remove_cache_file(dir.path(), "wave-x.json");
  remove_cache_file(dir.path(), "../outside");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before it is removed.
  std::ofstream(dir / "wave-y.json") << "[]";
  remove_cache_file(dir.path(), "wave-y.json");
  EXPECT_FALSE(fs::exists(dir / "wave-y.json"));
}

TEST(CacheFiles, OrganizerFolderSitsBesideTheLibrary) {
  Storage storage;
  EXPECT_EQ(organizer_dir(storage).error(), "Database path has not been configured");
  // The folder is worked out from the path alone: the file name is replaced by organizer, and
  // neither path has to exist.
  storage.database_path = "/data/tarrow-studio.sqlite";
  EXPECT_EQ(organizer_dir(storage).value(), fs::path("/data/organizer"));
}

}  // namespace
}  // namespace tarrow
