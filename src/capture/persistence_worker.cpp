#include "capture/persistence_worker.h"

#include <set>
#include <tuple>

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/capture_state.h"
#include "capture/event_catalog.h"
#include "capture/keeping_notice.h"
#include "capture/metrics.h"
#include "command/lock_helpers.h"
#include "platform/app_paths.h"
#include "records/status_records.h"
#include "storage/event_batch.h"
#include "storage/session_projects.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarrow {
namespace {

std::optional<AlsLinkSource> link_source(std::string_view event_type) {
  if (event_type == "project_saved") return AlsLinkSource::Saved;
  if (event_type == "set_snapshot" || event_type == "session_snapshot" || event_type == "live_set_snapshot")
    return AlsLinkSource::Snapshot;
  return std::nullopt;
}

void default_pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

void start_detached(std::function<void()> pass) {
  std::thread([pass = std::move(pass)] {
    try {
      pass();
    } catch (...) {
      // A pass that fails is only a link not written; it must not end the process.
    }
  }).detach();
}

// The newest event that is stored, belongs to a take and is producer work.
const TarrowEvent* activity_event(const std::vector<TarrowEvent>& batch) {
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (!it->id || !it->session_id) continue;
    if (batch_activity_event(it->event_type, it->payload)) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string_view als_link_source_name(AlsLinkSource source) {
  return source == AlsLinkSource::Saved ? "Saved" : "Snapshot";
}

SetLinker set_identity_linker() {
  return [](const Storage& storage, std::string_view session_id, std::string_view set_path, AlsLinkSource source,
            uint64_t now_ms) {
    return link_saved_set_ids(storage, session_id, std::string(set_path), source, static_cast<int64_t>(now_ms));
  };
}

std::vector<AlsLinkRequest> collect_link_requests(const std::vector<TarrowEvent>& batch) {
  std::vector<AlsLinkRequest> requests;
  for (const auto& e : batch) {
    const auto source = link_source(e.event_type);
    if (!source || !e.session_id || !e.project_path || e.project_path->empty()) continue;
    if (!is_set_path(*e.project_path)) continue;
    auto same = std::find_if(requests.begin(), requests.end(),
                             [&](const AlsLinkRequest& r) { return r.session_id == *e.session_id; });
    if (same == requests.end()) {
      requests.push_back(AlsLinkRequest{*e.session_id, *e.project_path, *source});
    } else if (*source == AlsLinkSource::Saved) {
      same->set_path = *e.project_path;
      same->source = AlsLinkSource::Saved;
    }
  }
  return requests;
}

void run_als_link_pass(const AlsLinkRequest& request, const Storage& storage, const PersistenceHooks& hooks) {
  if (!hooks.link_saved_set_ids) return;
  const int tries = request.source == AlsLinkSource::Saved ? 2 : 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) (hooks.pause ? hooks.pause : default_pause)(kSavedLinkRetryPause);
    const uint64_t now = capture_now_ms(*storage.clock);
    auto linked = hooks.link_saved_set_ids(storage, request.session_id, request.set_path, request.source, now);
    if (linked) {
      if (*linked > 0)
        log_info(kCaptureTarget, "ALS-LINK: " + std::to_string(*linked) + " pointers linked for " + request.session_id);
      return;
    }
    log_warn(kCaptureTarget, "ALS-LINK: " + request.set_path + " not linked (" +
                                 std::string(als_link_source_name(request.source)) + "): " + linked.error());
  }
}

