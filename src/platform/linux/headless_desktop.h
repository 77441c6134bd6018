// The desktop of a program that serves its page to a browser: a task loop on
// the main thread and a window that exists only as a name. Under test control
// it also answers close requests, tray clicks and menu choices by hand.
#pragma once

#include "platform/desktop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tarrow {

class HeadlessDesktop final : public DesktopShell {
 public:
  int run() override;
  bool post(std::function<void()> task) override;
  void exit(int code) override;
  bool has_main_window() override;
  void unminimize_main_window() override {}
  void show_main_window() override;
  void focus_main_window() override {}
  void hide_main_window() override;
  std::expected<void, std::string> create_main_window(const WindowConfig& config, const std::string& url,
                                                      std::function<bool()> on_close_requested) override;
  std::expected<void, std::string> create_tray(TrayIcon icon) override;

  // What a person would do to the window and tray; each runs on the main
  // thread. False when there is no such window, tray or loop.
  bool request_close();
  bool click_tray(TrayIconEvent event);
  bool choose_tray_item(const std::string& id);
  bool window_visible();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  bool window_ = false;
  bool visible_ = false;
  std::function<bool()> on_close_;
  std::optional<TrayIcon> tray_;
};

}  // namespace tarrow
