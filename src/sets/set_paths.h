// Path text rules shared by every subsystem that compares or rebuilds paths
// (set references, the folder organizer, song export, opening sets):
//  - the path key, the one text by which two paths are "the same file";
//  - lexical cleaning, which never touches the disk.
// Sets carry paths written on Windows and on macOS, so the component rules
// exist for both styles; the host style is what the program's own file access
// uses, the Windows style is what stored Windows paths are read with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::Posix;
#endif

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path key: path_text with "\" turned into "/", trailing "/" removed and
// full Unicode lower-casing. "." and ".." and doubled separators stay, so
// callers clean a path first when those matter.
std::string slash_path_text(const std::filesystem::path& path);

// Lexical normalisation by the style's component rules: a prefix (Windows:
// drive, UNC share, verbatim or device prefix) kept unchanged, the root as
// one separator, "." dropped, ".." removing the name before it (kept when
// there is none), repeated and trailing separators gone. The Windows style
// writes "\" between components; the Posix style "/".
std::string clean_path_text(std::string_view path, PathStyle style);

// clean_path_text in the host style.
std::filesystem::path clean_path(const std::filesystem::path& path);

// True for a path that names one place whatever the current folder is: on
// Windows a prefix with a root (C:\x, \\server\share, \\?\x), on Posix a
// leading "/". A Windows drive path is therefore not absolute on Linux, and a
// "/"-rooted macOS path is not absolute on Windows.
bool is_absolute_path_text(std::string_view path, PathStyle style);

// The path's components by the style's rules: the prefix (Windows) and the
// root (as one separator) first when present, then every name and "..";
// "." and empty pieces are left out. Two paths with equal components name
// the same place lexically.
std::vector<std::string> path_components(std::string_view path, PathStyle style);

// True when `path` begins with all components of `folder` (whole
// components: /a/bc is not inside /a/b). A path is inside itself.
bool path_starts_with(std::string_view path, std::string_view folder, PathStyle style);

// The text after the last "/" or "\" (either style's separator), or the
// whole text when it has none.
std::string_view last_path_piece(std::string_view path);

// True when something other than a folder exists at the path; a path the
// system cannot look at counts as absent.
bool is_existing_file(const std::filesystem::path& path);

}  // namespace tarrow
