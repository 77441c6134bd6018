// The producer's own folders as the system names them: Documents, Music, the
// Desktop and the home folder. On Linux they come from the XDG user folders
// (user-dirs.dirs), which the desktop keeps translated ("~/Musik"); a folder
// the system does not report is left absent, so callers choose their own
// fallback.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarrow {

struct KnownFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> music;
  std::optional<std::filesystem::path> desktop;
};

// The folders of the user running the program.
KnownFolders known_user_folders();

// The same from a home folder and the text of a user-dirs.dirs file (lines
// XDG_MUSIC_DIR="$HOME/Music"); a folder set to the home folder itself means
// "not set up" there and is left absent, as are relative paths.
KnownFolders known_folders_from(const std::optional<std::filesystem::path>& home, std::string_view user_dirs_text);

}  // namespace tarrow
