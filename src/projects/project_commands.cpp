#include "projects/project_commands.h"

#include "app_state/app_state.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "records/json_form.h"
#include "storage/project_lookups.h"

namespace tarrow {

void register_project_commands(Dispatcher& d) {
  d.add("list_projects", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const bool archived = c.opt_boolean("includeArchived").value_or(false);
    auto storage = expect_storage_lock(state.storage_state);
    auto projects = read_projects(*storage, archived);
    storage.unlock();
    if (!projects) return Answer::error(map_command_error("PROJECTS_LIST", "Reading your projects", projects.error()));
    return Answer::result(to_json(*projects));
  });
}

}  // namespace tarrow
