// How project locations are compared and how projects the program creates by
// itself are named. Stored paths come from Windows ("C:\…", UNC, "\\?\"), so
// both separators are handled on every host. None of them touches the
// library. A location is stored as it was reported, and read as a path of
// this machine: a drive path Live wrote under the compatibility layer gives
// the folder and key of the path it maps to, so it matches its Linux twin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kUntitledAbletonSet = "Untitled Ableton Set";

// The folder on this machine a stored Ableton location stands for: the set
// file's parent, or the location itself when it is not a set file.
std::optional<std::string> project_folder_of(std::string_view path);

// The comparison key of a project location: the folder of a set file, forward
// slashes, no extended-length prefix, no trailing slash, Unicode lower case.
std::optional<std::string> path_key(std::string_view path);

// The last component without its final extension, trimmed.
std::optional<std::string> file_stem_text(std::string_view path);

// A name or path as handed in: trimmed; empty or exactly "0" counts as absent.
std::optional<std::string> clean_text(std::optional<std::string_view> text);

// The clean name, else the stem of the clean path, else "Untitled Ableton Set".
std::string detected_project_name(std::optional<std::string_view> name, std::optional<std::string_view> path);

// Whether the last component's final extension is "als" in any ASCII case.
bool has_als_extension(std::string_view path);

}  // namespace tarrow
