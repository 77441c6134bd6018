// The share link of a published release, one row of `share_links` per
// release: which share of the service it is, its public address and what
// was published last. Deleting a release deletes its link; a save, which
// updates the release row in place, keeps it.
#pragma once

#include "app_state/app_state.h"
#include "share/share_errors.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

struct ShareLink {
  std::string project_id;
  std::string share_id;
  std::string url;
  std::optional<int64_t> version;
  std::optional<int64_t> published_at_ms;
  std::optional<std::string> fingerprint;

  bool operator==(const ShareLink&) const = default;
};

// {"projectId","shareId","url","version","publishedAtMs","fingerprint"}, empty values as null.
std::string share_link_json(const ShareLink& link);
// {"configured", "link"}.
std::string share_status_json(bool configured, const std::optional<ShareLink>& link);

// On an open connection; answer "Failed to … the share link: {}" on failure.
std::expected<std::optional<ShareLink>, std::string> read_share_link(Connection& conn, std::string_view project_id);
std::expected<void, std::string> save_share_link(Connection& conn, const ShareLink& link);
// With a connection of its own; deleting no row is success.
std::expected<void, std::string> forget_share_link(const Storage& storage, std::string_view project_id);

// Each under the storage lock for the whole operation; failures are local errors.
std::expected<std::optional<ShareLink>, ShareServiceError> share_link_for_project(AppState& state,
                                                                                 std::string_view project_id);
std::expected<void, ShareServiceError> store_share_link(AppState& state, const ShareLink& link);
// The folder of the library database: the share token and the work folders live there.
std::expected<std::filesystem::path, ShareServiceError> share_data_dir(AppState& state);

}  // namespace tarrow
