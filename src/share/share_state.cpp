/*
 * Gives sharing its settings, its cancel signal, the leases on work folders, its worker threads
 * and the slot for a prepared upload. Cancelling and handing back a lease both go through the one
 * ShareNotifier, so a run asleep in acquire wakes for either and tests again. Where both locks are
 * needed, the notifier's mutex is taken first and the lease table's second.
 */
#include "share/share_state.h"

#include <cstdlib>

#ifndef TARROW_SHARE_SERVICE_URL
#define TARROW_SHARE_SERVICE_URL ""
#endif

namespace tarrow {

ShareSettings share_settings_from_environment() {
  ShareSettings settings;
  // A variable that is set but empty counts as unset.
  if (const char* url = std::getenv("TARROW_SHARE_URL"); url && *url) {
    settings.service_address = url;
  } else if (std::string_view built_in = TARROW_SHARE_SERVICE_URL; !built_in.empty()) {
    settings.service_address = std::string(built_in);
  }
  return settings;
}

std::shared_ptr<ShareRun> ShareCancelSignal::begin_run() {
  std::shared_ptr<ShareRun> run;
  notifier_->change([&] {
    // Only the shared flag is reset; a run cancelled earlier keeps its own flag and stays
    // cancelled.
    cancelled_.exchange(false);
    run = std::make_shared<ShareRun>(next_id_++);
    live_[run->id()] = run;
  });
  return run;
}

void ShareCancelSignal::end_run(const ShareRun& run) {
  notifier_->change([&] { live_.erase(run.id()); });
}

void ShareCancelSignal::raise() {
  notifier_->change([&] {
    cancelled_.exchange(true);
    for (auto& [id, run] : live_) run->cancelled_.exchange(true);
  });
}

WorkFolderLeases::Lease::~Lease() {
  {
    // The inner scope frees mutex_ before notify takes the notifier's lock: acquire nests them the
    // other way round, so holding both here could deadlock.
    std::lock_guard lock(owner_->mutex_);
    if (auto it = owner_->held_.find(project_id_); it != owner_->held_.end() && it->second == run_id_)
      owner_->held_.erase(it);
  }
  owner_->notifier_->notify();
}

std::shared_ptr<WorkFolderLeases::Lease> WorkFolderLeases::acquire(const std::string& project_id, const ShareRun& run) {
  bool granted = false;
  notifier_->wait([&] {
    // Tested before the table, so a cancelled run gets no lease even when the folder is free.
    if (run.cancelled()) return true;
    std::lock_guard lock(mutex_);
    if (held_.contains(project_id)) return false;
    held_[project_id] = run.id();
    granted = true;
    return true;
  });
  if (!granted) return nullptr;
  return std::make_shared<Lease>(shared_from_this(), project_id, run.id());
}

void WorkFolderLeases::remove_unless_held(const std::string& project_id, const std::filesystem::path& folder,
                                          uint64_t own_run) {
  // Held through the deletion, so no run can be granted the folder meanwhile. Run ids start at 1,
  // so an own_run of 0 matches no holder.
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(project_id); it != held_.end() && it->second != own_run) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BlockingWorkers::~BlockingWorkers() {
  std::lock_guard lock(mutex_);
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
}

bool BlockingWorkers::run(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(workers_, [](Worker& w) {
    // done is set as the last step of the thread's body, so the join below hardly waits.
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                try {
                                  work();
                                } catch (...) {
                                }
                                done->store(true);
                              }),
                              done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

ShareState::ShareState(ShareSettings settings_in) : settings(std::move(settings_in)) {}

void put_prepared_upload(ShareState& share, PreparedUpload upload) {
  auto slot = share.prepared.lock(kShareLockFailed);
  *slot = std::move(upload);
}

std::optional<PreparedUpload> take_prepared_upload(ShareState& share, std::string_view project_id) {
  auto slot = share.prepared.lock(kShareLockFailed);
  if (!*slot || (*slot)->project_id != project_id) return std::nullopt;
  std::optional<PreparedUpload> taken = std::move(*slot);
  // A moved-from optional still counts as filled, so the slot has to be emptied explicitly.
  slot->reset();
  return taken;
}

void put_back_prepared_upload(ShareState& share, PreparedUpload upload) {
  auto slot = share.prepared.lock(kShareLockFailed);
  if (!*slot) *slot = std::move(upload);
}

}  // namespace tarrow
