/*
 * Registers the commands behind two settings and the desktop notification. Keep-in-tray is
 * answered from a flag in memory, while open-with-Ableton is read from the launch file on each
 * call. Both setters save into the settings folder and answer with the new value only once the
 * save has succeeded; a failure goes back as an error answer.
 */
#include "shell/shell_commands.h"

#include "app_state/app_handle.h"
#include "command/command_error.h"
#include "command/dispatcher.h"
#include "shell/close_to_tray.h"
#include "shell/desktop_notifications.h"
#include "shell/launch_with_ableton.h"

namespace tarrow {
namespace {

// Shared by the three commands that look up the settings folder, so a failed lookup reads the same
// from each of them.
constexpr std::string_view kAppDataDirCode = "APP_DATA_DIR";
constexpr std::string_view kAppDataDirAction = "Finding Tarrow's settings folder";
constexpr std::string_view kSettingsWriteCode = "SETTINGS_WRITE";

Answer boolean(bool value) { return Answer::result(value ? "true" : "false"); }

}  // namespace

void register_shell_commands(Dispatcher& d) {
  // Needs no settings folder, so unlike the other getter it has no error answer of its own.
  d.add("get_keep_in_tray", Mode::Sync, [](CommandCall& c) { return boolean(c.close_to_tray().keep_in_tray.load()); });

  d.add("set_keep_in_tray", Mode::Sync, [](CommandCall& c) {
    AppHandle& app = c.app();
    CloseToTray& state = c.close_to_tray();
    const bool enabled = c.boolean("enabled");
    const auto dir = settings_dir(app);
    if (!dir) return Answer::error(map_display_error(kAppDataDirCode, kAppDataDirAction, dir.error()));
    if (auto saved = save_close_to_tray(state, *dir, enabled); !saved)
      return Answer::error(map_command_error(kSettingsWriteCode, "Saving the keep-in-tray setting", saved.error()));
    return boolean(enabled);
  });

  d.add("get_open_with_ableton", Mode::Sync, [](CommandCall& c) {
    const auto dir = settings_dir(c.app());
    if (!dir) return Answer::error(map_display_error(kAppDataDirCode, kAppDataDirAction, dir.error()));
    return boolean(read_launch_file(*dir).open_with_ableton);
  });

  d.add("set_open_with_ableton", Mode::Sync, [](CommandCall& c) {
    AppHandle& app = c.app();
    const bool enabled = c.boolean("enabled");
    const auto dir = settings_dir(app);
    if (!dir) return Answer::error(map_display_error(kAppDataDirCode, kAppDataDirAction, dir.error()));
    // The record is read first and only one field changed, so whatever else it holds is written
    // back as it was read; starting from a blank LaunchFile would lose it.
    LaunchFile record = read_launch_file(*dir);
    record.open_with_ableton = enabled;
    if (auto written = write_launch_file(*dir, record); !written)
      return Answer::error(
          map_command_error(kSettingsWriteCode, "Saving the open-with-Ableton setting", written.error()));
    return boolean(enabled);
  });

  d.add("send_desktop_notification", Mode::Sync, [](CommandCall& c) {
    AppHandle& app = c.app();
    const std::string title = c.text("title");
    const std::string body = c.text("body");
    // The error is handed on as it comes, without the code and action text the settings commands
    // add.
    auto sent = send_desktop_notification(app, title, body);
    return sent ? Answer::null() : Answer::error(sent.error());
  });
}

}  // namespace tarrow
