// Stand-ins for the desktop facilities: each records what it was asked and
// answers from a script, so tests (and a program that serves only a browser
// under test control) can drive dialogs, clicks and responses by hand.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

// Window and tray calls in order ("unminimize", "show", "focus", "hide",
// "exit 0", "tray tarrow-studio"); posted tasks wait until run_posted().
class RecordingDesktop final : public DesktopShell {
 public:
  int run() override;
  bool post(std::function<void()> task) override;
  void exit(int code) override;
  bool has_main_window() override;
  void unminimize_main_window() override { record("unminimize"); }
  void show_main_window() override { record("show"); }
  void focus_main_window() override { record("focus"); }
  void hide_main_window() override { record("hide"); }
  std::expected<void, std::string> create_main_window(const WindowConfig& config, const std::string& url,
                                                      std::function<bool()> on_close_requested) override;
  std::expected<void, std::string> create_tray(TrayIcon icon) override;

  // Asks the window's close handler, as a click on its close button would;
  // answers whether the close was prevented.
  bool request_close();
  // Runs the posted tasks (and those they post) on the calling thread.
  size_t run_posted();
  std::vector<std::string> calls() const;
  void clear_calls();
  std::optional<TrayIcon> tray() const;
  std::optional<int> exit_code() const;

  bool main_window = true;
  bool accept_posts = true;
  std::optional<std::string> tray_error;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  std::optional<TrayIcon> tray_;
  std::function<bool()> on_close_;
  std::optional<int> exit_code_;
};

// Answers dialogs from queues; an empty queue cancels.
class ScriptedDialogs final : public Dialogs {
 public:
  MessageAnswer message(const MessageDialog& dialog) override;
  std::optional<std::vector<std::string>> open(const FileDialogOptions& options) override;
  std::optional<std::string> save(const FileDialogOptions& options) override;

  void answer_message(MessageAnswer answer);
  void answer_open(std::optional<std::vector<std::string>> paths);
  void answer_save(std::optional<std::string> path);
  std::vector<MessageDialog> messages() const;
  std::vector<FileDialogOptions> file_dialogs() const;
  // Leaves the file choosers to the page, as the program without a window does.
  void ask_page(bool on) { ask_page_ = on; }
  bool asks_page() const override { return ask_page_; }

 private:
  std::atomic<bool> ask_page_ = false;
  mutable std::mutex mutex_;
  std::deque<MessageAnswer> message_answers_;
  std::deque<std::optional<std::vector<std::string>>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<MessageDialog> messages_;
  std::vector<FileDialogOptions> file_dialogs_;
};

class RecordingNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const Notification& notification, NotificationCallback on_response) override;

  // Answers the notification shown `index`-th (0 first) once; false when it
  // has no waiting callback.
  bool respond(size_t index, NotificationResponse response);
  std::vector<Notification> shown() const;
  // How many notifications still wait for their response.
  size_t waiting() const;

  std::optional<std::string> refuse_with;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::vector<NotificationCallback> callbacks_;
};

class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal_items(const std::vector<std::string>& paths) override;
  std::expected<void, std::string> open_file(const std::string& path) override;
  std::vector<std::string> opened() const;
  std::vector<std::string> files_opened() const;
  // The next open_file calls fail with this text (empty: they succeed).
  void fail_file_opens(std::string text);
  // The same for open_url.
  void fail_url_opens(std::string text);
  std::vector<std::vector<std::string>> revealed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> revealed_;
  std::vector<std::string> files_opened_;
  std::string file_failure_;
  std::string url_failure_;
};

}  // namespace tarrow
