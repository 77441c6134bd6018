#include "base/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The number a line of the test ends with ("… line 42").
int number_of(const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); }

class LogFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override { log_quiet(true); }
  void TearDown() override {
    // Later tests of the binary write to a file of their own, not this one.
    log_to_file(other.path() / "Tarrow.log");
    log_quiet(false);
  }
  test::TempDir other;
};

// The log stays bounded: past its size it is begun anew, and the files it
// filled before are kept beside it under numbered names, the oldest dropped.
TEST_F(LogFileTest, RotatesBySizeKeepingAFewOldFiles) {
  const fs::path file = dir / "Tarrow.log";
  log_to_file(file);
  const std::string filler(1000, 'x');
  const int count = static_cast<int>((kOldLogFilesKept + 1.5) * kLogFileLimitBytes / filler.size());
  for (int i = 1; i <= count; ++i) log_info(kLibTarget, filler + " line " + std::to_string(i));

  std::vector<fs::path> files = {file};
  for (int n = 1; n <= kOldLogFilesKept; ++n) files.push_back(dir / ("Tarrow.log." + std::to_string(n)));
  for (const auto& f : files) {
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_LE(fs::file_size(f), kLogFileLimitBytes) << f;
  }
  EXPECT_FALSE(fs::exists(dir / ("Tarrow.log." + std::to_string(kOldLogFilesKept + 1))));
  EXPECT_EQ(number_of(lines_of(read(file)).back()), count);
  // No line is lost where one file ends and the next begins.
  for (size_t n = 1; n < files.size(); ++n) {
    const auto newer = lines_of(read(files[n - 1]));
    const auto older = lines_of(read(files[n]));
    EXPECT_EQ(number_of(older.back()) + 1, number_of(newer.front())) << files[n];
  }
}

TEST_F(LogFileTest, AStartOverTheLimitKeepsTheFullLogAsTheFirstOldOne) {
  const fs::path file = dir / "Tarrow.log";
  const std::string full(kLogFileLimitBytes, 'o');
  std::ofstream(file, std::ios::binary) << full;
  log_to_file(file);
  log_info(kLibTarget, "started");
  EXPECT_EQ(read(dir / "Tarrow.log.1"), full);
  EXPECT_NE(read(file).find("started"), std::string::npos);
  EXPECT_LT(fs::file_size(file), 100u);
}

}  // namespace
}  // namespace tarrow
