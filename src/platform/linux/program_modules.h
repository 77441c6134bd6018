// The program's window and preset-observer layers live in modules of their
// own (shared libraries beside the program), loaded the first time they are
// needed: GTK, WebKitGTK, X11 and Tesseract bring a few hundred libraries
// with them, which a start that shows no window and watches no display would
// otherwise map, relocate and keep resident.
#pragma once

#include "base/clock.h"
#include "platform/observer_platform.h"
#include "platform/platform.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kDesktopModule = "libtarrow-desktop.so";
inline constexpr std::string_view kObserverModule = "libtarrow-observer.so";

// The address of `symbol` in the program's module `file`, loading it once.
// The module is looked for beside the program and in ../lib/tarrow-studio.
std::expected<void*, std::string> program_module_symbol(std::string_view file, const char* symbol);

// The display named by DISPLAY, or why there is none to watch.
std::expected<std::string, std::string> x11_display_from_environment();

// The windowed desktop from its module; fails when there is no display (the
// module is then not loaded) or the module cannot be loaded.
std::expected<WindowedPlatform, std::string> open_desktop_module();

// The preset observer's X11 desktop from its module, on the display DISPLAY
// names; without one the module is not loaded.
std::expected<std::unique_ptr<ObserverPlatform>, std::string> open_observer_module(
    std::shared_ptr<const Clock> clock = system_clock());

// What the modules export, called with a place for their answer.
using DesktopModuleEntry = void (*)(std::expected<WindowedPlatform, std::string>* out);
using ObserverModuleEntry = void (*)(const std::string* display, const std::shared_ptr<const Clock>* clock,
                                     std::expected<std::unique_ptr<ObserverPlatform>, std::string>* out);
inline constexpr const char* kDesktopModuleEntry = "tarrow_desktop_module_open";
inline constexpr const char* kObserverModuleEntry = "tarrow_observer_module_open";

}  // namespace tarrow
