// The second half of publishing a release: the page's listening page and
// manifest go to the service over the share the last preparation of that
// release settled, as the share's next version. A commit that the service
// answers with missing files uploads those once and tries once more; a
// failed commit puts its prepared upload back so the page can try again
// without preparing anew.
#pragma once

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "share/share_client.h"
#include "share/share_records.h"
#include "share/share_state.h"

#include <expected>
#include <string>

namespace tarrow {

inline constexpr std::string_view kUploadInterrupted = "The upload for this release was interrupted. Try again.";
inline constexpr std::string_view kStaleVersion =
    "This link was updated from another copy of Tarrow. Update it again to publish this version.";

std::expected<Committed, ShareServiceError> post_share_commit(ShareClient& client, std::string_view share_id,
                                                              const std::string& request_json);

// The command share_commit: answers the stored ShareLink as JSON.
std::expected<std::string, ShareServiceError> share_commit(const AppHandle& app, AppState& state, ShareState& share,
                                                           const std::string& project_id, const std::string& html,
                                                           const std::string& manifest, const std::string& fingerprint);

}  // namespace tarrow
