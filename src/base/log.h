// The program's one log: standard output plus, once configured, one file that
// is begun anew when it would pass its size limit, the filled one kept beside
// it with a few before it ("Tarrow.log.1" the newest of them). Targets name
// the library and its modules ("tarrow_studio_lib::capture_listener"); the
// library's own targets log from Debug up, everything else from Info up.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarrow {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kLibTarget = "tarrow_studio_lib";
inline constexpr std::string_view kCaptureTarget = "tarrow_studio_lib::capture_listener";
inline constexpr uintmax_t kLogFileLimitBytes = 1'000'000;
// How many filled files are kept beside the one being written.
inline constexpr int kOldLogFilesKept = 3;

// Starts writing to `file` as well (its folder is created); a later call
// closes the file in use and writes to the new one.
void log_to_file(const std::filesystem::path& file);
// Stops echoing to standard output (tests keep their output readable).
void log_quiet(bool quiet);

// Also hands every record that passes the level filter to `observer` (an
// empty one removes it). Tests read the records a module wrote this way.
using LogObserver = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;
void set_log_observer(LogObserver observer);

void log_line(LogLevel level, std::string_view target, std::string_view message);

inline void log_error(std::string_view target, std::string_view m) { log_line(LogLevel::Error, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log_line(LogLevel::Warn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log_line(LogLevel::Info, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log_line(LogLevel::Debug, target, m); }

// One formatted line without its trailing newline, for tests.
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const std::tm& local_time);

}  // namespace tarrow
