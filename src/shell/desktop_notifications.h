// Reminders the page asks for, shown as desktop notifications. A click on one
// brings the window forward and tells the page to open the Planner. The
// response arrives through the facility's callback; no thread waits for it.
#pragma once

#include "platform/notifications.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

struct AppHandle;

inline constexpr std::string_view kOpenPlannerEvent = "tarrow://open-planner";
inline constexpr std::string_view kNotificationFailed = "Failed to show daily studio plan notification: ";
inline constexpr std::string_view kNotificationResponseFailed =
    "Failed to receive daily studio plan notification action: ";

// The application id a notification carries: none for a program run from a
// development build folder (target/debug, target/release, or a folder whose
// parent holds a CMake build), else the application identifier.
std::optional<std::string> notification_app_id(const std::optional<std::filesystem::path>& program);

// Shows one notification; fails with "Failed to show daily studio plan
// notification: {}" when the facility refuses.
std::expected<void, std::string> send_desktop_notification(const AppHandle& app, const std::string& title,
                                                           const std::string& body);

void on_notification_response(const AppHandle& app, const NotificationResponse& response);
// On the main thread: show the window, then "tarrow://open-planner" with null.
void open_planner_from_notification(const AppHandle& app);

}  // namespace tarrow
