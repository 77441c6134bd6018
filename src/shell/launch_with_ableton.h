// launch-with-ableton.json: the program's half of the contract with the
// control-surface script, which reads where the program is installed and
// whether the producer wants it opened when Live starts. Read anew by every
// operation; any problem with the file reads as the default (switch on).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kLaunchFile = "launch-with-ableton.json";
inline constexpr std::string_view kLaunchUpdatingFile = "launch-with-ableton.json.updating";
inline constexpr std::string_view kFromAbletonFlag = "--from-ableton";
inline constexpr std::string_view kLaunchTarget = "tarrow_studio_lib::launch_with_ableton";

struct LaunchFile {
  std::string exe;
  bool open_with_ableton = true;

  bool operator==(const LaunchFile&) const = default;
};

// The record of a file's text; the default record when it is not usable.
LaunchFile parse_launch_file(std::string_view text);
// The exact bytes written for `record`.
std::string launch_file_text(const LaunchFile& record);

LaunchFile read_launch_file(const std::filesystem::path& data_dir);
std::expected<void, std::string> write_launch_file(const std::filesystem::path& data_dir, const LaunchFile& record);

// Puts back a copy left by an update, then stores `program` as exe, keeping
// the switch.
std::expected<void, std::string> record_launch_path(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& program);

bool launched_by_ableton(const std::vector<std::string>& args);

}  // namespace tarrow
