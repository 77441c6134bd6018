// Every subsystem's page commands, registered with one call. The shell and
// the command tool build the same table.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_all_commands(Dispatcher& dispatcher);

}  // namespace tarrow
