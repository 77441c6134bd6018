// The page commands of the control-surface setup: onboarding, install,
// the install check and the detection of install targets.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_setup_commands(Dispatcher& dispatcher);

}  // namespace tarrow
