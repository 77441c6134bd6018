// The program is a tray application: with keep-in-tray on, closing the main
// window hides it and capture goes on; a tray icon with two items brings it
// back or quits. Every window operation may fail; failures are passed over
// and the following steps still run. All of this runs on the main thread.
#pragma once

#include "platform/desktop.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct AppHandle;
struct CloseToTray;

inline constexpr std::string_view kWindowVisibilityEvent = "tarrow://window-visibility";
inline constexpr std::string_view kTrayHintMarker = "tray-hint-shown";
inline constexpr std::string_view kTrayNoticeTitle = "Tarrow is still running";
inline constexpr std::string_view kTrayNoticeBody =
    "It keeps listening to Ableton from the system tray. To quit fully, right-click the Tarrow tray icon and "
    "choose Quit Tarrow, or turn this off in Settings.";
inline constexpr std::string_view kTrayIconId = "tarrow-studio";
inline constexpr std::string_view kTrayTooltip = "Tarrow Studio";
inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayOpenText = "Open Tarrow";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayQuitText = "Quit Tarrow";
inline constexpr std::string_view kNoTrayIcon = "Tarrow Studio requires a default window icon for the system tray";

// The window-event handler's close rule. Answers true when the close is
// prevented (the window went to the tray).
bool hide_to_tray_on_close(const AppHandle& app, const CloseToTray& close_to_tray);

// Un-minimises, shows and focuses the window "main" and tells the page it is
// visible; nothing when there is no such window.
void show_main_window(const AppHandle& app);

// Shows "Tarrow is still running" the first time the window goes to the tray
// in this data folder.
void show_tray_notice_once(const AppHandle& app);

void on_tray_menu_event(const AppHandle& app, const std::string& item_id);
void on_tray_icon_event(const AppHandle& app, TrayIconEvent event);

// Why a start step failed: building the tray here, the whole start-up
// routine in shell/setup.h.
struct StartFailure {
  bool fatal = false;  // true: stop at once with `text`; false: the shell's start fails
  std::string text;
};

struct IconImage {
  int size = 0;
  std::vector<unsigned char> rgba;
};

// Builds the tray icon with its menu and handlers. No icon is a fatal stop;
// a failure of the desktop's tray is returned as it is.
std::expected<void, StartFailure> build_tray(const AppHandle& app, const IconImage* default_icon);

}  // namespace tarrow
