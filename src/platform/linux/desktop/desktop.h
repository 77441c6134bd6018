// The windowed desktop on Linux: a GTK window showing the page in a WebKitGTK
// view, an AppIndicator tray icon, GTK dialogs and libnotify notifications.
#pragma once

#include "platform/platform.h"

#include <expected>
#include <string>

namespace tarrow {

// Opens the display; fails when there is none.
std::expected<WindowedPlatform, std::string> make_gtk_platform();

}  // namespace tarrow
