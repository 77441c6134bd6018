#include "support/test_support.h"

#include <cstdlib>
#include <stdexcept>

namespace tarrow::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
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
