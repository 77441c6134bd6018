// The shell's own page commands: the keep-in-tray and open-with-Ableton
// switches and desktop notifications. All run at once on the main thread.
#pragma once

namespace tarrow {

class Dispatcher;

void register_shell_commands(Dispatcher& dispatcher);

}  // namespace tarrow
