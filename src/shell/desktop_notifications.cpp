/*
 * Shows notifications and acts on the replies. send_desktop_notification registers a callback that
 * feeds on_notification_response, which posts a click to the desktop loop, where the window is
 * shown and the page told.
 */
#include "shell/desktop_notifications.h"

#include "app_state/app_handle.h"
#include "base/log.h"
#include "platform/app_paths.h"
#include "shell/launch_with_ableton.h"
#include "shell/window_tray.h"

namespace tarrow {

// /w/target/debug/app gives none by its folder names; /w/build/src/app gives none when
// /w/build/CMakeCache.txt exists. An unknown program path gets the identifier.
std::optional<std::string> notification_app_id(const std::optional<std::filesystem::path>& program) {
  const std::string id(kAppIdentifier);
  if (!program || !program->has_parent_path()) return id;
  const auto folder = program->parent_path();
  const auto last = folder.filename();
  const auto before = folder.parent_path().filename();
  if (before == "target" && (last == "debug" || last == "release")) return std::nullopt;
  std::error_code ec;
  // With the error_code overload a failed lookup counts as no build folder instead of throwing.
  if (std::filesystem::exists(folder.parent_path() / "CMakeCache.txt", ec)) return std::nullopt;
  return id;
}

std::expected<void, std::string> send_desktop_notification(const AppHandle& app, const std::string& title,
                                                           const std::string& body) {
  Notification notification{title, body, std::nullopt};
  const auto program = current_program_path();
  notification.app_id = notification_app_id(program ? std::optional(*program) : std::nullopt);
  // The callback copies app because the reply can come long after this call has returned.
  auto shown = app.platform->notifier->show(
      notification, [app](NotificationResponse response) { on_notification_response(app, response); });
  if (!shown) return std::unexpected(std::string(kNotificationFailed) + shown.error());
  return {};
}

void on_notification_response(const AppHandle& app, const NotificationResponse& response) {
  switch (response.kind) {
    case NotificationResponse::Kind::Activated:
      (void)app.platform->desktop->post([app] { open_planner_from_notification(app); });
      return;
    case NotificationResponse::Kind::Failed:
      log_warn(kLibTarget, std::string(kNotificationResponseFailed) + response.detail);
      return;
    case NotificationResponse::Kind::Action:
    case NotificationResponse::Kind::Dismissed:
      return;
  }
}

void open_planner_from_notification(const AppHandle& app) {
  // The window comes first, so the event finds the page already brought forward.
  show_main_window(app);
  (void)app.events->emit(kOpenPlannerEvent, "null");
}

}  // namespace tarrow
