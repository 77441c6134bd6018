/*
 * Finds the user's home, documents, music and desktop folders. The home comes from the environment
 * or the password database, the others from the text of user-dirs.dirs, whose lines have the form
 * KEY="value". Reading the surroundings is kept apart from parsing, which works on the given home
 * and text alone. A folder that can't be determined is left empty, not guessed.
 */
#include "platform/known_folders.h"

#include "base/small_files.h"
#include "base/text.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tarrow {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, and so does a relative path, which would depend on the
  // current folder.
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_path("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    std::filesystem::path p(pw->pw_dir);
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

std::filesystem::path without_trailing_slash(std::filesystem::path p) {
  // "/a/b/" has no file name and becomes "/a/b"; "/" has no relative part and stays whole.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The value of one assignment: the quotes removed, backslash escapes undone,
// "$HOME" at the start replaced by the home folder.
std::optional<std::filesystem::path> folder_value(std::string_view raw, const std::optional<std::filesystem::path>& home) {
  std::string_view v = trim_text(raw);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::string text;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash gives way to the character after it; one at the very end is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    text.push_back(v[i]);
  }
  std::filesystem::path path;
  // The name must end after "$HOME", so "$HOMEX/a" is not replaced and is then refused as
  // relative.
  if (text.starts_with("$HOME") && (text.size() == 5 || text[5] == '/')) {
    if (!home) return std::nullopt;
    // Six characters are "$HOME/": with home "/h", "$HOME/Music" gives "/h/Music". A bare "$HOME"
    // has five, hence the min, which keeps substr in range.
    path = *home / text.substr(std::min<size_t>(text.size(), 6));
  } else {
    path = text;
  }
  if (!path.is_absolute()) return std::nullopt;
  path = without_trailing_slash(path.lexically_normal());
  if (path == path.root_path()) return std::nullopt;
  // A folder set to the home folder itself means the desktop did not set it up.
  if (home && path == without_trailing_slash(home->lexically_normal())) return std::nullopt;
  return path;
}

}  // namespace

KnownFolders known_folders_from(const std::optional<std::filesystem::path>& home, std::string_view user_dirs_text) {
  KnownFolders folders;
  folders.home = home;
  for (std::string_view line : split_any(user_dirs_text, "\n")) {
    line = trim_text(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_text(line.substr(0, eq));
    // Other keys are skipped. When a key is repeated the last line wins, even if its value is
    // refused and empties the slot.
    std::optional<std::filesystem::path>* slot = key == "XDG_DOCUMENTS_DIR" ? &folders.documents
                                                 : key == "XDG_MUSIC_DIR"   ? &folders.music
                                                 : key == "XDG_DESKTOP_DIR" ? &folders.desktop
                                                                            : nullptr;
    if (!slot) continue;
    *slot = folder_value(line.substr(eq + 1), home);
  }
  return folders;
}

KnownFolders known_user_folders() {
  const auto home = home_folder();
  std::optional<std::filesystem::path> config = env_path("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  std::string text;
  // An unreadable file counts as empty text, which leaves only the home folder set.
  if (config) text = read_small_file(*config / "user-dirs.dirs").value_or("");
  return known_folders_from(home, text);
}

}  // namespace tarrow
