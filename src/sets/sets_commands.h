// The page's commands of the set files: list_set_samples.
#pragma once

namespace tarrow {

class Dispatcher;

void register_sets_commands(Dispatcher& dispatcher);

}  // namespace tarrow
