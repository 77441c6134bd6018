/*
 * Runs a first-in, first-out task queue on the thread that calls run, and keeps the window and
 * tray as plain state. Other threads hand in work through post; close requests, tray clicks and
 * menu choices go the same way, so their handlers run inside the loop. One mutex guards all the
 * state, and handlers are copied under it but called without it, so they may call back into this
 * object.
 */
#include "platform/linux/headless_desktop.h"

namespace tarrow {

int HeadlessDesktop::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return exit_code_.has_value() || !tasks_.empty(); });
      // The exit code is checked before the queue, so tasks still waiting at exit are not run.
      if (exit_code_) return *exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // One failed task must not end the program's loop.
    }
  }
}

bool HeadlessDesktop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // After exit no task would be run, so the caller is told with false.
    if (exit_code_) return false;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void HeadlessDesktop::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first exit code stands; later calls do not change it.
    if (!exit_code_) exit_code_ = code;
  }
  ready_.notify_all();
}

bool HeadlessDesktop::has_main_window() {
  std::lock_guard lock(mutex_);
  return window_;
}

void HeadlessDesktop::show_main_window() {
  std::lock_guard lock(mutex_);
  // Without a window this leaves it hidden.
  visible_ = window_;
}

void HeadlessDesktop::hide_main_window() {
  std::lock_guard lock(mutex_);
  visible_ = false;
}

bool HeadlessDesktop::window_visible() {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::expected<void, std::string> HeadlessDesktop::create_main_window(const WindowConfig&, const std::string&,
                                                                     std::function<bool()> on_close_requested) {
  std::lock_guard lock(mutex_);
  window_ = true;
  visible_ = true;
  on_close_ = std::move(on_close_requested);
  return {};
}

std::expected<void, std::string> HeadlessDesktop::create_tray(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(icon);
  return {};
}

bool HeadlessDesktop::request_close() {
  return post([this] {
    std::function<bool()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_close_;
    }
    // The window goes away only when the handler returns false; with true, or no handler, it
    // stays.
    if (handler && !handler()) {
      std::lock_guard lock(mutex_);
      window_ = false;
      visible_ = false;
    }
  });
}

bool HeadlessDesktop::click_tray(TrayIconEvent event) {
  return post([this, event] {
    std::function<void(TrayIconEvent)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->on_icon;
    }
    if (handler) handler(event);
  });
}

bool HeadlessDesktop::choose_tray_item(const std::string& id) {
  return post([this, id] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->on_menu;
    }
    if (handler) handler(id);
  });
}

}  // namespace tarrow
