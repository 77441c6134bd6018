// The page's commands of the set files: list_set_samples.
#pragma once

#include "sets/set_samples.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class Dispatcher;

// The sample list's outcome as the command answers it: a list unchanged, an
// error that already carries a bracketed code unchanged, any other error as
// the command error of `code` and `action` with the set as its subject.
std::expected<std::vector<SetSample>, std::string> map_err_als_samples_read(
    std::expected<std::vector<SetSample>, std::string> outcome, std::string_view code, std::string_view action,
    std::string_view als_path);

void register_sets_commands(Dispatcher& dispatcher);

}  // namespace tarrow
