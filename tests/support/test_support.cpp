/*
 * Guards that change the system for a test and undo it in their destructors: a temporary
 * directory, a mounted tmpfs and an environment variable.
 */
#include "support/test_support.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarrow::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedTmpfs::ScopedTmpfs(std::filesystem::path at, int megabytes) : at_(std::move(at)) {
  std::error_code ec;
  std::filesystem::create_directories(at_, ec);
  const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0777";
  // Mounting needs privileges a test run may lack, so failure is recorded, not thrown.
  if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
  }
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH detaches the mount even while files on it are open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer.
  if (const char* now = std::getenv(name_.c_str())) before_ = now;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (before_) ::setenv(name_.c_str(), before_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::filesystem::path test_data(const std::string& relative) { return std::filesystem::path(TARROW_TEST_DATA) / relative; }

}  // namespace tarrow::test
