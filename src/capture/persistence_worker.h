// The queue's one consumer. It takes the waiting events in batches of up to
// 256 (the first one waited for, the rest taken as they are), stores each
// batch in one transaction, files the projects the events name, starts set
// linking after a save or a set snapshot, keeps the newest 50,000 events in
// the recent list and tells the page. It catches nothing: a poisoned lock
// ends it, and the queue then refuses every later event.
#pragma once

#include "storage/event_batch.h"

#include "base/clock.h"
#include "capture/capture_journal.h"
#include "capture/capture_queue.h"
#include "records/capture_event.h"
#include "platform/organize_files.h"
#include "sets/als_identity.h"
#include "storage/storage.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct CaptureContext;
class EventSink;

inline constexpr size_t kBatchLimit = 256;
inline constexpr std::string_view kCaptureActivityEvent = "tarrow-capture-activity";
inline constexpr std::string_view kCaptureEventsEvent = "tarrow-events";
// What an emission failure says: the sink gives no reason of its own.
inline constexpr std::string_view kSinkRefused = "the page did not take the event";
inline constexpr std::chrono::milliseconds kSavedLinkRetryPause{2'000};
inline constexpr std::chrono::milliseconds kBacklogRetryEvery{1'000};

// "Saved" or "Snapshot", as the log records name a pass's source.
std::string_view als_link_source_name(AlsLinkSource source);

struct AlsLinkRequest {
  std::string session_id;
  std::string set_path;
  AlsLinkSource source = AlsLinkSource::Saved;

  bool operator==(const AlsLinkRequest&) const = default;
};

// Links the live ids of a take's snapshots to the ids saved in its set file;
// answers the number of links written or changed. Runs on a thread of its
// own with a copy of the storage handle and takes no shared lock.
using SetLinker = std::function<std::expected<int64_t, std::string>(
    const Storage& storage, std::string_view session_id, std::string_view set_path, AlsLinkSource source,
    uint64_t now_ms)>;

// The seams of the worker. Without a linker the worker starts no linking
// pass at all (tests); the program gives it set_identity_linker().
struct PersistenceHooks {
  SetLinker link_saved_set_ids;
  // How a linking pass waits before its second try; the default sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
  // Starts a linking pass; the default runs it on a detached thread.
  std::function<void(std::function<void()> pass)> start_link_thread;
  // While events wait for the library, how often the worker tries it again.
  std::chrono::milliseconds retry_every = kBacklogRetryEvery;
  // Where the journal of what the library refuses may go, in order; empty:
  // beside the library, the user's runtime folder, the temporary folder.
  std::vector<std::filesystem::path> journal_folders;
  // The road to the disk the journal takes; none: the machine's own.
  std::shared_ptr<OrganizeFiles> journal_files;
};

// The folders the journal is tried in, in order, for a library at `library`.
std::vector<std::filesystem::path> default_journal_folders(const std::filesystem::path& library);

// The set-file code's linking pass, as the worker calls it.
SetLinker set_identity_linker();

// One request per take of the batch, in the order of each take's first save
// or snapshot of a set file; a save outranks snapshots and its last path wins.
std::vector<AlsLinkRequest> collect_link_requests(const std::vector<TarrowEvent>& batch);

// One pass: two tries 2 s apart after a save, one after a snapshot.
void run_als_link_pass(const AlsLinkRequest& request, const Storage& storage, const PersistenceHooks& hooks);

// Stores and hands on one batch (the steps after it was collected).
// `action_states` keeps each take's action-rule state from one batch to the
// next (the worker owns one); without it every batch reads it back.
void persist_capture_batch(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks,
                           std::vector<TarrowEvent> batch, ActionStateCache* action_states = nullptr);

// Runs until the queue is closed and empty. A batch the library refuses goes
// to the journal (CaptureJournal), and so does every batch after it until the
// journal is stored, in order, each batch once; what is in the journal when
// the worker starts (an earlier run's) is stored first. Only a batch that no
// folder would take is held in memory, and while it is, nothing more is
// taken from the queue: the readers wait for room, so what arrived but is
// not stored is at most the queue and that one batch. The library notice
// (the metrics' keeping record) and the last error say meanwhile what is
// kept where and why; once the queue closes, what can be kept nowhere is
// counted as lost.
void run_persistence_worker(CaptureReceiver& receiver, CaptureContext& ctx, EventSink& sink,
                            const PersistenceHooks& hooks);

}  // namespace tarrow
