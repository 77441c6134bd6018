// Shared by the shell tests: an application handle over recording facilities
// and a temporary data folder, and the log lines written meanwhile.
#pragma once

#include "app_state/app_handle.h"
#include "base/log.h"
#include "platform/recording.h"
#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarrow::test {

// Tests script and inspect the facilities through these pointers, while the application handle
// shares the same objects, so a change made after construction still takes effect.
struct ShellFixture {
  TempDir temp;
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppHandle app;

  ShellFixture() {
    app.data_dir = temp.path() / "data";
    app.events = events;
    app.platform = std::make_shared<PlatformFacilities>(PlatformFacilities{desktop, dialogs, notifier, opener});
    log_quiet(true);
    log_to_file(temp.path() / "log" / "Tarrow.log");
  }

  // The messages logged since the fixture began, each as "LEVEL target: text".
  std::vector<std::string> log_lines() const {
    std::ifstream in(temp.path() / "log" / "Tarrow.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // [date][time][LEVEL][target] message
      const size_t level = line.find("][", 12) + 2;
      // The search for the level starts at 12 to step over the joint between date and time. In
      // "[2025-01-01][10:00:00][WARN][t] x" it finds the joint at 21, so the level starts at 23
      // and ends at 27.
      const size_t level_end = line.find(']', level);
      const size_t target_end = line.find("] ", level_end + 2);
      out.push_back(line.substr(level, level_end - level) + " " + line.substr(level_end + 2, target_end - level_end - 2) +
                    ": " + line.substr(target_end + 2));
    }
    return out;
  }

  std::vector<std::pair<std::string, std::string>> emitted() const { return events->events(); }
};

// A file that is missing reads as empty text, so check existence separately where the difference
// matters.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are created first, since opening a stream does not make them.
inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace tarrow::test
