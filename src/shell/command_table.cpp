#include "shell/command_table.h"

#include "capture/capture_commands.h"
#include "capture/take_commands.h"
#include "organize/organize_commands.h"
#include "projects/project_commands.h"
#include "release/release_commands.h"
#include "sets/sets_commands.h"
#include "setup/setup_commands.h"
#include "storage/history_commands.h"

namespace tarrow {

void register_all_commands(Dispatcher& dispatcher) {
  register_history_commands(dispatcher);
  register_capture_commands(dispatcher);
  register_take_commands(dispatcher);
  register_sets_commands(dispatcher);
  register_project_commands(dispatcher);
  register_setup_commands(dispatcher);
  register_organize_commands(dispatcher);
  register_release_commands(dispatcher);
}

}  // namespace tarrow
