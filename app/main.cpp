// tarrow-studio: wiring only. Reads the command line, picks the desktop (a
// window when there is a display, else a page for a browser) and runs the
// application until it ends.
#include "capture/serum_preset_observer.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/linux/observer/x11_observer_platform.h"
#include "shell/command_table.h"
#include "shell/lib.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace tarrow;

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();
  options.assets = embedded_page_assets();
  options.test_hooks = env_is("TARROW_TEST_HOOKS", "1");

  if (const char* p = std::getenv("TARROW_PAGE_PORT"); p && *p) {
    auto port = parse_port(p);
    if (!port) {
      std::cerr << "TARROW_PAGE_PORT must be a port number from 1 to 65535\n";
      return 2;
    }
    options.page_port = *port;
  }
  if (const char* p = std::getenv("TARROW_CAPTURE_PORT"); p && *p) {
    if (auto port = parse_port(p)) options.capture_port = *port;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      const std::string_view value = arg == "--port" ? (i + 1 < argc ? std::string_view(argv[++i]) : "") : arg.substr(7);
      auto port = parse_port(value);
      if (!port) {
        std::cerr << "--port needs a port number from 1 to 65535\n";
        return 2;
      }
      options.page_port = *port;
    }
  }

  options.register_commands = register_all_commands;
  options.services.start_serum_preset_observer = [capture_port = options.capture_port] {
    ObserverStart start;
    start.settings.capture_address = "127.0.0.1:" + std::to_string(capture_port);
    start.open_platform = [] { return make_x11_observer_platform(); };
    start_serum_preset_observer(std::move(start));
  };

  std::function<std::optional<Answer>(const Json&)> window_controls;
  options.make_desktop = [&window_controls]() -> std::expected<std::shared_ptr<PlatformFacilities>, std::string> {
    auto gtk = make_gtk_platform();
    if (!gtk) return std::unexpected(gtk.error());
    window_controls = gtk->test_control;
    return gtk->facilities;
  };
  options.desktop_test_control = [&window_controls](const Json& request) -> std::optional<Answer> {
    return window_controls ? window_controls(request) : std::nullopt;
  };

  const int code = run_app(std::move(options));
  std::fflush(nullptr);
  // Worker threads are detached and share the application's state: end the
  // process here rather than let static destruction race them.
  std::_Exit(code);
}
