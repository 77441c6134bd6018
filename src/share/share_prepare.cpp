/*
 * Prepares a release for publishing and answers the JSON the page needs to go on. share_prepare
 * opens a run and hands it to prepare_share_task, which gets a token, takes the work folder's
 * lease, has a worker make the files, settles which share to use, uploads, and leaves a
 * PreparedUpload in ShareState. The run is the shared cancel signal: it is checked between steps
 * and between mixes. The lease guards the work folder, because a cancelled run's worker can still
 * be writing there after its command has returned.
 */
#include "share/share_prepare.h"

#include "base/json_write.h"
#include "base/sha256.h"
#include "base/text.h"
#include "release/file_names.h"
#include "share/share_links.h"
#include "share/share_records.h"
#include "share/share_requests.h"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotPlainId = "Tarrow can't share this release: its id is not a plain name.";

// Uses the error_code form so that a failed removal does not throw; the error is dropped. A folder
// that does not exist counts as removed.
void clear_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The common result of reusing a share and creating one. current_version is empty for a new share
// and is passed on in the PreparedUpload.
struct Share {
  std::optional<int64_t> current_version;
  std::string id;
  std::string url;
};

std::expected<Share, ShareServiceError> create_share(ShareClient& client) {
  auto request = with_share_token(client, service_request(client, "POST", "/shares"));
  if (!request) return std::unexpected(request.error());
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(answer.error());
  auto created = read_share_answer<CreatedShare>(*answer, read_created_share);
  if (!created) return std::unexpected(created.error());
  return Share{std::nullopt, std::move(created->id), std::move(created->url)};
}

// The stored link's share while the service still has it alive, else a new one.
std::expected<Share, ShareServiceError> settle_share(ShareClient& client, const std::optional<ShareLink>& link) {
  if (!link) return create_share(client);
  auto segment = path_segment(link->share_id);
  if (!segment) return std::unexpected(segment.error());
  auto request = with_share_token(client, service_request(client, "GET", "/shares/" + *segment));
  if (!request) return std::unexpected(request.error());
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(answer.error());
  auto info = read_share_answer<ShareInfo>(*answer, read_share_info);
  if (!info) {
    // Only these two codes mean that the stored share is gone. Any other error, such as a failed
    // connection, is returned, because creating a share then would replace a link that may still
    // work.
    if (info.error().code == kCodeShareNotFound || info.error().code == kCodeShareRevoked) return create_share(client);
    return std::unexpected(info.error());
  }
  // A revoked share can also arrive as a normal answer with this flag set, and is replaced in the
  // same way.
  if (info->revoked) return create_share(client);
  return Share{info->current_version, std::move(info->id), info->url.empty() ? link->url : std::move(info->url)};
}

// Runs the blocking step on a worker and waits for it, or for the run's
// cancel, whichever comes first. A cancelled wait leaves the worker to finish
// the mix it is on; it holds the work folder's lease until then and clears
// the folder itself before letting go.
std::expected<PreparedFiles, ShareServiceError> prepare_on_worker(
    const AppHandle& app, ShareState& share, const std::string& project_id, std::vector<OrganizerPreviewFile> files,
    std::optional<OrganizerPreviewAsset> cover, const fs::path& work_dir, std::shared_ptr<ShareRun> run,
    std::shared_ptr<WorkFolderLeases::Lease> lease) {
  // Shared between the waiting command and the worker. It lives behind a shared_ptr because a
  // cancelled wait returns while the worker still has to write its result here.
  struct Outcome {
    bool done = false;
    std::expected<PreparedFiles, ShareServiceError> result = PreparedFiles{};
  };
  auto outcome = std::make_shared<Outcome>();
  auto notifier = share.notifier;
  auto leases = share.leases;
  // The closure owns what it uses and does not capture share or any other reference, since it can
  // outlive this call. Holding the lease in the closure keeps the folder leased while the worker
  // runs, even after the command has given up its own copy. It is mutable so that files and cover
  // can be moved on.
  const bool started = share.blocking.run([app, project_id, files = std::move(files), cover = std::move(cover), work_dir,
                                           run, lease = std::move(lease), make_copy = share.settings.make_copy,
                                           notifier, leases, outcome]() mutable {
    std::expected<PreparedFiles, ShareServiceError> result = PreparedFiles{};
    try {
      result = prepare_share_files(app, project_id, std::move(files), std::move(cover), work_dir, *run, make_copy);
    } catch (const std::exception& e) {
      // The exception is turned into a result because done has to be set in every case: otherwise
      // the waiting command would wake only when the user cancels.
      result = std::unexpected(local_share_error("Preparing the files stopped: " + std::string(e.what())));
    }
    // The folder is cleared while the closure still has its lease, which is why the run's own id
    // is passed along.
    if (run->cancelled()) leases->remove_unless_held(project_id, work_dir, run->id());
    // Result and flag are set inside one change, with the result first, so the waiter is woken
    // with both in place.
    notifier->change([&] {
      outcome->result = std::move(result);
      outcome->done = true;
    });
  });
  if (!started) return std::unexpected(local_share_error("Preparing the files stopped: no worker thread could be started"));
  share.notifier->wait([&] { return outcome->done || run->cancelled(); });
  // A finished outcome is returned even when the cancel came at the same moment;
  // prepare_share_task checks the run again afterwards.
  if (!outcome->done) return std::unexpected(share_cancelled_error());
  return std::move(outcome->result);
}

