/*
 * Deletes a release's share on the service and then drops the stored link, in that order, so a
 * failed delete leaves the link in place for another try.
 */
#include "share/share_revoke.h"

#include "command/lock_helpers.h"
#include "share/share_links.h"
#include "share/share_requests.h"

namespace tarrow {

std::expected<void, ShareServiceError> share_revoke(AppState& state, ShareState& share, const std::string& project_id) {
  auto link = share_link_for_project(state, project_id);
  if (!link) return std::unexpected(link.error());
  // No stored link counts as success, and no request is sent.
  if (!*link) return {};

  auto tokened = ensure_share_token(state, share);
  if (!tokened) return std::unexpected(tokened.error());
  ShareClient& client = tokened->client;
  auto segment = path_segment((*link)->share_id);
  if (!segment) return std::unexpected(segment.error());
  auto request = with_share_token(client, service_request(client, "DELETE", "/shares/" + *segment));
  // Starts with the outcome of building the request, so that failure and a failed answer share the
  // one error path below.
  std::expected<void, ShareServiceError> deleted = request ? std::expected<void, ShareServiceError>{}
                                                           : std::unexpected(request.error());
  if (request) {
    auto answer = send_share(client, *request);
    deleted = answer ? read_confirmation(*answer) : std::unexpected(answer.error());
  }
  if (!deleted && deleted.error().code != kCodeShareNotFound)
    return std::unexpected(after_failed_request(std::move(deleted.error()), tokened->data_dir));

  // Locked only now, so this lock isn't held during the network request.
  auto storage = expect_storage_lock(state.storage_state);
  if (auto forgotten = forget_share_link(*storage, project_id); !forgotten)
    return std::unexpected(local_share_error(forgotten.error()));
  return {};
}

}  // namespace tarrow
