// The windowed desktop on Linux: a GTK window showing the page in a WebKitGTK
// view, an AppIndicator tray icon, GTK dialogs and libnotify notifications.
#pragma once

#include "command/dispatcher.h"
#include "platform/platform.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarrow {

struct GtkPlatform {
  std::shared_ptr<PlatformFacilities> facilities;
  // Test controls of the real window ("state", "screenshot", "close-window"),
  // run on the main thread; nothing for other requests.
  std::function<std::optional<Answer>(const Json& request)> test_control;
};

// Opens the display; fails when there is none.
std::expected<GtkPlatform, std::string> make_gtk_platform();

}  // namespace tarrow
