/*
 * Locates the installed program's executable through the drives of a prefix, and names machine
 * paths in the drive-letter form. Both functions rely on the LivePaths passed in, one for each
 * direction of translation. The search reads two levels of folders and treats a folder it can't
 * read as having nothing to offer.
 */
#include "platform/linux/live_program_linux.h"

#include <algorithm>
#include <vector>

namespace tarrow {

namespace fs = std::filesystem;

std::optional<fs::path> find_live_program(const LivePaths& drives) {
  const fs::path ableton = drives.machine_path("C:\\ProgramData\\Ableton");
  std::error_code ec;
  // Without a C: drive the text comes back unchanged, which is not an absolute path here, so the
  // search ends.
  if (!ableton.is_absolute() || !fs::is_directory(ableton, ec)) return std::nullopt;
  std::vector<fs::path> programs;
  for (fs::directory_iterator it(ableton, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("Live ")) continue;
    const fs::path program_dir = it->path() / "Program";
    // A separate error code keeps a version folder without "Program" from ending the outer loop.
    std::error_code inner;
    for (fs::directory_iterator p(program_dir, inner), pend; !inner && p != pend; p.increment(inner)) {
      const std::string name = p->path().filename().string();
      std::error_code kind;
      if (name.starts_with("Ableton Live ") && name.ends_with(".exe") && fs::is_regular_file(p->path(), kind))
        programs.push_back(p->path());
    }
  }
  if (programs.empty()) return std::nullopt;
  return *std::max_element(programs.begin(), programs.end());
}

std::string layer_path_of(const LivePaths& drives, const fs::path& absolute) {
  if (auto named = drives.live_path(absolute)) return *named;
  // When no drive holds the path, Z: is used, which Wine by custom maps to the root: "/tmp/a"
  // becomes "Z:\tmp\a".
  std::string out = "Z:";
  for (char c : absolute.string()) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace tarrow
