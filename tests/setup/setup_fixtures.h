// Small file trees for the setup tests: the program's resource folder with a
// control-surface script, User Libraries, and Live's preference folders.
#pragma once

#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tarrow::test {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline constexpr std::string_view kInitV241 = "# Tarrow\nSCRIPT_VERSION = \"2.4.1\"\n\ndef create_instance(c):\n    pass\n";
inline constexpr std::string_view kHelperPy = "def helper():\n    return 42\n";

// <resources>/remote-script/Tarrow with __init__.py (2.4.1) and helper.py,
// beside things that are never installed: a text file, a sub-folder and a
// linked .py file. Answers the resource folder.
inline fs::path make_resources(const fs::path& resources) {
  const fs::path script = resources / "remote-script" / "Tarrow";
  put(script / "__init__.py", std::string(kInitV241));
  put(script / "helper.py", std::string(kHelperPy));
  put(script / "README.txt", "not a script");
  put(script / "sub" / "inner.py", "print('not installed')\n");
  fs::create_symlink(script / "helper.py", script / "link.py");
  return resources;
}

// A folder that passes as a User Library by one of its sub-folders.
inline fs::path make_library(const fs::path& root, const std::string& sub = "Presets") {
  fs::create_directories(root / sub);
  return root;
}

inline std::string library_cfg(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><ContentLibrary><UserLibrary><LibraryProject>\n"
         "  <ProjectPath Value=\"" +
         value + "\" />\n</LibraryProject></UserLibrary></ContentLibrary></Ableton>\n";
}

// Writes a Library.cfg and sets its modification time to `seconds` after
// an arbitrary fixed moment, so tests order files without waiting.
inline void put_cfg(const fs::path& path, const std::string& value, int seconds) {
  put(path, library_cfg(value));
  fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

}  // namespace tarrow::test
