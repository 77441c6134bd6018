/*
 * Fills a dispatcher with the commands of the subsystems and lists the names a page can call. The
 * listing builds a throwaway dispatcher through the same registration functions, so a command
 * added to register_all_commands shows up there without further work.
 */
#include "shell/command_table.h"

#include "capture/capture_commands.h"
#include "capture/take_commands.h"
#include "changes/changes_commands.h"
#include "export/export_commands.h"
#include "organize/organize_commands.h"
#include "projects/project_commands.h"
#include "release/release_commands.h"
#include "sets/sets_commands.h"
#include "setup/setup_commands.h"
#include "share/share_commands.h"
#include "shell/bridge.h"
#include "shell/shell_commands.h"
#include "storage/history_commands.h"
#include "support/support_commands.h"

#include <algorithm>

namespace tarrow {

void register_all_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> organize) {
  register_history_commands(dispatcher);
  register_capture_commands(dispatcher);
  register_take_commands(dispatcher);
  register_changes_commands(dispatcher);
  register_sets_commands(dispatcher);
  register_project_commands(dispatcher);
  register_setup_commands(dispatcher);
  register_organize_commands(dispatcher, std::move(organize));
  register_release_commands(dispatcher);
  register_export_commands(dispatcher);
  register_share_commands(dispatcher);
  register_support_commands(dispatcher);
}

std::vector<std::string> page_command_names() {
  // Registered as run_app registers them; nothing is called, so nothing
  // needs to be injected.
  Dispatcher dispatcher(Injected{}, 1);
  // The shell's commands are registered separately because register_all_commands does not include
  // them.
  register_shell_commands(dispatcher);
  register_all_commands(dispatcher);
  std::vector<std::string> names = dispatcher.names();
  // Facility names live in the bridge's tables, not in the dispatcher, so they are appended by
  // hand.
  for (auto& name : facility_command_names()) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tarrow
