// Which of the shell's facility commands ("plugin:<facility>|<command>") the
// page may call: exactly the ones it uses, from the window "main" of its own
// origin. The program's own commands are not listed; the page host's secret
// and origin checks are what guard them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

// "Command {} not allowed by ACL" unless `command` is allowed for `window`.
std::expected<void, std::string> check_facility_call(std::string_view command, std::string_view window);

}  // namespace tarrow
