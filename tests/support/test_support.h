// Helpers shared by every test suite: a temporary folder that removes itself,
// and the path of the project's test data.
#pragma once

#include <filesystem>
#include <string>

namespace tarrow::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file under tests/data.
std::filesystem::path test_data(const std::string& relative);

}  // namespace tarrow::test
