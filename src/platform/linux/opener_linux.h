// The Linux opener: xdg-open for addresses, the file manager's ShowItems call
// (falling back to opening the folder) for "show in folder", and Live in the
// compatibility layer's prefix (else xdg-open) for a set. Each helper is
// waited for a short while: one that fails within it is reported with what
// it printed, never as a success.
#pragma once

#include "platform/opener.h"

#include <chrono>
#include <memory>

namespace tarrow {

// How long a helper is given to tell whether it could hand the request on.
// xdg-open and the file manager's call answer within a fraction of a second;
// a helper still running after this has handed the request on.
inline constexpr std::chrono::milliseconds kHelperAnswerBound{3000};

std::shared_ptr<Opener> linux_opener(std::chrono::milliseconds bound = kHelperAnswerBound);

// The file: address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& absolute_path);

}  // namespace tarrow
