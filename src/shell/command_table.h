// Every subsystem's page commands, registered with one call. The shell and
// the command tool build the same table.
#pragma once

#include "command/dispatcher.h"

#include <memory>
#include <string>
#include <vector>

namespace tarrow {

struct OrganizeState;

// `organize` is the folder organizer's state when the caller holds it (the
// program under test control, to hold its runs); nothing makes a fresh one.
void register_all_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> organize = nullptr);

// Every name a page call reaches in the running program, sorted: the shell's
// own commands, the table above and the facilities the bridge answers.
std::vector<std::string> page_command_names();

}  // namespace tarrow