namespace {

// What the page and the recent list get of one stored batch.
struct StoredBatch {
  std::vector<TarrowEvent> events;
  // The recent list's clearings when the batch was stored.
  uint64_t clearings = 0;
};

// Hands a stored batch on: the page's confirmation and batch text, then the
// recent list, which takes the events themselves instead of copies.
void publish_stored_batch(AppState& state, EventSink& sink, StoredBatch& stored) {
  ListenerMetrics& metrics = state.listener_metrics;
  std::vector<TarrowEvent>& batch = stored.events;
  std::optional<CaptureActivity> activity;
  if (const TarrowEvent* e = activity_event(batch)) activity = CaptureActivity{0, *e->session_id, e->title};
  std::string batch_json = write_capture_events(batch);
  {
    auto recent = expect_recent_events_lock(state.recent_events);
    // A take rotation cleared the list after these were stored: they belong
    // to the take before.
    if (recent->clearings == stored.clearings) {
      // The list keeps the newest 50,000 itself: past that each event takes
      // the oldest one's place.
      for (auto& e : batch) recent->events.push_back(std::move(e));
    }
  }
  const size_t count = batch.size();
  batch.clear();

  const uint64_t now = capture_now_ms(*state.clock);
  if (activity) {
    activity->saved_at_ms = now;
    if (!sink.emit(kCaptureActivityEvent, to_json(*activity)))
      log_error(kCaptureTarget, "Failed to emit capture confirmation: " + std::string(kSinkRefused));
  }
  // Handed over, not copied: a full batch's text is a few hundred KB.
  if (!sink.emit(kCaptureEventsEvent, std::move(batch_json))) {
    log_error(kCaptureTarget, "Failed to emit tarrow-events: " + std::string(kSinkRefused));
    set_last_error(metrics, "emit failed: " + std::string(kSinkRefused));
    return;
  }
  metrics.last_event_ms.store(capture_now_ms(*state.clock));
  metrics.events_emitted.fetch_add(count);
}

// Publishes stored batches on a thread of its own, in the order they were
// stored. Writing the page's text and filling the recent list take the
// worker about a sixth of its time per event under a flood, time the next
// batch's store would otherwise wait for. A few batches wait at most; past
// that the worker waits for room, so what is held stays bounded.
class BatchPublisher {
 public:
  static constexpr size_t kMaxWaiting = 4;

  BatchPublisher(AppState& state, EventSink& sink) : state_(state), sink_(sink) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: batches are published where they are stored.
    }
  }
  BatchPublisher(const BatchPublisher&) = delete;
  BatchPublisher& operator=(const BatchPublisher&) = delete;
  // Publishes everything handed over before it returns.
  ~BatchPublisher() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void publish(StoredBatch stored) {
    if (!thread_.joinable()) return publish_stored_batch(state_, sink_, stored);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
    waiting_.push_back(std::move(stored));
    lock.unlock();
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      StoredBatch stored = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      room_.notify_one();
      try {
        publish_stored_batch(state_, sink_, stored);
      } catch (...) {
        // A poisoned lock: the batch is stored; only its showing is lost.
        log_error(kCaptureTarget, "Failed to hand a stored batch to the page");
      }
      lock.lock();
    }
  }

  AppState& state_;
  EventSink& sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<StoredBatch> waiting_;
  bool closing_ = false;
  std::thread thread_;
};

// Stores and hands on one batch. With `keep_on_failure`, a batch the library
// refuses is left exactly as it was (still pending for its takes, not shown
// to the page) and the failure text is answered, for the caller to keep it.
// `fact` is written in the batch's own transaction.
std::optional<std::string> store_capture_batch(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks,
                                               std::vector<TarrowEvent>& batch, ActionStateCache* action_states,
                                               bool keep_on_failure, const LibraryFact* fact = nullptr,
                                               BatchPublisher* publisher = nullptr) {
  AppState& state = ctx.state;
  ListenerMetrics& metrics = state.listener_metrics;
  {
    auto storage = expect_storage_lock(state.storage_state);
    BatchInsertReport report;
    auto ids = insert_event_batch(*storage, batch, &report, action_states, {}, fact);
    if (!ids && keep_on_failure) return ids.error();
    // Stored or lost for good: either way no longer on its way. Still under
    // the storage lock, so a rotation sees each event as pending or as a row.
    ctx.pending.done_batch(batch);
    if (!ids) {
      log_error(kCaptureTarget, "FAILED TO PERSIST EVENT BATCH -> " + ids.error());
      set_last_error(metrics, ids.error());
    } else {
      uint64_t persisted = 0;
      for (size_t i = 0; i < batch.size() && i < ids->size(); ++i) {
        if (!(*ids)[i]) continue;
        batch[i].id = (*ids)[i];
        ++persisted;
      }
      metrics.events_persisted.fetch_add(persisted);
      if (report.unstored > 0) {
        log_warn(kCaptureTarget, "Tarrow Studio: " + std::to_string(report.unstored) +
                                     " events of a batch were not stored -> " + report.reasons.front());
      }
      // One filing per take and reported project in a batch: the same facts
      // filed again would only move the project's update time by a few ms.
      std::set<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> filed;
      for (const auto& e : batch) {
        if (!e.session_id || (!e.project_name && !e.project_path)) continue;
        if (!filed.emplace(*e.session_id, e.project_name, e.project_path).second) continue;
        if (auto r = remember_session_project(*storage, *e.session_id, e.project_name, e.project_path); !r) {
          log_error(kCaptureTarget, "FAILED TO REMEMBER ABLETON PROJECT -> " + r.error());
          set_last_error(metrics, r.error());
        }
      }
      if (hooks.link_saved_set_ids) {
        const auto start = hooks.start_link_thread ? hooks.start_link_thread : start_detached;
        for (auto& request : collect_link_requests(batch)) {
          start([request = std::move(request), copy = Storage(*storage), hooks] {
            run_als_link_pass(request, copy, hooks);
          });
        }
      }
    }
  }

  StoredBatch stored{std::move(batch), 0};
  batch.clear();
  {
    auto recent = expect_recent_events_lock(state.recent_events);
    stored.clearings = recent->clearings;
  }
  if (publisher) {
    publisher->publish(std::move(stored));
  } else {
    publish_stored_batch(state, sink, stored);
  }
  return std::nullopt;
}

