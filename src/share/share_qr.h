// The pairing code a phone scans: the pairing address as a QR code (error
// correction M, the smallest version that holds it, a quiet zone of four
// modules) drawn as one SVG text at least 240 pixels on a side, each dark
// module one square of the path.
#pragma once

#include "share/share_errors.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

std::expected<std::string, ShareServiceError> pairing_qr_svg(std::string_view text);

}  // namespace tarrow
