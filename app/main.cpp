// tarrow-studio: wiring only. Reads the command line, picks the desktop (a
// window when there is a display, else a page for a browser) and runs the
// application until it ends. SIGINT and SIGTERM quit the way the tray's Quit
// does, so capture stores what is still queued first.
#include "base/log.h"
#include "capture/capture_listener.h"
#include "capture/capture_pipeline.h"
#include "capture/serum_preset_observer.h"
#include "organize/organize_commands.h"
#include "platform/linux/program_modules.h"
#include "projects/folder_scan.h"
#include "shell/command_table.h"
#include "shell/lib.h"
#include "shell/test_clock.h"
#include "storage/fresh_schema.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

using namespace tarrow;

namespace {

// A port the user names: one to five digits, never 0. Under test hooks 0 is
// taken too, meaning any free port: the program prints the ones it bound, so
// tests that start several programs at once never hand two of them one port.
std::optional<uint16_t> parse_port(std::string_view text, bool any_allowed) {
  if (text.size() > 5) return std::nullopt;
  auto port = parse_port_number(text);
  if (!port || (*port == 0 && !any_allowed)) return std::nullopt;
  return port;
}

// SIGINT and SIGTERM reach a handler that only writes their number to a
// pipe (a library may have started threads of its own before main, so
// blocking the signals is not enough); a thread of ours reads it, asks the
// event loop to end, and the shell then stops capture. Before the loop runs
// there is nothing queued to keep.
int g_quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int signal_number) {
  const char byte = static_cast<char>(signal_number);
  (void)!::write(g_quit_pipe[1], &byte, 1);
}

void quit_on_signals(std::shared_ptr<CaptureService> capture) {
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread([capture] {
    char byte = 0;
    while (::read(g_quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    log_info(kLibTarget, "Tarrow Studio quitting (signal " + std::to_string(static_cast<int>(byte)) + ")");
    if (auto app = capture->app(); app && app->platform && app->platform->desktop) {
      auto desktop = app->platform->desktop;
      if (desktop->post([desktop] { desktop->exit(0); })) return;
    }
    const uint64_t lost = capture->stop();
    if (lost > 0)
      log_error(kLibTarget, "Tarrow Studio quit with " + std::to_string(lost) +
                                " captured events that could be stored nowhere");
    std::fflush(nullptr);
    std::_Exit(lost > 0 ? kLostEventsExitCode : 0);
  }).detach();
}

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options;
  use_fresh_schema(built_fresh_schema());
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();
  options.assets = embedded_page_assets();
  options.test_hooks = env_is("TARROW_TEST_HOOKS", "1");
  const std::string_view port_range = options.test_hooks ? "0 to 65535" : "1 to 65535";

  if (const char* t = std::getenv("TARROW_TEST_CLOCK_SHIFT_MS"); options.test_hooks && t && *t) {
    auto shift = parse_shift_ms(t);
    if (!shift) {
      std::cerr << "TARROW_TEST_CLOCK_SHIFT_MS must be " << shift.error() << "\n";
      return 2;
    }
    options.clock = clock_shifted_by(*shift);
  }

  if (const char* p = std::getenv("TARROW_PAGE_PORT"); p && *p) {
    auto port = parse_port(p, options.test_hooks);
    if (!port) {
      std::cerr << "TARROW_PAGE_PORT must be a port number from " << port_range << "\n";
      return 2;
    }
    options.page_port = *port;
  }
  if (const char* p = std::getenv("TARROW_CAPTURE_PORT"); p && *p) {
    auto port = parse_port(p, options.test_hooks);
    if (!port) {
      std::cerr << "TARROW_CAPTURE_PORT must be a port number from " << port_range << "\n";
      return 2;
    }
    options.capture_port = *port;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      const std::string_view value = arg == "--port" ? (i + 1 < argc ? std::string_view(argv[++i]) : "") : arg.substr(7);
      auto port = parse_port(value, options.test_hooks);
      if (!port) {
        std::cerr << "--port needs a port number from " << port_range << "\n";
        return 2;
      }
      options.page_port = *port;
    }
  }

  options.register_commands = [](Dispatcher& dispatcher) { register_all_commands(dispatcher); };
  if (const char* gate = std::getenv("TARROW_TEST_ORGANIZE_GATE"); options.test_hooks && gate && *gate) {
    auto organize = std::make_shared<OrganizeState>();
    organize->between_projects = organize_file_gate(gate);
    options.register_commands = [organize](Dispatcher& dispatcher) { register_all_commands(dispatcher, organize); };
  }
  auto capture = std::make_shared<CaptureService>();
  options.services.start_capture_listener = [capture](AppState& state, const AppHandle& app, uint16_t port) {
    capture->start(state, app, port, refresh_folder_after_save);
  };
  options.services.stop_capture_listener = [capture] { return capture->stop(); };
  quit_on_signals(capture);
  options.services.start_serum_preset_observer = [capture_port = options.capture_port] {
    ObserverStart start;
    start.settings.capture_address = "127.0.0.1:" + std::to_string(capture_port);
    start.open_platform = [] { return open_observer_module(); };
    start_serum_preset_observer(std::move(start));
  };

  options.make_desktop = open_desktop_module;

  const int code = run_app(std::move(options));
  std::fflush(nullptr);
  // Worker threads are detached and share the application's state: end the
  // process here rather than let static destruction race them.
  std::_Exit(code);
}
