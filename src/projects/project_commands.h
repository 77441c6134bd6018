// The page commands of the project library: projects and their folders on
// disk, music-folder suggestions, the planner, producer notes, report
// reflections and achievement facts. The only file of the folder that
// reaches the shared state; every body holds the storage lock while its
// store operation runs (the folder measuring of a refresh and the
// achievement pass excepted).
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_project_commands(Dispatcher& dispatcher);

}  // namespace tarrow
