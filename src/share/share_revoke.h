// Turning a release's share link off: the share is deleted on the service
// (one it no longer knows counts as deleted) and only then is the stored
// link forgotten, so the release never shows as unshared while its page is
// still up.
#pragma once

#include "app_state/app_state.h"
#include "share/share_errors.h"
#include "share/share_state.h"

#include <expected>
#include <string>

namespace tarrow {

std::expected<void, ShareServiceError> share_revoke(AppState& state, ShareState& share, const std::string& project_id);

}  // namespace tarrow
