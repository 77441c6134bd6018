// The first half of publishing a release: its chosen mixes become MP3
// listening copies in the release's work folder (one after another, on a
// worker of their own, stopping at the next mix when the user cancels), the
// release is linked to a share on the service (the stored one while it is
// alive, else a new one), the files the service lacks are uploaded, and what
// the commit needs is left in ShareState.
#pragma once

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "release/release_package.h"
#include "share/share_errors.h"
#include "share/share_state.h"
#include "share/share_upload.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kShareWorkFolder = "share-work";

struct PreparedAudio {
  std::string entry_name;  // "audio/" + the mix's outputName
  UploadFile blob;         // its listening copy
};

struct PreparedFiles {
  std::vector<PreparedAudio> audio;
  std::optional<UploadFile> cover;
};

struct StagedAudio {
  std::string entry_name;
  std::string media_url;
};

// Whether a release id may name a folder: not empty, not "." or "..", and
// without "/", "\", ":" or NUL, so its work folder stays inside "share-work".
bool is_plain_project_id(std::string_view project_id);
// data folder / "share-work" / project id (checked with is_plain_project_id first).
std::filesystem::path share_work_folder(const std::filesystem::path& data_dir, std::string_view project_id);

// "image/png", "image/jpeg" or "image/webp" by the name's extension; none otherwise.
std::optional<std::string> cover_content_type(std::string_view file_name);

// Appends a copy of the cover, when there is one.
void append_cover_blob(const std::optional<UploadFile>& cover, std::vector<UploadFile>& blobs);

// One StagedAudio per item, or "An uploaded file has no address." at the first item without one.
std::expected<std::vector<StagedAudio>, ShareServiceError> staged_audio_list(const std::vector<PreparedAudio>& audio,
                                                                             const MediaAddresses& addresses);

// {"shareId","url","audio":[{"entryName","mediaUrl"}],"coverUrl"}.
std::string prepared_share_json(std::string_view share_id, std::string_view url, const std::vector<StagedAudio>& audio,
                                const std::optional<std::string>& cover_url);

// The blocking step: validates the mixes and the cover as a release package
// would, clears the work folder and makes one listening copy per mix,
// sending "share-progress" ("preparing") before each.
std::expected<PreparedFiles, ShareServiceError> prepare_share_files(const AppHandle& app, std::string_view project_id,
                                                                    std::vector<OrganizerPreviewFile> files,
                                                                    std::optional<OrganizerPreviewAsset> cover,
                                                                    const std::filesystem::path& work_dir,
                                                                    const ShareRun& run,
                                                                    const ListeningCopyMaker& make_copy);

// The command share_prepare: answers the PreparedShare JSON, or the error
// (the cancellation error when the user cancelled while it ran).
std::expected<std::string, ShareServiceError> share_prepare(const AppHandle& app, AppState& state, ShareState& share,
                                                            const std::string& project_id,
                                                            std::vector<OrganizerPreviewFile> files,
                                                            std::optional<OrganizerPreviewAsset> cover);

}  // namespace tarrow