std::vector<UploadFile> upload_files_of(const PreparedFiles& prepared) {
  std::vector<UploadFile> files;
  for (const auto& a : prepared.audio) files.push_back(a.blob);
  append_cover_blob(prepared.cover, files);
  return files;
}

std::expected<std::string, ShareServiceError> prepare_share_task(const AppHandle& app, AppState& state,
                                                                 ShareState& share, const std::string& project_id,
                                                                 std::vector<OrganizerPreviewFile> files,
                                                                 std::optional<OrganizerPreviewAsset> cover,
                                                                 const std::shared_ptr<ShareRun>& run) {
  // This has to come before any path is built from the id. With "..", the work folder would
  // resolve to the data folder itself, which prepare_share_files would then clear.
  if (!is_plain_project_id(project_id)) return std::unexpected(local_share_error(std::string(kNotPlainId)));
  const KeepGoing keep_going = [run] { return !run->cancelled(); };

  auto tokened = ensure_share_token(state, share, keep_going);
  if (!tokened) return std::unexpected(tokened.error());
  ShareClient& client = tokened->client;
  const fs::path& data_dir = tokened->data_dir;
  const fs::path work_dir = share_work_folder(data_dir, project_id);

  // The lease is taken before the worker touches the folder, so two runs of the same release do
  // not write there together. An empty lease is reported as a cancel.
  auto lease = share.leases->acquire(project_id, *run);
  if (!lease) return std::unexpected(share_cancelled_error());
  auto prepared = prepare_on_worker(app, share, project_id, std::move(files), std::move(cover), work_dir, run, lease);
  if (!prepared) return std::unexpected(prepared.error());
  if (run->cancelled()) return std::unexpected(share_cancelled_error());
  const std::vector<UploadFile> upload_files = upload_files_of(*prepared);

  // The share is settled only after the files are ready, so a mix that can't be converted does not
  // leave a new share on the service.
  auto link = share_link_for_project(state, project_id);
  if (!link) return std::unexpected(link.error());
  auto settled = settle_share(client, *link);
  if (!settled) return std::unexpected(after_failed_request(settled.error(), data_dir));
  // The link is written only when the share is new or replaced, and before the upload starts: if
  // the upload fails or is cancelled, the next attempt finds this share again instead of creating
  // another.
  if (!*link || (*link)->share_id != settled->id) {
    if (auto stored = store_share_link(state, ShareLink{project_id, settled->id, settled->url, {}, {}, {}}); !stored)
      return std::unexpected(stored.error());
  }
  if (run->cancelled()) return std::unexpected(share_cancelled_error());

  auto addresses = upload_release_blobs(client, settled->id, upload_files, [&](uint64_t done, uint64_t total) {
    emit_share_progress(app, project_id, "uploading", done, total);
  });
  if (!addresses) return std::unexpected(after_failed_request(addresses.error(), data_dir));
  auto staged = staged_audio_list(prepared->audio, *addresses);
  if (!staged) return std::unexpected(staged.error());
  // A cover without an address just leaves this empty, whereas a mix without one ends the run in
  // staged_audio_list.
  std::optional<std::string> cover_url;
  if (prepared->cover) {
    if (auto it = addresses->find(prepared->cover->sha256); it != addresses->end()) cover_url = it->second;
  }

  // Reached only when all files have addresses or, for the cover, may go without. The work folder
  // is handed over here and not cleared, as the listening copies are still in it.
  put_prepared_upload(share, PreparedUpload{settled->current_version, project_id, settled->id, upload_files, work_dir});
  return prepared_share_json(settled->id, settled->url, *staged, cover_url);
}

}  // namespace

