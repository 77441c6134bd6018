/*
 * Turns what was typed into one absolute, normalised path, then looks at the disk to see whether
 * that path suits the kind of chooser. The text is trimmed, a drive path translated, a leading ~
 * expanded and trailing slashes dropped, in that order, before any file is looked up. A refusal
 * comes back as the sentence to show, and nothing is created or changed on disk.
 */
#include "shell/page_path_dialog.h"

#include <system_error>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "\u201c" + p.string() + "\u201d"; }

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Normalising keeps a final slash, and with it parent_path() of "/a/b/" would be "/a/b" instead of
// "/a", so a save would check the wrong folder. The size test leaves "/" whole.
fs::path without_trailing_slash(fs::path p) {
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string_view path_dialog_kind_name(PathDialogKind kind) {
  switch (kind) {
    case PathDialogKind::File: return "file";
    case PathDialogKind::Folder: return "folder";
    case PathDialogKind::Save: return "save";
  }
  return "file";
}

// Matches through path_dialog_kind_name, so both directions share one spelling; a new kind must
// also join this list to be found.
std::optional<PathDialogKind> path_dialog_kind_named(std::string_view name) {
  for (const auto kind : {PathDialogKind::File, PathDialogKind::Folder, PathDialogKind::Save}) {
    if (path_dialog_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string suggested_dialog_path(const FileDialogOptions& options, const fs::path& home) {
  if (!options.default_path || options.default_path->empty()) return home.string();
  const fs::path given(*options.default_path);
  // With home "/home/u", "takes/a.wav" gives "/home/u/takes/a.wav".
  return given.is_absolute() ? given.string() : (home / given).string();
}

std::expected<CheckedPath, std::string> check_typed_path(std::string_view typed, PathDialogKind kind,
                                                         const fs::path& home, const LivePaths& live) {
  std::string_view text = trimmed(typed);
  if (text.empty()) return std::unexpected(std::string("Type a path."));
  // Live's preferences show its folders by their drive paths, and a producer
  // copies them from there.
  const bool drive = looks_like_drive_path(text);
  const std::string machine = drive ? live.machine_path(text) : std::string(text);
  // From here the view points into `machine`, which must outlive it.
  text = machine;
  fs::path p;
  // Dropping both characters of "~/" matters: joining a path that starts with a slash would
  // replace home. "~name/x" is not expanded and is refused below as relative.
  if (text == "~") p = home;
  else if (text.starts_with("~/")) p = home / std::string(text.substr(2));
  else p = std::string(text);
  if (!p.is_absolute() && drive)
    return std::unexpected(
        std::string("Live's Wine setup has no such drive on this computer. Type the whole path, starting with / or ~."));
  if (!p.is_absolute()) return std::unexpected(std::string("Type the whole path, starting with / or ~."));
  p = without_trailing_slash(p);

  std::error_code ec;
  // Follows links, so a link to a folder counts as a folder. A lookup that fails, for lack of
  // permission say, counts as not there.
  const auto status = fs::status(p, ec);
  const bool exists = !ec && fs::exists(status);
  const bool folder = exists && fs::is_directory(status);
  switch (kind) {
    case PathDialogKind::File:
      if (!exists) return std::unexpected("There's no file at " + quoted(p) + ".");
      if (folder) return std::unexpected(quoted(p) + " is a folder. Type the path of a file in it.");
      break;
    case PathDialogKind::Folder:
      if (!exists) return std::unexpected("There's no folder at " + quoted(p) + ".");
      if (!folder) return std::unexpected(quoted(p) + " is a file. Type the path of a folder.");
      break;
    case PathDialogKind::Save: {
      if (folder) return std::unexpected(quoted(p) + " is a folder. Type a file name at the end.");
      const fs::path parent = p.parent_path();
      const auto parent_status = fs::status(parent, ec);
      if (ec || !fs::exists(parent_status)) return std::unexpected("There's no folder at " + quoted(parent) + ".");
      if (!fs::is_directory(parent_status)) return std::unexpected(quoted(parent) + " is a file, not a folder.");
      // A link that points nowhere is still a name the save would write
      // through, so it counts as there.
      const auto link_status = fs::symlink_status(p, ec);
      return CheckedPath{p.string(), !ec && fs::exists(link_status)};
    }
  }
  // File and Folder get here only once the path was found.
  return CheckedPath{p.string(), true};
}

}  // namespace tarrow
