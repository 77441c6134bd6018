/*
 * Loads the program's shared modules on demand and calls their entry points. Both open functions
 * first check the environment for a display, so without one nothing is loaded, then take the
 * entry's address from program_module_symbol and let the entry write its answer into a local. The
 * table of loaded modules is shared by all callers under one mutex.
 */
#include "platform/linux/program_modules.h"

#include "platform/app_paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace tarrow {

std::expected<void*, std::string> program_module_symbol(std::string_view file, const char* symbol) {
  static std::mutex mutex;
  static std::map<std::string, void*, std::less<>> loaded;
  // Held through the load as well, so two threads asking for the same module cannot both load it.
  std::lock_guard lock(mutex);
  auto it = loaded.find(file);
  if (it == loaded.end()) {
    auto program = current_program_path();
    if (!program) return std::unexpected("could not find the program itself: " + program.error());
    const std::filesystem::path folder = program->parent_path();
    std::string why;
    void* handle = nullptr;
    for (const auto& place : {folder, folder / ".." / "lib" / "tarrow-studio"}) {
      // For a program in /opt/t/bin the second place becomes /opt/t/lib/tarrow-studio/ plus the
      // file name.
      const auto path = (place / file).lexically_normal();
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle) break;
      const char* error = dlerror();
      why = error ? error : "it could not be loaded";
    }
    if (!handle)
      return std::unexpected("could not load " + std::string(file) + ": " +
                             (why.empty() ? "it is not beside the program" : why));
    // Only a success is remembered, so a failed load is tried afresh on the next call. Handles are
    // never closed here, which keeps the addresses handed out valid.
    it = loaded.emplace(std::string(file), handle).first;
  }
  void* address = dlsym(it->second, symbol);
  if (!address) return std::unexpected(std::string(file) + " has no " + symbol);
  return address;
}

std::expected<std::string, std::string> x11_display_from_environment() {
  const char* value = std::getenv("DISPLAY");
  if (!value || !*value) return std::unexpected(std::string("there is no X display to watch (DISPLAY is not set)"));
  return std::string(value);
}

std::expected<WindowedPlatform, std::string> open_desktop_module() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return std::unexpected(std::string("no display found"));
  auto entry = program_module_symbol(kDesktopModule, kDesktopModuleEntry);
  if (!entry) return std::unexpected(entry.error());
  // Starts as a failure, so an entry that returns without writing still gives the caller an error.
  std::expected<WindowedPlatform, std::string> out = std::unexpected(std::string("the window module gave no answer"));
  reinterpret_cast<DesktopModuleEntry>(*entry)(&out);
  return out;
}

std::expected<std::unique_ptr<ObserverPlatform>, std::string> open_observer_module(std::shared_ptr<const Clock> clock) {
  auto display = x11_display_from_environment();
  if (!display) return std::unexpected(display.error());
  auto entry = program_module_symbol(kObserverModule, kObserverModuleEntry);
  if (!entry) return std::unexpected(entry.error());
  std::expected<std::unique_ptr<ObserverPlatform>, std::string> out =
      std::unexpected(std::string("the preset observer's module gave no answer"));
  // The entry gets pointers to locals of this call, good only until it returns.
  reinterpret_cast<ObserverModuleEntry>(*entry)(&*display, &clock, &out);
  return out;
}

}  // namespace tarrow
