#include "shell/ableton_hook.h"

#include "app_state/app_handle.h"
#include "base/log.h"
#include "shell/launch_with_ableton.h"
#include "shell/window_tray.h"

namespace tarrow {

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

}  // namespace tarrow