// The length 4 is given explicitly because the set ends in a NUL; built from the literal alone,
// the view would stop before it and NUL would be let through.
bool is_plain_project_id(std::string_view project_id) {
  return !project_id.empty() && project_id != "." && project_id != ".." &&
         project_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

fs::path share_work_folder(const fs::path& data_dir, std::string_view project_id) {
  return data_dir / kShareWorkFolder / std::string(project_id);
}

// Goes by the name alone, without looking at the image's bytes. Case does not matter: "Front.JPG"
// gives "image/jpeg".
std::optional<std::string> cover_content_type(std::string_view file_name) {
  const auto ext = file_extension(file_name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  const std::string lower = ascii_lower(*ext);
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "webp") return "image/webp";
  return std::nullopt;
}

void append_cover_blob(const std::optional<UploadFile>& cover, std::vector<UploadFile>& blobs) {
  if (cover) blobs.push_back(*cover);
}

// Addresses are looked up by content hash, so two mixes with identical bytes get the same address
// but keep their own entries, in the order of the audio list.
std::expected<std::vector<StagedAudio>, ShareServiceError> staged_audio_list(const std::vector<PreparedAudio>& audio,
                                                                             const MediaAddresses& addresses) {
  std::vector<StagedAudio> out;
  for (const auto& a : audio) {
    const auto it = addresses.find(a.blob.sha256);
    if (it == addresses.end()) return std::unexpected(local_share_error("An uploaded file has no address."));
    out.push_back({a.entry_name, it->second});
  }
  return out;
}

std::string prepared_share_json(std::string_view share_id, std::string_view url, const std::vector<StagedAudio>& audio,
                                const std::optional<std::string>& cover_url) {
  JsonWriter w;
  w.begin_object().field("shareId", share_id).field("url", url).key("audio").begin_array();
  for (const auto& a : audio) w.begin_object().field("entryName", a.entry_name).field("mediaUrl", a.media_url).end_object();
  w.end_array().field("coverUrl", cover_url).end_object();
  return w.take();
}

// Runs on the worker thread and reports failures as results. The run is only read here, to notice
// a cancel; the entries decide the order of the copies.
std::expected<PreparedFiles, ShareServiceError> prepare_share_files(const AppHandle& app, std::string_view project_id,
                                                                    std::vector<OrganizerPreviewFile> files,
                                                                    std::optional<OrganizerPreviewAsset> cover,
                                                                    const fs::path& work_dir, const ShareRun& run,
                                                                    const ListeningCopyMaker& make_copy) {
  auto entries = build_package_entries("", "", std::nullopt, std::move(cover), std::move(files));
  if (!entries) return std::unexpected(local_share_error(entries.error()));
  // Clearing comes after validation, so a refused set of files leaves the folder untouched. From
  // here on the copies of an earlier preparation are gone.
  clear_folder(work_dir);

  uint64_t total = 0;
  // The mixes are counted ahead so that progress has a fixed total. The cover and other entries
  // are left out, matching the loop below.
  for (const auto& e : *entries) total += e.kind == PackageEntryKind::Audio ? 1 : 0;
  PreparedFiles prepared;
  uint64_t done = 0;
  for (const auto& entry : *entries) {
    if (entry.kind != PackageEntryKind::Audio) continue;
    // Checked before each mix, so a cancel during a conversion takes effect when that conversion
    // ends.
    if (run.cancelled()) {
      clear_folder(work_dir);
      return std::unexpected(share_cancelled_error());
    }
    // done counts the mixes already finished: with three mixes the page gets 0, 1 and 2 of 3, and
    // the uploading stage follows.
    emit_share_progress(app, project_id, "preparing", done, total);
    auto copy = make_copy(entry, work_dir);
    if (!copy) return std::unexpected(local_share_error(copy.error()));
    // One copy of another type stops the whole release, as the upload entry below is always
    // labelled "audio/mpeg".
    if (copy->content_type != "audio/mpeg") {
      return std::unexpected(
          local_share_error("Tarrow couldn't make a listening copy of " + copy->file_name + ", so nothing was uploaded."));
    }
    prepared.audio.push_back({copy->entry_name, UploadFile{copy->sha256, "audio/mpeg", copy->path, copy->size}});
    ++done;
  }

  const auto cover_entry = std::find_if(entries->begin(), entries->end(),
                                        [](const PackageEntry& e) { return e.kind == PackageEntryKind::Cover; });
  if (cover_entry != entries->end()) {
    // The content can hold other kinds of value than bytes in memory; get_if then gives null,
    // which is reported as an unreadable cover.
    const auto* bytes = std::get_if<std::string>(&cover_entry->content);
    if (!bytes) return std::unexpected(local_share_error("The cover image could not be read."));
    auto type = cover_content_type(cover_entry->name);
    if (!type) return std::unexpected(local_share_error("The cover image type is not supported."));
    // The cover travels as its bytes, with hash and size taken from them, while a mix travels as
    // the path of its copy in the work folder.
    prepared.cover = UploadFile{sha256_hex(*bytes), std::move(*type), *bytes, bytes->size()};
  }
  return prepared;
}

std::expected<std::string, ShareServiceError> share_prepare(const AppHandle& app, AppState& state, ShareState& share,
                                                            const std::string& project_id,
                                                            std::vector<OrganizerPreviewFile> files,
                                                            std::optional<OrganizerPreviewAsset> cover) {
  const std::shared_ptr<ShareRun> run = share.cancel->begin_run();
  auto result = prepare_share_task(app, state, share, project_id, std::move(files), std::move(cover), run);
  share.cancel->end_run(*run);
  // A success stands even if the cancel came too late to stop it. After a cancel, whatever error
  // the task ended with is replaced by the cancellation error. The id is checked again below
  // because a refused id can reach this point too.
  if (result || !run->cancelled()) return result;
  // Cancelled: the release's copies go, unless a newer run already owns the folder.
  if (auto data_dir = share_data_dir(state); data_dir && is_plain_project_id(project_id))
    share.leases->remove_unless_held(project_id, share_work_folder(*data_dir, project_id), run->id());
  return std::unexpected(share_cancelled_error());
}

}  // namespace tarrow
