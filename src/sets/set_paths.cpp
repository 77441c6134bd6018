/*
 * Takes path text apart and puts it back together by its characters alone, in Windows or POSIX
 * style whatever the host. A path is first split into a prefix, a root flag and its non-empty
 * components; cleaning, component lists, prefix tests and the Windows absolute test all work from
 * that split. Nothing here resolves links or the current folder, and only the existing-file test
 * asks the file system.
 */
#include "sets/set_paths.h"

#include "base/text.h"

#include <algorithm>
#include <vector>

namespace tarrow {
namespace {

// The views point into the text that was parsed, so that text must outlive this struct.
struct ParsedPath {
  std::string_view prefix;       // Windows prefix as written, empty if none
  bool prefix_is_disk = false;   // "C:" (the only prefix without an implied root)
  bool verbatim = false;         // "\\?\": only "\" separates components
  bool has_root = false;
  std::vector<std::string_view> parts;  // components after the root, empties dropped
};

bool is_windows_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The component that starts at `from`, up to the next separator.
size_t component_end(std::string_view text, size_t from, bool verbatim) {
  size_t i = from;
  while (i < text.size() && !is_windows_sep(text[i], verbatim)) ++i;
  return i;
}

// Recognises the Windows prefix forms: \\?\UNC\server\share, \\?\C:, \\?\name,
// \\.\device, \\server\share and C:. Separators in the first bytes may be
// either slash, except that a verbatim prefix must be written with "\".
void parse_windows_prefix(std::string_view text, ParsedPath& out) {
  auto sep = [&](size_t i) { return i < text.size() && (text[i] == '\\' || text[i] == '/'); };
  // A form that matches none of the cases leaves the prefix empty, and its leading separators then
  // count as a plain root.
  if (sep(0) && sep(1)) {
    if (text.size() >= 4 && text[2] == '?' && sep(3)) {
      if (text.substr(0, 4) != "\\\\?\\") return;  // not verbatim when written with "/"
      out.verbatim = true;
      std::string_view rest = text.substr(4);
      if (rest.starts_with("UNC\\")) {
        // 8 is the length of "\\?\UNC\". With an empty share the prefix stops after the server,
        // and the separator that follows is read as the root.
        const size_t server_end = component_end(text, 8, true);
        size_t end = server_end;
        if (server_end < text.size()) {
          const size_t share_end = component_end(text, server_end + 1, true);
          if (share_end > server_end + 1) end = share_end;
        }
        out.prefix = text.substr(0, end);
      } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                 (rest.size() == 2 || rest[2] == '\\')) {
        // prefix_is_disk stays false here, so "\\?\C:" has a root even with nothing after it,
        // unlike "C:".
        out.prefix = text.substr(0, 6);
      } else {
        out.prefix = text.substr(0, component_end(text, 4, true));
      }
      return;
    }
    if (text.size() >= 4 && text[2] == '.' && sep(3)) {
      out.prefix = text.substr(0, component_end(text, 4, false));
      return;
    }
    const size_t server_end = component_end(text, 2, false);
    // Both server and share are needed: "\\server" alone gets no prefix and parses as a root and
    // the name "server".
    if (server_end == 2 || server_end >= text.size()) return;
    const size_t share_end = component_end(text, server_end + 1, false);
    if (share_end == server_end + 1) return;
    out.prefix = text.substr(0, share_end);
    return;
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    out.prefix = text.substr(0, 2);
    out.prefix_is_disk = true;
  }
}

ParsedPath parse_path(std::string_view text, PathStyle style) {
  ParsedPath out;
  std::string_view rest = text;
  if (style == PathStyle::Windows) {
    parse_windows_prefix(text, out);
    rest.remove_prefix(out.prefix.size());
    const bool physical_root = !rest.empty() && is_windows_sep(rest[0], out.verbatim);
    // "\\server\share" is rooted without a trailing separator; "C:" is rooted only when one
    // follows.
    out.has_root = physical_root || (!out.prefix.empty() && !out.prefix_is_disk);
    if (physical_root) rest.remove_prefix(1);
  } else {
    out.has_root = !rest.empty() && rest[0] == '/';
  }

  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() &&
           !(style == PathStyle::Windows ? is_windows_sep(rest[j], out.verbatim) : rest[j] == '/'))
      ++j;
    // Repeated and trailing separators give empty pieces, dropped here: "a//b/" yields "a" and
    // "b". The POSIX root, not stripped above, disappears the same way.
    if (j > i) out.parts.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// A text for comparing, not for opening: backslashes become slashes on every host, and a path of
// slashes alone ends up empty.
std::string slash_path_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  return lower_text(text);
}

// "a/./b/../c" becomes "a/c" and "a/../../b" becomes "../b". A path that cancels out, such as
// "a/..", gives an empty text, not ".".
std::string clean_path_text(std::string_view path, PathStyle style) {
  const ParsedPath parsed = parse_path(path, style);
  const char separator = style == PathStyle::Windows ? '\\' : '/';

  // Names kept so far; ".." entries stay only where there was no name to drop.
  std::vector<std::string_view> names;
  size_t kept_parents = 0;  // leading ".." entries, which ".." never removes
  for (std::string_view part : parsed.parts) {
    if (part == ".") continue;
    if (part == "..") {
      // Kept ".." entries all sit at the front, so a larger count means the last entry is a real
      // name.
      if (names.size() > kept_parents) {
        names.pop_back();
      } else {
        names.push_back(part);
        ++kept_parents;
      }
      continue;
    }
    names.push_back(part);
  }

  // The prefix keeps its own slashes: "//server/share/a" becomes "//server/share\a".
  std::string out(parsed.prefix);
  if (parsed.has_root) out += separator;
  for (std::string_view name : names) {
    // "C:" followed directly by a name stays drive-relative ("C:a").
    const bool bare_drive = parsed.prefix_is_disk && out.size() == parsed.prefix.size();
    if (!out.empty() && out.back() != separator && !bare_drive) out += separator;
    out += name;
  }
  return out;
}

std::filesystem::path clean_path(const std::filesystem::path& path) {
  return std::filesystem::path(clean_path_text(path.native(), kHostPathStyle));
}

// The root is an element of its own, which tells "C:\a" from "C:a". ".." is kept, so clean the
// path first where it matters.
std::vector<std::string> path_components(std::string_view path, PathStyle style) {
  const ParsedPath parsed = parse_path(path, style);
  std::vector<std::string> out;
  if (!parsed.prefix.empty()) out.emplace_back(parsed.prefix);
  if (parsed.has_root) out.emplace_back(style == PathStyle::Windows ? "\\" : "/");
  for (std::string_view part : parsed.parts) {
    if (part != ".") out.emplace_back(part);
  }
  return out;
}

// Whole components are compared, case included: "/a/bc" is not under "/a/b". A path starts with
// itself, and an empty folder matches every path.
bool path_starts_with(std::string_view path, std::string_view folder, PathStyle style) {
  const auto whole = path_components(path, style);
  const auto front = path_components(folder, style);
  // std::equal takes its length from the folder alone and would read past the end of a shorter
  // path.
  if (front.size() > whole.size()) return false;
  return std::equal(front.begin(), front.end(), whole.begin());
}

bool is_absolute_path_text(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  const ParsedPath parsed = parse_path(path, style);
  // Neither "\a" (no drive) nor "C:a" (no root) is absolute.
  return !parsed.prefix.empty() && parsed.has_root;
}

// Splits at either slash on every host; a trailing separator gives an empty piece.
std::string_view last_path_piece(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Links are followed, and anything but a folder counts, devices included. A failed query answers
  // false.
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace tarrow
