/*
 * Gets a release's files onto the share service and collects a public address for each hash. The
 * service answers the list of files with a plan: those it already has, whose addresses are taken
 * over at once, and targets, each checked and then sent by put_once. An error that isn't retried
 * ends the whole upload, and nothing here takes back files sent before it. emit_share_progress
 * stands apart and sends a stage and its counts as an event.
 */
#include "share/share_upload.h"

#include "base/json_write.h"
#include "base/small_files.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "share/share_records.h"

namespace tarrow {
namespace {

std::expected<std::string, ShareServiceError> upload_body(const UploadFile& file) {
  if (const auto* bytes = std::get_if<std::string>(&file.source)) return *bytes;
  const auto& path = std::get<std::filesystem::path>(file.source);
  auto read = read_whole_file(path);
  if (!read) return std::unexpected(local_share_error("Couldn't read " + path.string() + ": " + os_error_text(read.error())));
  return std::move(*read);
}

std::expected<void, ShareServiceError> put_once(ShareClient& client, const UploadTarget& target,
                                                const std::string& body) {
  // Only the headers named by the target are added; the share token isn't put on the request here.
  HttpRequest put{"PUT", target.url, {}, body};
  for (const auto& [name, value] : target.headers) put.headers.emplace_back(name, value);
  auto answer = send_share(client, put);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 200 && answer->status <= 299) return {};
  return std::unexpected(share_error_from_response(answer->status, answer->body));
}

// A 503 or a network error is tried again; a 404 is final at the first attempt.
bool worth_another_attempt(const ShareServiceError& e) { return e.code == kCodeNetwork || e.status >= 500; }

}  // namespace

std::expected<MediaAddresses, ShareServiceError> upload_release_blobs(ShareClient& client, std::string_view share_id,
                                                                      const std::vector<UploadFile>& files,
                                                                      const UploadProgress& progress) {
  const std::vector<UploadFile> blobs = unique_share_blobs(files);
  std::vector<BlobDescriptor> descriptors;
  for (const auto& b : blobs) descriptors.push_back({b.sha256, b.size, b.content_type});

  auto segment = path_segment(share_id);
  if (!segment) return std::unexpected(segment.error());
  auto request = with_share_token(
      client, service_request(client, "POST", "/shares/" + *segment + "/uploads", upload_plan_request_json(descriptors)));
  if (!request) return std::unexpected(request.error());
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(answer.error());
  auto plan = read_share_answer<UploadPlan>(*answer, read_upload_plan);
  if (!plan) return std::unexpected(plan.error());

  MediaAddresses addresses;
  for (const auto& have : plan->have) addresses[have.sha256] = have.media_url;
  // Counts only the files to send: with five files of which the service has three, progress runs
  // from 0 of 2 to 2 of 2. With nothing to send it is called once, with 0 of 0.
  const uint64_t total = plan->upload.size();
  if (progress) progress(0, total);

  for (size_t i = 0; i < plan->upload.size(); ++i) {
    const UploadTarget& target = plan->upload[i];
    // put_once sends PUT whatever the plan says, so any other method is refused here; upper or
    // lower case doesn't matter.
    if (!ascii_iequal(target.method, "put")) {
      return std::unexpected(
          local_share_error("Tarrow's share service asked for an unexpected upload method (" + target.method + ")."));
    }
    // Matched by hash in the full list, so the first of several files with the same hash is sent.
    const auto file = std::find_if(files.begin(), files.end(), [&](const UploadFile& f) { return f.sha256 == target.sha256; });
    if (file == files.end())
      return std::unexpected(local_share_error("Tarrow's share service asked for a file this release doesn't have."));
    // The target comes from the service: the file goes only to an https
    // address (loopback http for a service on this machine), and no header
    // value may carry a line of its own.
    if (!is_allowed_share_address(target.url))
      return std::unexpected(local_share_error(std::string(kUnsafeUploadAddress)));
    for (const auto& [name, value] : target.headers) {
      if (!is_sendable_header(name, value))
        return std::unexpected(local_share_error(std::string(kUnsafeUploadHeader)));
    }
    for (int attempt = 1;; ++attempt) {
      // Read anew for every attempt: the copy on disk is the truth.
      auto body = upload_body(*file);
      if (!body) return std::unexpected(body.error());
      auto put = put_once(client, target, *body);
      if (put) break;
      // With kUploadAttempts at 3, two 503 answers lead to another attempt and a third is
      // returned. A cancel ends the loop at once, whatever status its error has.
      if (put.error().code == kCodeCancelled || !worth_another_attempt(put.error()) || attempt >= kUploadAttempts)
        return std::unexpected(put.error());
    }
    addresses[target.sha256] = target.media_url;
    if (progress) progress(i + 1, total);
  }

  // A plan may leave a file out of both lists; that is caught here, so a caller never gets a map
  // with a gap.
  for (const auto& b : blobs) {
    if (!addresses.contains(b.sha256))
      return std::unexpected(local_share_error("Tarrow's share service didn't return an address for " + b.sha256 + "."));
  }
  return addresses;
}

void emit_share_progress(const AppHandle& app, std::string_view project_id, std::string_view stage, uint64_t done,
                         uint64_t total) {
  if (!app.events) return;
  JsonWriter w;
  w.begin_object().field("projectId", project_id).field("stage", stage).field("done", done).field("total", total).end_object();
  (void)app.events->emit("share-progress", w.take());
}

}  // namespace tarrow
