#include "platform/recording.h"

namespace tarrow {

// --- desktop -----------------------------------------------------------------

void RecordingDesktop::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// A refused task is dropped, not kept for later, and false tells the caller it will not run.
bool RecordingDesktop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!accept_posts) return false;
  posted_.push_back(std::move(task));
  return true;
}

void RecordingDesktop::exit(int code) {
  std::lock_guard lock(mutex_);
  calls_.push_back("exit " + std::to_string(code));
  // The first code wins, though each call is recorded: exit(0) then exit(3) logs "exit 0" and
  // "exit 3", and run() returns 0.
  if (!exit_code_) exit_code_ = code;
}

bool RecordingDesktop::has_main_window() { return main_window; }

// Does not wait for work as a real event loop would: it ends once an exit code is set or a pass
// finds no task, and without a code it returns 0. The code is checked between passes only, so
// tasks queued behind the one that calls exit() still run.
int RecordingDesktop::run() {
  while (!exit_code()) {
    if (run_posted() == 0) break;
  }
  return exit_code().value_or(0);
}

std::expected<void, std::string> RecordingDesktop::create_main_window(const WindowConfig& config, const std::string& url,
                                                                      std::function<bool()> on_close_requested) {
  // Nothing is opened and the call succeeds; a later window's close handler replaces the earlier
  // one.
  std::lock_guard lock(mutex_);
  calls_.push_back("window " + config.label + " " + url);
  on_close_ = std::move(on_close_requested);
  return {};
}

bool RecordingDesktop::request_close() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_close_;
  }
  // Calling an empty std::function would throw, so without a handler the close counts as not
  // prevented.
  return handler ? handler() : false;
}

std::expected<void, std::string> RecordingDesktop::create_tray(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  // A refused tray leaves no trace: neither the call list nor the stored icon changes.
  if (tray_error) return std::unexpected(*tray_error);
  // The id must be read before the icon is moved from.
  calls_.push_back("tray " + icon.id);
  tray_ = std::move(icon);
  return {};
}

// Tasks run first in, first out, and the count includes those posted meanwhile. A task that posts
// itself again each time keeps this from returning.
size_t RecordingDesktop::run_posted() {
  size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

std::vector<std::string> RecordingDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingDesktop::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<TrayIcon> RecordingDesktop::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<int> RecordingDesktop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// --- dialogs -----------------------------------------------------------------

MessageAnswer ScriptedDialogs::message(const MessageDialog& dialog) {
  std::lock_guard lock(mutex_);
  // Recorded before the answer is looked up, so a dialog nobody scripted still shows in
  // messages().
  messages_.push_back(dialog);
  if (message_answers_.empty()) return MessageAnswer::Cancel;
  const MessageAnswer answer = message_answers_.front();
  message_answers_.pop_front();
  return answer;
}

std::optional<std::vector<std::string>> ScriptedDialogs::open(const FileDialogOptions& options) {
  std::lock_guard lock(mutex_);
  file_dialogs_.push_back(options);
  // A queued nullopt also reads as a cancel, but unlike an empty queue it uses up one entry.
  if (open_answers_.empty()) return std::nullopt;
  auto answer = std::move(open_answers_.front());
  open_answers_.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDialogs::save(const FileDialogOptions& options) {
  std::lock_guard lock(mutex_);
  // Shares its list with open(), so file_dialogs() gives both kinds in the order they were asked.
  file_dialogs_.push_back(options);
  if (save_answers_.empty()) return std::nullopt;
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

void ScriptedDialogs::answer_message(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(answer);
}
void ScriptedDialogs::answer_open(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(paths));
}
void ScriptedDialogs::answer_save(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(path));
}
std::vector<MessageDialog> ScriptedDialogs::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<FileDialogOptions> ScriptedDialogs::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

// --- notifications -------------------------------------------------------------

std::expected<void, std::string> RecordingNotifier::show(const Notification& notification,
                                                         NotificationCallback on_response) {
  std::lock_guard lock(mutex_);
  // A refused notification takes no index, so respond() counts only the accepted ones.
  if (refuse_with) return std::unexpected(*refuse_with);
  shown_.push_back(notification);
  // Pushed together with the notification, so one index fits both lists.
  callbacks_.push_back(std::move(on_response));
  return {};
}

bool RecordingNotifier::respond(size_t index, NotificationResponse response) {
  NotificationCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (index >= callbacks_.size() || !callbacks_[index]) return false;
    // The slot is emptied rather than erased: later indices stay valid, and a second answer to the
    // same index returns false.
    callback = std::exchange(callbacks_[index], nullptr);
  }
  callback(std::move(response));
  return true;
}

std::vector<Notification> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

size_t RecordingNotifier::waiting() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& c : callbacks_) n += c ? 1 : 0;
  return n;
}

// --- opener ------------------------------------------------------------------

std::expected<void, std::string> RecordingOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  // The failure text stays in force until it is set to empty, and a failed open is not recorded.
  if (!url_failure_.empty()) return std::unexpected(url_failure_);
  opened_.push_back(url);
  return {};
}

std::expected<void, std::string> RecordingOpener::reveal_items(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // The paths of one call stay together as one entry.
  revealed_.push_back(paths);
  return {};
}

std::expected<void, std::string> RecordingOpener::open_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!file_failure_.empty()) return std::unexpected(file_failure_);
  files_opened_.push_back(path);
  return {};
}

std::vector<std::string> RecordingOpener::files_opened() const {
  std::lock_guard lock(mutex_);
  return files_opened_;
}

void RecordingOpener::fail_file_opens(std::string text) {
  std::lock_guard lock(mutex_);
  file_failure_ = std::move(text);
}

void RecordingOpener::fail_url_opens(std::string text) {
  std::lock_guard lock(mutex_);
  url_failure_ = std::move(text);
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::vector<std::string>> RecordingOpener::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::shared_ptr<PlatformFacilities> recording_platform() {
  // The snapshotter stays null here, so code using these facilities must allow for that.
  auto p = std::make_shared<PlatformFacilities>();
  p->desktop = std::make_shared<RecordingDesktop>();
  p->dialogs = std::make_shared<ScriptedDialogs>();
  p->notifier = std::make_shared<RecordingNotifier>();
  p->opener = std::make_shared<RecordingOpener>();
  return p;
}

}  // namespace tarrow
