// Paths as Ableton Live writes them, and paths of this machine, both ways.
// Live has no Linux build: under the Windows-compatibility layer it names
// files by the layer's drives (C:\users\me\Music\Song.als, Z:\home\me\…,
// C:/Users/… inside the sets it saves, \\?\C:\… long forms). Such a path is
// turned into a path of this machine wherever it enters the program, and back
// into Live's form wherever the program hands a path to Live. Text that names
// no drive the layer maps is left exactly as written.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

class LivePaths {
 public:
  virtual ~LivePaths() = default;
  // `written` as a path of this machine: a drive path (either separator, the
  // drive letter in any case, the long form too) through the folder the layer
  // maps that drive to, each name spelled as the disk spells it where only
  // letter case differs. Anything else comes back unchanged: a path of this
  // machine, a drive the layer does not map, a network share, a relative path.
  virtual std::string machine_path(std::string_view written) const = 0;
  // An absolute path of this machine as Live names it ("C:\users\me\x.als"):
  // through the drive whose folder holds it most closely; none when no drive
  // of the layer reaches it.
  virtual std::optional<std::string> live_path(const std::filesystem::path& absolute) const = 0;
};

// The translation of one prefix of the layer: its dosdevices links (c: to
// drive_c, z: to the root folder, any other letter it maps), and drive_c for
// C: when the prefix has no link for it. A missing prefix maps nothing.
std::shared_ptr<const LivePaths> prefix_live_paths(const std::filesystem::path& prefix);

// The prefix this machine's Live runs in: WINEPREFIX when it is an absolute
// path, else .wine in the home folder. Its drives are read again whenever
// the prefix's list of drives changes.
std::shared_ptr<const LivePaths> system_live_paths();

// system_live_paths()->machine_path(written); text that is no drive path
// at all is answered without looking at the prefix.
std::string machine_path_text(std::string_view written);

// The one path that names a place on this machine, for a path as it enters
// the program: a drive path through the layer's drives (machine_path_text),
// then every link and ".." of its folders resolved as far as they exist on
// disk, so a set reached through the prefix's Music folder, a linked folder
// or a bind mount has one path whichever way it was named. What does not
// exist yet is kept as written with "." and ".." folded; a path that names
// a file keeps the file's own name (a linked set is still the set it was
// opened as). Text that is no absolute path of this machine comes back as
// machine_path_text gives it.
std::string real_machine_path(std::string_view written);

// True when the text starts like a drive path or a long-form path, the only
// texts a translation can change.
bool looks_like_drive_path(std::string_view written);

}  // namespace tarrow