// The worker's hold on what the library refuses: the journal, the one batch
// no folder would take, why the library refused, and the notice that says
// so. Runs on the worker's thread only.
class Keeper {
 public:
  Keeper(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks, ActionStateCache& action_states,
         CaptureReceiver& receiver, BatchPublisher& publisher)
      : ctx_(ctx),
        sink_(sink),
        publisher_(publisher),
        hooks_(hooks),
        action_states_(action_states),
        metrics_(ctx.state.listener_metrics),
        receiver_(receiver),
        journal_(make_journal(ctx, hooks)) {
    publish();
  }

  bool holding() const { return !held_.empty(); }
  bool journal_waiting() const { return !journal_.empty(); }
  // The last write into the library worked.
  bool library_writable() const { return writable_; }
  // Time for another try of a library that refused.
  bool due() const { return clock().monotonic_ms() - last_try_ms_ >= hooks_.retry_every.count(); }

  // A batch fresh from the queue: stored at once when nothing waits,
  // otherwise kept after everything that does.
  void take(std::vector<TarrowEvent> batch) {
    if (journal_.empty() && held_.empty()) {
      if (store(batch, nullptr)) return;
    }
    keep(std::move(batch));
  }

  // Stores the journal's oldest batch; false when the library refused it or
  // the journal is empty.
  bool replay_one() {
    auto front = journal_.front([this](const std::string& run) { return stored_of_run(run); });
    if (!front) {
      refused(front.error());
      return false;
    }
    if (!*front) {
      settle();
      return false;
    }
    auto fact = CaptureJournal::stored_fact(**front);
    std::vector<TarrowEvent> events = std::move((*front)->events);
    const size_t n = events.size();
    // Refused, it stays the journal's front, read again next time.
    if (!store(events, fact ? &*fact : nullptr)) return false;
    journal_.pop_front();
    stored_after_failure_ += n;
    // Reads on to the next batch, so a journal stored to its end is done
    // with now, not at the next replay. A failure here is met again then.
    (void)journal_.front([this](const std::string& run) { return stored_of_run(run); });
    settle();
    return true;
  }

  // Tries the library (and the journal's folders) again.
  void retry() {
    last_try_ms_ = clock().monotonic_ms();
    if (!held_.empty()) {
      const size_t n = held_.size();
      if (journal_.empty() && store(held_, nullptr)) {
        stored_after_failure_ += n;
        held_.clear();
      } else if (journal_.append(held_)) {
        held_.clear();
      }
      settle();
      if (!held_.empty()) return;
    }
    replay_one();
  }

  // The queue has closed: what is left in it and in memory is kept if it
  // can be (the journal is left for the next start), and counted as lost
  // if it cannot.
  void finish() {
    if (!held_.empty()) retry();
    std::vector<TarrowEvent> batch;
    uint64_t lost = 0;
    for (;;) {
      batch.clear();
      batch.reserve(kBatchLimit);
      const size_t n = receiver_.try_recv_into(batch, kBatchLimit);
      if (n == 0) break;
      metrics_.queue_depth.fetch_sub(static_cast<int64_t>(n));
      if (!held_.empty()) {
        lost += lose(batch);
        continue;
      }
      take(std::move(batch));
    }
    if (!held_.empty()) lost += lose(held_);
    if (lost > 0) {
      log_error(kCaptureTarget, "CAPTURE: " + std::to_string(lost) +
                                    " captured events could be stored nowhere: "
                                    "neither the library nor any folder "
                                    "for its journal would take them");
    }
    if (!journal_.empty()) {
      log_warn(kCaptureTarget, "CAPTURE JOURNAL: " + std::to_string(journal_.events()) +
                                   " events wait in the journal for the next start");
    }
    publish();
  }

