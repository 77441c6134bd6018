// The state the share commands share for the life of the program: where the
// service is, the cancel signal of running preparations, the upload the
// last successful preparation left for its commit, and the guards that keep
// two commands from trampling each other (one token request at a time, one
// writer per release's work folder). Registered once at start beside
// AppState and handed to the commands that need it.
#pragma once

#include "command/locks.h"
#include "release/listening_copy.h"
#include "release/release_zip.h"
#include "share/share_http.h"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarrow {

using ListeningCopyMaker =
    std::function<std::expected<ListeningCopy, std::string>(const PackageEntry&, const std::filesystem::path&)>;

struct ShareSettings {
  // The service's address as this copy was given it (before the address rule).
  std::optional<std::string> service_address;
  HttpSettings http;
  ListeningCopyMaker make_copy = make_listening_copy;
};

// TARROW_SHARE_URL when set, else the address the build was configured
// with (none by default: such a copy cannot make share links).
ShareSettings share_settings_from_environment();

// One file offered to the share service: a listening copy on disk or the
// cover held in memory.
struct UploadFile {
  std::string sha256;
  std::string content_type;
  std::variant<std::filesystem::path, std::string> source;
  uint64_t size = 0;
};

// What a successful preparation leaves for the commit of its release.
struct PreparedUpload {
  std::optional<int64_t> base_version;
  std::string project_id;
  std::string share_id;
  std::vector<UploadFile> files;
  std::filesystem::path work_dir;
};

// The one wake-all notifier of sharing: every wait (for a cancel, for a
// blocking step, for a work folder) sleeps on it and re-tests its condition
// whenever anything changes.
class ShareNotifier {
 public:
  template <class Pred>
  void wait(Pred done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, done);
  }
  // Runs `change` under the notifier's lock, then wakes every waiter.
  template <class F>
  void change(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  void notify() {
    change([] {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One preparation's view of the cancel signal: raised by every cancel that
// arrives while the run is live, never reset by another run starting.
class ShareRun {
 public:
  explicit ShareRun(uint64_t id) : id_(id) {}
  uint64_t id() const { return id_; }
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class ShareCancelSignal;
  uint64_t id_;
  std::atomic<bool> cancelled_{false};
};

class ShareCancelSignal {
 public:
  explicit ShareCancelSignal(std::shared_ptr<ShareNotifier> notifier) : notifier_(std::move(notifier)) {}

  // Resets the signal and registers a new live run.
  std::shared_ptr<ShareRun> begin_run();
  void end_run(const ShareRun& run);
  // Sets the flag, cancels every live run and wakes every waiter.
  void raise();
  bool is_raised() const { return cancelled_.load(); }

 private:
  std::shared_ptr<ShareNotifier> notifier_;
  std::atomic<bool> cancelled_{false};
  std::map<uint64_t, std::shared_ptr<ShareRun>> live_;  // under the notifier's lock
  uint64_t next_id_ = 1;
};

// Who writes into which release's work folder. A preparation holds its
// release's lease from before it clears the folder until its last reader
// and writer (the blocking step included, which may outlive a cancelled
// run) has finished, so an older run never writes into a newer run's copies.
class WorkFolderLeases : public std::enable_shared_from_this<WorkFolderLeases> {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<WorkFolderLeases> owner, std::string project_id, uint64_t run_id)
        : owner_(std::move(owner)), project_id_(std::move(project_id)), run_id_(run_id) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    uint64_t run_id() const { return run_id_; }

   private:
    std::shared_ptr<WorkFolderLeases> owner_;
    std::string project_id_;
    uint64_t run_id_;
  };

  explicit WorkFolderLeases(std::shared_ptr<ShareNotifier> notifier) : notifier_(std::move(notifier)) {}

  // Waits until no run holds the release's folder; none when `run` is
  // cancelled while it waits.
  std::shared_ptr<Lease> acquire(const std::string& project_id, const ShareRun& run);
  // Deletes the folder with everything in it unless a run other than
  // `own_run` (0: any run) holds it at this moment; failures are passed over.
  void remove_unless_held(const std::string& project_id, const std::filesystem::path& folder, uint64_t own_run);

 private:
  friend class Lease;
  std::shared_ptr<ShareNotifier> notifier_;
  std::mutex mutex_;
  std::map<std::string, uint64_t> held_;
};

// Threads for blocking work that a command may stop waiting for; each runs
// to its end and is joined when the state goes away.
class BlockingWorkers {
 public:
  BlockingWorkers() = default;
  ~BlockingWorkers();
  BlockingWorkers(const BlockingWorkers&) = delete;
  BlockingWorkers& operator=(const BlockingWorkers&) = delete;
  // Answers false when no thread could be started.
  bool run(std::function<void()> work);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

struct ShareState {
  explicit ShareState(ShareSettings settings = share_settings_from_environment());

  ShareSettings settings;
  std::shared_ptr<ShareNotifier> notifier = std::make_shared<ShareNotifier>();
  std::shared_ptr<ShareCancelSignal> cancel = std::make_shared<ShareCancelSignal>(notifier);
  Shared<std::optional<PreparedUpload>> prepared;
  // Held around "read the token, else ask for one and store it".
  std::mutex token_mutex;
  std::shared_ptr<WorkFolderLeases> leases = std::make_shared<WorkFolderLeases>(notifier);
  // Last: its threads are joined before anything they use goes away.
  BlockingWorkers blocking;
};

// The slot of the prepared upload ("Share state lock failed" when poisoned).
void put_prepared_upload(ShareState& share, PreparedUpload upload);
// The slot's upload when it is the release's; the slot is then empty.
std::optional<PreparedUpload> take_prepared_upload(ShareState& share, std::string_view project_id);
// Puts a taken upload back, unless a newer preparation has filled the slot
// meanwhile: that one is never dropped for an older one.
void put_back_prepared_upload(ShareState& share, PreparedUpload upload);

}  // namespace tarrow
