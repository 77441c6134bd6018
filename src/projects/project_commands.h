// The page commands over the project list.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_project_commands(Dispatcher& dispatcher);

}  // namespace tarrow
