/*
 * Decides what closing the window does, and brings the window back from the tray. A close either
 * exits or hides the window and may show a one-time notice, remembered by a marker file. The
 * tray's menu and icon handlers, wired up in build_tray, lead back to show_main_window or to exit.
 */
#include "shell/window_tray.h"

#include "app_state/app_handle.h"
#include "base/log.h"
#include "shell/close_to_tray.h"

#include <fstream>

namespace tarrow {

bool hide_to_tray_on_close(const AppHandle& app, const CloseToTray& close_to_tray) {
  auto& desktop = *app.platform->desktop;
  if (!close_to_tray.keep_in_tray.load()) {
    desktop.exit(0);
    return false;
  }
  (void)app.events->emit(kWindowVisibilityEvent, "false");
  desktop.hide_main_window();
  show_tray_notice_once(app);
  return true;
}

void show_main_window(const AppHandle& app) {
  auto& desktop = *app.platform->desktop;
  if (!desktop.has_main_window()) return;
  desktop.unminimize_main_window();
  desktop.show_main_window();
  desktop.focus_main_window();
  (void)app.events->emit(kWindowVisibilityEvent, "true");
}

void show_tray_notice_once(const AppHandle& app) {
  const auto dir = settings_dir(app);
  if (!dir) return;
  const auto marker = *dir / std::string(kTrayHintMarker);
  std::error_code ec;
  // If the check itself fails, exists answers false and the notice is shown.
  if (std::filesystem::exists(marker, ec)) return;
  Notification notice{std::string(kTrayNoticeTitle), std::string(kTrayNoticeBody), std::nullopt};
  auto shown = app.platform->notifier->show(notice, nullptr);
  // The marker is written only after the notice was shown, so a failed notice is tried again at
  // the next hide.
  if (!shown) {
    log_warn(kLibTarget, "Could not show the tray notice: " + shown.error());
    return;
  }
  std::filesystem::create_directories(*dir, ec);
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << "1";
}

void on_tray_menu_event(const AppHandle& app, const std::string& item_id) {
  if (item_id == kTrayOpenId) show_main_window(app);
  else if (item_id == kTrayQuitId) app.platform->desktop->exit(0);
}

void on_tray_icon_event(const AppHandle& app, TrayIconEvent event) {
  if (event == TrayIconEvent::LeftClickUp) show_main_window(app);
}

std::expected<void, StartFailure> build_tray(const AppHandle& app, const IconImage* default_icon) {
  TrayIcon tray;
  tray.menu.push_back({std::string(kTrayOpenId), std::string(kTrayOpenText)});
  tray.menu.push_back({std::string(kTrayQuitId), std::string(kTrayQuitText)});
  // A missing icon and one without pixels are both fatal, and are caught before the desktop is
  // asked for a tray.
  if (!default_icon || default_icon->rgba.empty()) return std::unexpected(StartFailure{true, std::string(kNoTrayIcon)});
  tray.id = kTrayIconId;
  tray.tooltip = kTrayTooltip;
  tray.icon_rgba = default_icon->rgba;
  tray.icon_size = default_icon->size;
  // A left click is left to on_icon, which opens the window.
  tray.menu_on_left_click = false;
  // The handlers hold their own copy of the handle because they can run after this call has
  // returned.
  tray.on_menu = [app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.on_icon = [app](TrayIconEvent event) { on_tray_icon_event(app, event); };
  auto created = app.platform->desktop->create_tray(std::move(tray));
  if (!created) return std::unexpected(StartFailure{false, created.error()});
  return {};
}

}  // namespace tarrow
