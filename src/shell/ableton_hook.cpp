#include "shell/ableton_hook.h"

#include "base/log.h"
#include "shell/app_handle.h"
#include "shell/launch_with_ableton.h"
#include "shell/window_tray.h"

namespace tarrow {

bool AbletonStartedHook::fill(std::function<void()> callable) {
  auto* fresh = new std::function<void()>(std::move(callable));
  std::function<void()>* empty = nullptr;
  if (cell_.compare_exchange_strong(empty, fresh)) return true;
  delete fresh;
  return false;
}

void AbletonStartedHook::operator()() const {
  if (const auto* callable = cell_.load()) (*callable)();
}

AbletonStartedHook::~AbletonStartedHook() { delete cell_.load(); }

void show_window_on_ableton_start(const AppHandle& app, const std::filesystem::path& data_dir) {
  if (!read_launch_file(data_dir).open_with_ableton) return;
  log_info(kLibTarget, "Tarrow Studio: Ableton started; showing the window.");
  // Window work belongs to the main thread; this runs on a capture thread.
  (void)app.platform->desktop->post([app] { show_main_window(app); });
}

void register_ableton_started_hook(AppHandle& app, const std::filesystem::path& data_dir) {
  if (!app.ableton_started_hook) app.ableton_started_hook = std::make_shared<AbletonStartedHook>();
  // The callable holds the handle without its hook, so the hook does not
  // keep itself alive.
  AppHandle owned = app;
  owned.ableton_started_hook.reset();
  app.ableton_started_hook->fill([owned, data_dir] { show_window_on_ableton_start(owned, data_dir); });
}

void call_ableton_started_hook(const AppHandle& app) {
  if (app.ableton_started_hook) (*app.ableton_started_hook)();
}

}  // namespace tarrow
