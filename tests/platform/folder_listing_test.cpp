/*
 * Fills a temporary folder with a file, a subfolder, links to both, a dangling link and a pipe,
 * then lists it with and without following links. It also compares folder ids across paths and
 * checks the error texts for paths that can't be listed or read.
 */
#include "platform/folder_listing.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed and its bytes written by the end of the
// statement.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(FolderListing, TellsLinksFromWhatTheyLeadTo) {
  test::TempDir dir;
  put(dir / "file.txt", "12345");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "file.txt", dir / "to-file");
  fs::create_directory_symlink(dir / "sub", dir / "to-sub");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ::mkfifo((dir / "pipe").c_str(), 0600);

  struct Want {
    EntryKind kind, target;
    uint64_t size;
    bool stamped;
  };
  // A followed link keeps its own kind but takes size and stamp from its target: to-file reports
  // the 5 bytes of "12345".
  const std::map<std::string, Want> followed = {
      {"file.txt", {EntryKind::File, EntryKind::File, 5, true}},
      {"sub", {EntryKind::Directory, EntryKind::Directory, 0, false}},
      {"to-file", {EntryKind::Link, EntryKind::File, 5, true}},
      {"to-sub", {EntryKind::Link, EntryKind::Directory, 0, false}},
      {"dangling", {EntryKind::Link, EntryKind::Other, 0, false}},
      {"pipe", {EntryKind::Other, EntryKind::Other, 0, false}},
  };
  auto listing = list_folder(dir.path(), ListOptions{.follow_links = true, .file_stamps = true});
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->entries.size(), followed.size());
  for (const auto& e : listing->entries) {
    ASSERT_TRUE(e) << e.error();
    // An unexpected name makes at() throw, which fails the test.
    const Want& w = followed.at(e->name);
    EXPECT_EQ(e->kind, w.kind) << e->name;
    EXPECT_EQ(e->target, w.target) << e->name;
    EXPECT_EQ(e->size_bytes, w.size) << e->name;
    EXPECT_EQ(e->modified.has_value(), w.stamped) << e->name;
  }

  // Without following, a link stays a link and gets no stamps.
  auto plain = list_folder(dir.path());
  ASSERT_TRUE(plain);
  for (const auto& e : plain->entries) {
    EXPECT_EQ(e->target, e->kind) << e->name;
    EXPECT_FALSE(e->modified) << e->name;
  }

  // The same folder reached through its link has the same id.
  EXPECT_EQ(list_folder(dir / "to-sub")->id, list_folder(dir / "sub")->id);
  EXPECT_EQ(read_path_facts(dir / "to-sub")->id, list_folder(dir / "sub")->id);
  EXPECT_NE(list_folder(dir / "sub")->id, listing->id);
  // Error 20 is ENOTDIR and 2 is ENOENT, with the system's wording.
  EXPECT_EQ(list_folder(dir / "file.txt").error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_path_facts(dir / "missing").error(), "No such file or directory (os error 2)");
  // Unlike a listing, which calls this entry a Link, read_path_facts looks through it.
  EXPECT_EQ(read_path_facts(dir / "to-file")->kind, EntryKind::File);
}

}  // namespace
}  // namespace tarrow