  // Says what is kept where, for the page and the metrics.
  void publish() {
    const uint64_t in_memory = held_.empty() ? 0 : held_.size() + receiver_.size();
    const uint64_t on_disk = journal_.events();
    std::optional<CaptureKeeping> keeping;
    if (failure_) {
      CaptureKeeping k;
      k.failure = *failure_;
      k.on_disk = on_disk;
      for (const auto& f : journal_.folders_in_use()) k.folders.push_back(f.string());
      k.in_memory = in_memory;
      k.storing = writable_;
      set_last_error(metrics_, keeping_waiting_text(k, metrics_.events_lost.load()));
      keeping = std::move(k);
    } else if (caught_up_) {
      CaptureKeeping k;
      k.caught_up = true;
      k.stored_after_waiting = *caught_up_;
      keeping = std::move(k);
    }
    if (auto guard = metrics_.keeping.lock_if_healthy()) **guard = std::move(keeping);
    // The count last: whoever reads it finds a notice at least as new.
    metrics_.events_waiting.store(on_disk + in_memory);
  }

 private:
  static CaptureJournal make_journal(CaptureContext& ctx, const PersistenceHooks& hooks);
  const Clock& clock() const { return *ctx_.state.clock; }

  std::expected<uint64_t, std::string> stored_of_run(const std::string& run) {
    auto storage = expect_storage_lock(ctx_.state.storage_state);
    auto value = read_library_fact(*storage, std::string(kJournalStoredFact) + run);
    if (!value) return std::unexpected(value.error());
    if (!*value) return uint64_t{0};
    uint64_t n = 0;
    const auto& text = **value;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
  }

  bool store(std::vector<TarrowEvent>& batch, const LibraryFact* fact) {
    last_try_ms_ = clock().monotonic_ms();
    if (auto failure = store_capture_batch(ctx_, sink_, hooks_, batch, &action_states_, true, fact, &publisher_)) {
      refused(*failure);
      return false;
    }
    writable_ = true;
    return true;
  }

  // After the journal; held in memory when no folder takes it.
  void keep(std::vector<TarrowEvent> batch) {
    if (auto put = journal_.append(batch); !put) {
      if (held_reason_ != put.error())
        log_error(kCaptureTarget,
                  "CAPTURE JOURNAL: no folder takes the events "
                  "the library refused; " +
                      std::to_string(batch.size()) + " are held in memory -> " + put.error());
      held_reason_ = put.error();
      held_ = std::move(batch);
    }
    publish();
  }

  uint64_t lose(std::vector<TarrowEvent>& batch) {
    const uint64_t n = batch.size();
    ctx_.pending.done_batch(batch);
    metrics_.dropped_packets.fetch_add(n);
    metrics_.events_lost.fetch_add(n);
    for (const auto& e : batch) {
      if (event_class(e.event_type) != EventClass::Coalescible) metrics_.protected_dropped.fetch_add(1);
    }
    batch.clear();
    return n;
  }

  void refused(const std::string& failure) {
    writable_ = false;
    // Logged when it starts and when its reason changes, not at every try.
    if (failure_ != failure) log_error(kCaptureTarget, "FAILED TO PERSIST EVENT BATCH -> " + failure);
    failure_ = failure;
    caught_up_.reset();
    publish();
  }

  // Once nothing waits any more, says that what waited is stored.
  void settle() {
    if (failure_ && journal_.empty() && held_.empty()) {
      log_info(kCaptureTarget,
               "CAPTURE JOURNAL: caught up, " + std::to_string(stored_after_failure_) + " waiting events stored");
      set_last_error(metrics_, keeping_caught_up_text(stored_after_failure_, metrics_.events_lost.load()));
      caught_up_ = stored_after_failure_;
      failure_.reset();
      held_reason_.clear();
      stored_after_failure_ = 0;
    }
    publish();
  }

