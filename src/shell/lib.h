// The program's start: the shared state, the single-instance hold, the log,
// the application context (built on a thread with an 8 MiB stack), the setup
// step, the page host and the window, then the event loop until the program
// ends. Which desktop it runs on (a GTK window or none) is handed in.
#pragma once

#include "base/clock.h"
#include "base/json_read.h"
#include "command/dispatcher.h"
#include "platform/platform.h"
#include "shell/page_assets.h"
#include "shell/page_host.h"
#include "shell/setup.h"
#include "shell/startup_timeline.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kPageLinePrefix = "Tarrow Studio page: ";
// The exit code of a quit that left captured events stored nowhere.
inline constexpr int kLostEventsExitCode = 3;

struct RunOptions {
  std::vector<std::string> args;
  std::string cwd;
  bool headless = false;
  uint16_t page_port = kDefaultPagePort;
  uint16_t capture_port = kCapturePort;
  // Test-only controls of the window, tray and facilities over the page host.
  bool test_hooks = false;
  // What stamps rows and events; tests may start it at a time of their own.
  std::shared_ptr<const Clock> clock = system_clock();
  PageAssetTable assets;
  // The windowed desktop; absent or failing means serving a browser.
  std::function<std::expected<WindowedPlatform, std::string>()> make_desktop;
  SetupServices services = default_setup_services();
  // The page commands of the other subsystems.
  std::function<void(Dispatcher&)> register_commands;
  // When the program started: the start-up timeline in the log counts from
  // here (main() makes the options first thing).
  StartupTimeline::Clock::time_point started_at = StartupTimeline::Clock::now();
};

// Answers the process's exit code. The caller ends the process with it at
// once: worker threads are detached and still hold the shared state.
int run_app(RunOptions options);

}  // namespace tarrow
