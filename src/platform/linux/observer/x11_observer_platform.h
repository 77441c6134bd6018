// The preset observer's desktop on an X11 display: top-level windows by their
// WM_CLASS class and title, their pixels through XGetImage, and Tesseract
// (English) for the text. A plug-in running under a Windows-compatibility
// layer shows up here as an ordinary X window.
#pragma once

#include "base/clock.h"
#include "platform/observer_platform.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tarrow {

// Opens `display` (the DISPLAY variable when none is given). Fails, saying
// why, when there is no display to open; recognition is set up later, on the
// observer's own thread.
std::expected<std::unique_ptr<ObserverPlatform>, std::string> make_x11_observer_platform(
    std::optional<std::string> display = std::nullopt, std::shared_ptr<const Clock> clock = system_clock());

}  // namespace tarrow
