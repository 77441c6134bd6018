// The page commands of song export and capture bundles: the export preview,
// the export itself and packing a capture session as a bundle.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_export_commands(Dispatcher& dispatcher);

}  // namespace tarrow
