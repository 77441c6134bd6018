// Standard Base64 (the RFC 4648 alphabet with "=" padding and no line
// breaks), as data URLs carry images.
#pragma once

#include <string>
#include <string_view>

namespace tarrow {

std::string base64_encode(std::string_view bytes);

}  // namespace tarrow
