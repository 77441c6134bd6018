// What a command or a worker may reach of the running application beyond
// AppState: where its folders are and the road by which events go to the
// page. The shell fills it at start; tests build their own.
#pragma once

#include "platform/organize_files.h"
#include "platform/windows_folders.h"
#include "platform/platform.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

// Events to the page ("tarrow-events", "tarrow-capture-activity", …), each a
// name and a JSON payload, delivered in emission order. Answers false when
// the event could not be handed on.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view event, std::string json_payload) = 0;
};

// Keeps every event, for tests and for a program without a page yet.
class RecordingEventSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(json_payload));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The meeting point of capture and window: the capture pipeline calls the
// hook when Live reports that it has just opened, without knowing what the
// shell does then. Filled once at setup, never replaced; callable from any
// thread, several at a time.
class AbletonStartedHook {
 public:
  // Stores `callable` when the hook is still empty; a later fill is dropped.
  // Answers whether this fill was the one kept.
  bool fill(std::function<void()> callable);
  // Runs the stored callable; nothing when the hook is empty.
  void operator()() const;
  bool filled() const { return cell_.load() != nullptr; }
  ~AbletonStartedHook();

 private:
  std::atomic<std::function<void()>*> cell_{nullptr};
};

// Copied freely ("a clone of the application handle"): every member is shared.
struct AppHandle {
  // Empty until the setup step has resolved and created the folder.
  std::filesystem::path data_dir;
  std::shared_ptr<EventSink> events = std::make_shared<RecordingEventSink>();
  // The window, tray, dialogs, notifications and opener.
  std::shared_ptr<PlatformFacilities> platform = recording_platform();
  // Called by the capture pipeline when Live reports that it has just opened
  // (the shell fills it with its reaction); empty until the setup step fills it.
  std::shared_ptr<AbletonStartedHook> ableton_started_hook;
  // The program's version text ("1.1.1"); empty where nobody set it.
  std::string version;
  // The program's resource folder (the control-surface script lies in it),
  // or why it could not be found.
  std::expected<std::filesystem::path, std::string> resource_dir =
      std::unexpected(std::string("the program's resource folder was not looked up"));
  // Live's folders by their Windows names, inside the compatibility layer's
  // prefix; none are known when empty.
  std::shared_ptr<const WindowsFolders> windows_folders;
  // The road to the disk capture's journal takes; none: the machine's own.
  // Under test hooks a layer that can be made to refuse writes.
  std::shared_ptr<OrganizeFiles> journal_files;
};

}  // namespace tarrow

namespace tarrow {

// What the capture pipeline calls: the handle's hook, when there is one.
void call_ableton_started_hook(const AppHandle& app);

}  // namespace tarrow
