// Builders of folder trees for the project-library tests: files with given
// content and modification time, links, and copies of the real project
// folders under tests/data/projects.
#pragma once

#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarrow::test {

namespace fs = std::filesystem;

inline void put_file(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Sets the last-write time of a file or folder, in Unix milliseconds.
inline void set_modified_ms(const fs::path& path, int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies a real project folder of tests/data/projects into `parent`.
inline fs::path copy_real_project(const std::string& name, const fs::path& parent) {
  const fs::path to = parent / name;
  fs::create_directories(parent);
  fs::copy(test_data("projects/" + name), to, fs::copy_options::recursive);
  return to;
}

}  // namespace tarrow::test
