// The page's commands of the set files: list_set_samples, get_als_presets,
// get_als_file_times and get_signature. The presets and file times are only
// given for sets some saved take is bound to, so the page cannot have any
// other file read through them.
#pragma once

#include "sets/set_samples.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class Dispatcher;
struct SoundCache;

// The sample list's outcome as the command answers it: a list unchanged, an
// error that already carries a bracketed code unchanged, any other error as
// the command error of `code` and `action` with the set as its subject.
std::expected<std::vector<SetSample>, std::string> map_err_als_samples_read(
    std::expected<std::vector<SetSample>, std::string> outcome, std::string_view code, std::string_view action,
    std::string_view als_path);

// `sound_cache` keeps the summaries of the signature for as long as the
// commands live; one is made when none is given.
void register_sets_commands(Dispatcher& dispatcher, std::shared_ptr<SoundCache> sound_cache = nullptr);

}  // namespace tarrow
