/*
 * Publishes a prepared upload as the next version of its share and records the resulting link.
 * share_commit takes the prepared upload, makes sure of a token, builds one request text and hands
 * it to publish, which posts it through post_share_commit and may upload missing files before a
 * second post. The link is stored only after the service has accepted the commit, and the work
 * folder is given up only after the link is stored.
 */
#include "share/share_commit.h"

#include "base/log.h"
#include "share/share_links.h"
#include "share/share_requests.h"
#include "share/share_upload.h"

#include <algorithm>

namespace tarrow {
namespace {

// Files with equal content are listed once, under the content type of the first: hashes a, b, a
// give two entries.
std::vector<CommitBlob> commit_blobs(const std::vector<UploadFile>& files) {
  std::vector<CommitBlob> blobs;
  for (const auto& f : unique_share_blobs(files)) blobs.push_back({f.sha256, f.content_type});
  return blobs;
}

// Posts at most twice. Only the "blobs_missing" code leads to an upload and a second post; other
// failures go straight back to the caller.
std::expected<Committed, ShareServiceError> publish(const AppHandle& app, ShareClient& client,
                                                    const PreparedUpload& upload, const std::string& request) {
  auto committed = post_share_commit(client, upload.share_id, request);
  if (committed) return committed;
  ShareServiceError error = std::move(committed.error());
  if (error.code == kCodeStaleVersion) {
    // Only the text changes: the code, the status and the service's current version stay for the
    // page to read.
    error.message = std::string(kStaleVersion);
    return std::unexpected(std::move(error));
  }
  if (error.code != kCodeBlobsMissing) return std::unexpected(std::move(error));

  std::vector<UploadFile> again;
  for (const auto& f : upload.files) {
    if (std::find(error.missing.begin(), error.missing.end(), f.sha256) != error.missing.end()) again.push_back(f);
  }
  // None of the hashes the service named belongs to this upload, so sending files again could not
  // help and its own error is returned.
  if (again.empty()) return std::unexpected(std::move(error));
  auto uploaded = upload_release_blobs(client, upload.share_id, again, [&](uint64_t done, uint64_t total) {
    emit_share_progress(app, upload.project_id, "uploading", done, total);
  });
  if (!uploaded) return std::unexpected(uploaded.error());
  // The request text is the same as before, since it lists every file and not just those sent
  // again. This second answer is final, which rules out an endless loop.
  return post_share_commit(client, upload.share_id, request);
}

}  // namespace

// Runs in steps that stop at the first failure: without a usable id or a token nothing is sent.
std::expected<Committed, ShareServiceError> post_share_commit(ShareClient& client, std::string_view share_id,
                                                              const std::string& request_json) {
  auto segment = path_segment(share_id);
  if (!segment) return std::unexpected(segment.error());
  auto request = with_share_token(client, service_request(client, "POST", "/shares/" + *segment + "/commit", request_json));
  if (!request) return std::unexpected(request.error());
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(answer.error());
  return read_share_answer<Committed>(*answer, read_committed);
}

std::expected<std::string, ShareServiceError> share_commit(const AppHandle& app, AppState& state, ShareState& share,
                                                           const std::string& project_id, const std::string& html,
                                                           const std::string& manifest, const std::string& fingerprint) {
  auto upload = take_prepared_upload(share, project_id);
  if (!upload) return std::unexpected(local_share_error(std::string(kUploadInterrupted)));

  auto tokened = ensure_share_token(state, share);
  if (!tokened) return std::unexpected(tokened.error());
  auto parsed = parse_json(manifest);
  if (!parsed) return std::unexpected(local_share_error("The release manifest is not valid: " + parsed.error()));
  const std::string request = commit_request_json(html, *parsed, commit_blobs(upload->files), upload->base_version);

  auto committed = publish(app, tokened->client, *upload, request);
  if (!committed) {
    ShareServiceError error = after_failed_request(std::move(committed.error()), tokened->data_dir);
    // The upload is moved away here, so it must not be read after this line.
    put_back_prepared_upload(share, std::move(*upload));
    return std::unexpected(std::move(error));
  }

  // The time of publication is this computer's: the service's own stamp
  // comes in a unit and on a clock that this side cannot check.
  const int64_t published_at = std::max<int64_t>(0, now_ms(*state.clock).value_or(0));
  const ShareLink link{project_id, upload->share_id, committed->url, committed->version, published_at, fingerprint};
  // The service already holds the new version at this point and nothing here takes it back. The
  // log line therefore keeps the version number, while the page gets the storage error.
  if (auto stored = store_share_link(state, link); !stored) {
    log_warn(kLibTarget, "Share link of " + project_id + " was published as version " +
                             std::to_string(committed->version) + " but could not be stored: " + stored.error().message);
    return std::unexpected(stored.error());
  }
  share.leases->remove_unless_held(project_id, upload->work_dir, 0);
  return share_link_json(link);
}

}  // namespace tarrow
