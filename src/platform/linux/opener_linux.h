// The Linux opener: xdg-open for addresses, the file manager's ShowItems call
// (falling back to opening the folder) for "show in folder".
#pragma once

#include "platform/opener.h"

#include <memory>

namespace tarrow {

std::shared_ptr<Opener> linux_opener();

// The file: address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& absolute_path);

}  // namespace tarrow
