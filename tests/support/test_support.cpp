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

std::filesystem::path test_data(const std::string& relative) { return std::filesystem::path(TARROW_TEST_DATA) / relative; }

}  // namespace tarrow::test
