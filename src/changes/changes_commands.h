// The page commands of the change history: the projection rebuild, the
// projected set, the change queries, version bundles, the page's edit counts
// and the creative moments.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_changes_commands(Dispatcher& dispatcher);

}  // namespace tarrow
