// Helpers shared by every test suite: a temporary folder that removes itself,
// an environment variable set for a while, and the path of the project's
// test data.
#pragma once

#include <filesystem>
#include <optional>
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

// One environment variable set (or, with nothing, removed) for the life of
// the object, and put back as it was afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// A file under tests/data.
std::filesystem::path test_data(const std::string& relative);

}  // namespace tarrow::test
