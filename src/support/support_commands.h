// The page commands of setup and support: opening sets in Live, updates,
// diagnostics, problem reports and the text files the page saves.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_support_commands(Dispatcher& dispatcher);

}  // namespace tarrow
