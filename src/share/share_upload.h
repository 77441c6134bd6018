// Puts a release's files on the share service: asks which of them the
// service lacks, uploads those one after another to the addresses it names
// (a dropped connection or a fault of the service is tried up to three
// times), and answers the public address of every file.
#pragma once

#include "app_state/app_handle.h"
#include "share/share_client.h"
#include "share/share_state.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarrow {

using UploadProgress = std::function<void(uint64_t done, uint64_t total)>;
using MediaAddresses = std::map<std::string, std::string>;  // sha256 -> public address

inline constexpr int kUploadAttempts = 3;
inline constexpr std::string_view kUnsafeUploadAddress =
    "Tarrow's share service asked for an upload to an address Tarrow won't send files to.";
inline constexpr std::string_view kUnsafeUploadHeader =
    "Tarrow's share service asked for an upload with a header Tarrow won't send.";

std::expected<MediaAddresses, ShareServiceError> upload_release_blobs(ShareClient& client, std::string_view share_id,
                                                                      const std::vector<UploadFile>& files,
                                                                      const UploadProgress& progress);

// "share-progress" {projectId, stage, done, total}; a failure to send is passed over.
void emit_share_progress(const AppHandle& app, std::string_view project_id, std::string_view stage, uint64_t done,
                         uint64_t total);

}  // namespace tarrow
