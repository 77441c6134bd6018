#include "capture/persistence_worker.h"

#include <set>
#include <tuple>

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/capture_state.h"
#include "capture/event_catalog.h"
#include "capture/metrics.h"
#include "command/lock_helpers.h"
#include "records/status_records.h"
#include "storage/event_batch.h"
#include "storage/session_projects.h"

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

// Stores and hands on one batch. With `keep_on_failure`, a batch the library
// refuses is left exactly as it was (still pending for its takes, not shown
// to the page) and the failure text is answered, for the caller to keep it.
std::optional<std::string> store_capture_batch(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks,
                                               std::vector<TarrowEvent>& batch, ActionStateCache* action_states,
                                               bool keep_on_failure) {
  AppState& state = ctx.state;
  ListenerMetrics& metrics = state.listener_metrics;
  {
    auto storage = expect_storage_lock(state.storage_state);
    BatchInsertReport report;
    auto ids = insert_event_batch(*storage, batch, &report, action_states);
    if (!ids && keep_on_failure) return ids.error();
    // Stored or lost for good: either way no longer on its way. Still under
    // the storage lock, so a rotation sees each event as pending or as a row.
    ctx.pending.done_batch(batch);
    if (!ids) {
      log_error(kCaptureTarget, "FAILED TO PERSIST EVENT BATCH -> " + ids.error());
      set_last_error(metrics, ids.error());
    } else {
      for (size_t i = 0; i < batch.size() && i < ids->size(); ++i) {
        if (!(*ids)[i]) continue;
        batch[i].id = (*ids)[i];
        metrics.events_persisted.fetch_add(1);
      }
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

  // The page gets the batch as it is now; the recent list then takes the
  // events themselves instead of copies.
  std::optional<CaptureActivity> activity;
  if (const TarrowEvent* e = activity_event(batch)) activity = CaptureActivity{0, *e->session_id, e->title};
  std::string batch_json = write_capture_events(batch);
  {
    auto recent = expect_recent_events_lock(state.recent_events);
    // The list keeps the newest 50,000 itself: past that each event takes
    // the oldest one's place.
    for (auto& e : batch) recent->events.push_back(std::move(e));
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
    return std::nullopt;
  }
  for (size_t i = 0; i < count; ++i) {
    metrics.events_emitted.fetch_add(1);
    metrics.last_event_ms.store(capture_now_ms(*state.clock));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> journal_path(CaptureContext& ctx) {
  auto storage = expect_storage_lock(ctx.state.storage_state);
  auto dir = database_dir(*storage);
  if (!dir) return std::nullopt;
  return *dir / kCaptureJournalName;
}

// The worker's hold on events the library refused: it keeps them, tries them
// again oldest first, and keeps the last error telling the truth about them.
class Retrier {
 public:
  Retrier(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks, ActionStateCache& action_states)
      : ctx_(ctx),
        sink_(sink),
        hooks_(hooks),
        action_states_(action_states),
        metrics_(ctx.state.listener_metrics),
        backlog_(journal_path(ctx), hooks.backlog_memory_limit) {
    publish();
  }

  bool waiting() const { return !backlog_.empty(); }

  // A batch fresh from the queue: stored at once when nothing waits,
  // otherwise after everything that does.
  void take(std::vector<TarrowEvent> batch) {
    if (backlog_.empty()) {
      if (auto failure = store_capture_batch(ctx_, sink_, hooks_, batch, &action_states_, true)) {
        backlog_.hold(std::move(batch), metrics_, ctx_.pending);
        failed(*failure);
      }
      return;
    }
    backlog_.hold(std::move(batch), metrics_, ctx_.pending);
    retry();
  }

  // Tries the waiting events again, oldest first, until one batch fails.
  void retry() {
    while (!backlog_.empty()) {
      auto batch = backlog_.front(kBatchLimit);
      if (batch.empty()) break;
      const size_t n = batch.size();
      if (auto failure = store_capture_batch(ctx_, sink_, hooks_, batch, &action_states_, true)) {
        failed(*failure);
        return;
      }
      backlog_.stored_front(n);
      stored_since_failure_ += n;
      // The last count goes out with the caught-up sentence, below.
      if (!backlog_.empty()) publish();
    }
    if (failure_) {
      log_info(kCaptureTarget, "CAPTURE BACKLOG: caught up, " + std::to_string(stored_since_failure_) +
                                   " waiting events stored");
      set_last_error(metrics_, backlog_caught_up_text(stored_since_failure_));
      failure_.reset();
      stored_since_failure_ = 0;
    }
    publish();
  }

  // The queue closed: what memory still holds goes to the journal.
  void finish() {
    if (backlog_.empty()) return;
    retry();
    if (backlog_.empty()) return;
    const size_t held = backlog_.in_memory();
    if (backlog_.spill_all()) {
      log_warn(kCaptureTarget, "CAPTURE JOURNAL: " + std::to_string(backlog_.waiting()) +
                                   " events wait in the journal for the next start");
    } else {
      log_error(kCaptureTarget, "CAPTURE BACKLOG: " + std::to_string(held) +
                                    " waiting events could not be kept: the capture journal cannot be written");
    }
  }

 private:
  void failed(const std::string& failure) {
    // Logged when it starts and when its reason changes, not once a second.
    if (failure_ != failure) log_error(kCaptureTarget, "FAILED TO PERSIST EVENT BATCH -> " + failure);
    failure_ = failure;
    // The text first: whoever sees the new count then reads its sentence.
    set_last_error(metrics_, backlog_waiting_text(failure, backlog_.waiting()));
    publish();
  }

  void publish() { metrics_.events_waiting.store(backlog_.waiting()); }

  CaptureContext& ctx_;
  EventSink& sink_;
  const PersistenceHooks& hooks_;
  ActionStateCache& action_states_;
  ListenerMetrics& metrics_;
  CaptureBacklog backlog_;
  std::optional<std::string> failure_;
  uint64_t stored_since_failure_ = 0;
};

}  // namespace

void persist_capture_batch(CaptureContext& ctx, EventSink& sink, const PersistenceHooks& hooks,
                           std::vector<TarrowEvent> batch, ActionStateCache* action_states) {
  store_capture_batch(ctx, sink, hooks, batch, action_states, false);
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
  Retrier retrier(ctx, sink, hooks, action_states);
  for (;;) {
    auto first = retrier.waiting() ? receiver.recv_for(hooks.retry_every) : receiver.recv();
    if (!first) {
      if (!receiver.closed()) {
        retrier.retry();
        continue;
      }
      retrier.finish();
      log_info(kCaptureTarget, "Tarrow Studio persistence worker stopped (channel closed)");
      return;
    }
    metrics.queue_depth.fetch_sub(1);
    std::vector<TarrowEvent> batch;
    batch.reserve(kBatchLimit);
    batch.push_back(std::move(*first));
    // The rest of the batch is what waits now, taken under one lock.
    if (const size_t more = receiver.try_recv_into(batch, kBatchLimit))
      metrics.queue_depth.fetch_sub(static_cast<int64_t>(more));
    retrier.take(std::move(batch));
  }
}

}  // namespace tarrow
