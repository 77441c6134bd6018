#include "platform/path_facts.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// One look tells what the path itself is; a link is never followed, so a link
// to a folder or to nothing is a link all the same, and only a regular file
// has a size.
TEST(OwnPathFacts, TellWhatThePathItselfIs) {
  test::TempDir dir;
  std::ofstream(dir / "take.wav") << "1234567";
  fs::create_directory(dir / "Samples");
  fs::create_symlink(dir / "take.wav", dir / "to-take");
  fs::create_directory_symlink(dir / "Samples", dir / "to-samples");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ::mkfifo((dir / "pipe").c_str(), 0600);

  struct Case {
    std::string name;
    std::optional<OwnPathFacts> want;
  };
  const std::vector<Case> cases = {
      {"take.wav", OwnPathFacts{false, false, true, 7}},
      {"Samples", OwnPathFacts{false, true, false, 0}},
      {"to-take", OwnPathFacts{true, false, false, 0}},
      {"to-samples", OwnPathFacts{true, false, false, 0}},
      {"dangling", OwnPathFacts{true, false, false, 0}},
      {"pipe", OwnPathFacts{false, false, false, 0}},
      {"missing.wav", std::nullopt},
      {"take.wav/inside", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_own_path_facts(dir / c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->is_link, c.want->is_link) << c.name;
    EXPECT_EQ(got->is_folder, c.want->is_folder) << c.name;
    EXPECT_EQ(got->is_regular_file, c.want->is_regular_file) << c.name;
    EXPECT_EQ(got->size_bytes, c.want->size_bytes) << c.name;
  }
}

}  // namespace
}  // namespace tarrow
