/*
 * Filters, formats and writes log records through one process-wide sink guarded by a single mutex.
 * A record that passes the level filter goes to the observer, then to standard output unless
 * quiet, then to the file if one is open. The sink's byte count starts from the size of the file
 * found and decides when that file is moved aside, both on opening and before a line that would
 * overfill it.
 */
#include "base/log.h"

#include "base/console.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

namespace tarrow {
namespace {

struct LogSink {
  std::mutex mutex;
  std::filesystem::path file;
  std::ofstream out;
  uintmax_t size = 0;
  bool quiet = false;
  LogObserver observer;
};

LogSink& sink() {
  static LogSink s;
  return s;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

// Lower enum values are more severe, so Trace passes for no target. What follows the library's
// name must be empty or begin with "::", which keeps a target such as "tarrow_studio_library" at
// the Info limit.
bool enabled(LogLevel level, std::string_view target) {
  const bool ours = target.starts_with(kLibTarget) &&
                    (target.size() == kLibTarget.size() || target.substr(kLibTarget.size()).starts_with("::"));
  return level <= (ours ? LogLevel::Debug : LogLevel::Info);
}

std::filesystem::path old_log(const std::filesystem::path& file, int n) {
  std::filesystem::path old = file;
  old += "." + std::to_string(n);
  return old;
}

// The full file becomes the newest of the old ones ("Tarrow.log.1"), each
// older one moves one place on, and the oldest kept is overwritten. Their
// names no longer end in ".log", so whatever reads the log reads the file
// being written. A move that fails leaves the file to be begun anew.
void rotate(const std::filesystem::path& file) {
  std::error_code ec;
  // Goes from the oldest down so that no file is overwritten before it has moved: with three kept,
  // .2 becomes .3, .1 becomes .2, then the full file becomes .1.
  for (int n = kOldLogFilesKept; n >= 1; --n) {
    const std::filesystem::path from = n == 1 ? file : old_log(file, n - 1);
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, old_log(file, n), ec);
  }
}

}  // namespace

std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const std::tm& t) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line += "[";
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  return line;
}

void log_to_file(const std::filesystem::path& file) {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  s.file = file;
  s.size = std::filesystem::exists(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  if (!ec && s.size >= kLogFileLimitBytes) rotate(file);
  // A zero size selects truncation below, so it also stands for a file just rotated away or one
  // whose size could not be read.
  if (ec || s.size >= kLogFileLimitBytes) s.size = 0;
  if (s.out.is_open()) s.out.close();
  s.out.clear();
  s.out.open(file, s.size == 0 ? std::ios::trunc : std::ios::app);
}

void log_quiet(bool quiet) {
  std::lock_guard lock(sink().mutex);
  sink().quiet = quiet;
}

void set_log_observer(LogObserver observer) {
  std::lock_guard lock(sink().mutex);
  sink().observer = std::move(observer);
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = format_log_line(level, target, message, local) + "\n";

  auto& s = sink();
  std::lock_guard lock(s.mutex);
  // Runs with the sink's mutex held, so an observer must not call back into this log: it would
  // deadlock.
  if (s.observer) s.observer(level, target, message);
  if (!s.quiet) {
    write_standard_output(line);
  }
  if (!s.out.is_open()) return;
  // Tested before the write, so a line that lands exactly on the limit still fits. A line longer
  // than the whole limit goes uncut into the fresh file.
  if (s.size + line.size() > kLogFileLimitBytes) {
    s.out.close();
    rotate(s.file);
    s.out.open(s.file, std::ios::trunc);
    s.size = 0;
  }
  s.out << line;
  s.out.flush();
  s.size += line.size();
}

}  // namespace tarrow
