// The desktop around the page: the main thread's task loop, the one window
// "main" and the tray icon. The shell's window and tray rules are written
// against this interface; the Linux program fills it with a GTK window and an
// AppIndicator icon, or with a windowless loop when it serves a browser.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tarrow {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// What a tray icon reports. Only a left click, at its release, shows the
// window; the other kinds exist so an implementation can pass them on.
enum class TrayIconEvent { LeftClickUp, LeftClickDown, RightClick, MiddleClick, DoubleClick, Enter, Move, Leave };

struct TrayIcon {
  std::string id;
  std::string tooltip;
  std::vector<unsigned char> icon_rgba;  // square, 8-bit RGBA
  int icon_size = 0;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Runs the event loop on the calling thread, which becomes the main
  // thread, until exit(); answers the exit code.
  virtual int run() = 0;

  // Runs `task` on the main thread later; false when the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Ends the event loop; run() then answers `code`.
  virtual void exit(int code) = 0;

  // The window labelled "main". Each operation may fail silently; the
  // shell's rules ignore such failures.
  virtual bool has_main_window() = 0;
  virtual void unminimize_main_window() = 0;
  virtual void show_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual void hide_main_window() = 0;

  // Creates the window "main" showing `url`. A close request asks
  // `on_close_requested`, which answers true to keep the window open.
  virtual std::expected<void, std::string> create_main_window(const WindowConfig& config, const std::string& url,
                                                              std::function<bool()> on_close_requested) = 0;

  virtual std::expected<void, std::string> create_tray(TrayIcon icon) = 0;
};

}  // namespace tarrow
