// The phones paired with this computer's share token: listing them (without
// a token there are none, and none is asked for), pairing a new one with a
// one-time code shown as a QR code, and unpairing (a phone the service no
// longer knows counts as unpaired).
#pragma once

#include "app_state/app_state.h"
#include "share/share_errors.h"
#include "share/share_state.h"

#include <expected>
#include <optional>
#include <string>

namespace tarrow {

// The phones as the page's JSON array.
std::expected<std::string, ShareServiceError> phone_list(AppState& state, ShareState& share);
// {"id","code","pairUrl","qrSvg"}.
std::expected<std::string, ShareServiceError> phone_connect(AppState& state, ShareState& share,
                                                            const std::optional<std::string>& label);
std::expected<void, ShareServiceError> phone_disconnect(AppState& state, ShareState& share, const std::string& phone_id);

}  // namespace tarrow
