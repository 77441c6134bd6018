// The audio samples one set of a project uses, for the page's Key & BPM view:
// one row per distinct audio file the set references, with where it is on
// disk now (or nothing) and the path as written in the set. The set must lie
// inside the project's folder once links are resolved, so the page cannot
// have arbitrary files read through this.
#pragma once

#include "sets/als_references.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotAnAbletonSet = "That isn't an Ableton set.";
inline constexpr std::string_view kSetNotOnDisk = "That set isn't on disk anymore.";
inline constexpr std::string_view kProjectFolderNotOnDisk = "That project's folder isn't on disk anymore.";
inline constexpr std::string_view kSetNotInProject = "That set isn't in this project.";

struct SetSample {
  std::string name;                 // file name as written, trimmed, case kept
  std::optional<std::string> path;  // the file found on disk, cleaned
  std::string written_path;         // Path as stored, or RelativePath when Path is blank
};

// JSON array of {"name","path","written_path"} objects, in list order.
std::string set_samples_json(const std::vector<SetSample>& samples);

// Checks that `set_path` is a set inside `project_folder`, then lists its
// samples. Errors are the plain texts above or those of reading the set.
std::expected<std::vector<SetSample>, std::string> read_set_samples(const std::filesystem::path& project_folder,
                                                                    const std::string& set_path);

// The distinct audio references among `refs`, resolved against the folder of
// the set they were read from. Preset defaults, where the browser took a
// file from, library files (type 7) and references without a Path value are
// left out.
std::vector<SetSample> resolve_sample_paths(const std::vector<FileRefValues>& refs,
                                            const std::filesystem::path& set_folder);

}  // namespace tarrow