  CaptureContext& ctx_;
  EventSink& sink_;
  BatchPublisher& publisher_;
  const PersistenceHooks& hooks_;
  ActionStateCache& action_states_;
  ListenerMetrics& metrics_;
  CaptureReceiver& receiver_;
  CaptureJournal journal_;
  std::vector<TarrowEvent> held_;
  std::string held_reason_;
  std::optional<std::string> failure_;
  std::optional<uint64_t> caught_up_;
  bool writable_ = true;
  int64_t last_try_ms_ = 0;
  uint64_t stored_after_failure_ = 0;
};

CaptureJournal Keeper::make_journal(CaptureContext& ctx, const PersistenceHooks& hooks) {
  std::optional<std::filesystem::path> library;
  {
    auto storage = expect_storage_lock(ctx.state.storage_state);
    library = storage->database_path;
  }
  auto folders = hooks.journal_folders;
  if (folders.empty() && library) folders = default_journal_folders(*library);
  const std::string key = library ? journal_library_key(*library) : std::string("none");
  return CaptureJournal(hooks.journal_files ? hooks.journal_files : host_organize_files(), std::move(folders), key,
                        journal_run_name(capture_now_ms(*ctx.state.clock), static_cast<long>(::getpid())));
}

}  // namespace

void persist_capture_batch(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks,
                           std::vector<TarrowEvent> batch, ActionStateCache* action_states) {
  store_capture_batch(ctx, sink, hooks, batch, action_states, false);
}

std::vector<std::filesystem::path> default_journal_folders(const std::filesystem::path& library) {
  std::vector<std::filesystem::path> folders;
  auto add = [&](std::filesystem::path folder) {
    if (folder.empty()) return;
    folder = folder.lexically_normal();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  add(library.parent_path());
  add(app_runtime_dir());
  std::error_code ec;
  add(std::filesystem::temp_directory_path(ec));
  return folders;
}

void run_persistence_worker(CaptureReceiver& receiver, CaptureContext& ctx, EventSink& sink,
                            const PersistenceHooks& hooks) {
  ListenerMetrics& metrics = ctx.state.listener_metrics;
  // Nothing is stored before the start's check of the whole library file
  // has answered; meanwhile events wait in the queue.
  std::shared_ptr<LibraryGuard> guard;
  {
    auto storage = expect_storage_lock(ctx.state.storage_state);
    guard = storage->guard;
  }
  if (guard) guard->wait_checked();
  ActionStateCache action_states;
  {
    // Declared first, so it is the last to go: everything stored is shown
    // before the worker says it has stopped.
    BatchPublisher publisher(ctx.state, sink);
    Keeper keeper(ctx, sink, hooks, action_states, receiver, publisher);
    size_t replayed = 0;
    auto take_batch = [&](TarrowEvent first) {
      metrics.queue_depth.fetch_sub(1);
      std::vector<TarrowEvent> batch;
      batch.reserve(kBatchLimit);
      batch.push_back(std::move(first));
      // The rest of the batch is what waits now, taken under one lock.
      if (const size_t more = receiver.try_recv_into(batch, kBatchLimit))
        metrics.queue_depth.fetch_sub(static_cast<int64_t>(more));
      keeper.take(std::move(batch));
    };
    for (;;) {
      if (keeper.holding()) {
        // Nothing is taken from the queue while a batch has no place: the
        // readers wait for room, and TCP holds the sender back.
        if (receiver.senders_gone_within(hooks.retry_every)) break;
        keeper.retry();
        continue;
      }
      if (keeper.journal_waiting() && keeper.library_writable()) {
        if (keeper.replay_one() && ++replayed % 2 == 0) {
          // The readers get a batch of room for every other one the journal
          // gives back, so it shrinks even while they send at full speed.
          if (auto next = receiver.try_recv()) take_batch(std::move(*next));
        }
        continue;
      }
      auto first = keeper.journal_waiting() ? receiver.recv_for(hooks.retry_every) : receiver.recv();
      if (!first) {
        if (receiver.closed()) break;
        keeper.retry();
        continue;
      }
      take_batch(std::move(*first));
      if (keeper.journal_waiting() && !keeper.library_writable() && keeper.due()) keeper.retry();
    }
    keeper.finish();
  }
  log_info(kCaptureTarget, "Tarrow Studio persistence worker stopped (channel closed)");
}

}  // namespace tarrow
