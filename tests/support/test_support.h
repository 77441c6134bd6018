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

// A small file system of its own (a tmpfs of `megabytes`) mounted at `at`
// for the life of the object, so that what moves there really changes
// devices. Mounting needs the superuser: `mounted()` tells whether it
// worked, `why()` why not.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(std::filesystem::path at, int megabytes = 64);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }
  std::filesystem::path operator/(const std::string& name) const { return at_ / name; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// A file under tests/data.
std::filesystem::path test_data(const std::string& relative);

}  // namespace tarrow::test
