// The meeting point of capture and window: the capture pipeline calls the
// hook when Live reports that it has just opened, without knowing what the
// shell does then. Filled once at setup, never replaced; callable from any
// thread, several at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

namespace tarrow {

struct AppHandle;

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

// The shell's reaction, over its own copies of the handle and the data
// folder: when the launch file's switch is on, log and post show_main_window
// to the main thread.
void show_window_on_ableton_start(const AppHandle& app, const std::filesystem::path& data_dir);

// Fills the handle's hook with show_window_on_ableton_start.
void register_ableton_started_hook(AppHandle& app, const std::filesystem::path& data_dir);

// What the capture pipeline calls: the handle's hook, when there is one.
void call_ableton_started_hook(const AppHandle& app);

}  // namespace tarrow
