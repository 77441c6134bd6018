// tarrow-studio: wiring only. Resolve the data folder, open the library,
// resume the open take, capture until SIGINT or SIGTERM, then store what is
// still queued before leaving.
#include "base/log.h"
#include "capture/capture_pipeline.h"
#include "command/lock_helpers.h"
#include "platform/app_paths.h"
#include "shell/app_handle.h"
#include "shell/app_state.h"
#include "storage/schema.h"
#include "storage/storage.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarrow;

namespace {

// No page yet: events meant for it are dropped, not kept.
class DroppingEventSink final : public EventSink {
 public:
  bool emit(std::string_view, std::string) override { return true; }
};

}  // namespace

int main(int, char**) {
  log_info(kLibTarget, "Starting Tarrow Studio backend... (PID " + std::to_string(getpid()) + ")");

  auto dir = app_data_dir();
  if (!dir) {
    log_error(kLibTarget, "Failed to resolve app data directory: " + dir.error());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) {
    log_error(kLibTarget, "Failed to create app data directory: " + ec.message());
    return 1;
  }
  log_to_file(*dir / "logs" / "Tarrow.log");

  AppState state;
  const auto db_path = *dir / std::string(kDatabaseFileName);
  if (auto schema = init_schema(db_path, *state.clock); !schema) {
    log_error(kLibTarget, "Failed to initialize Tarrow Studio database: " + schema.error());
    return 1;
  }
  {
    auto storage = expect_storage_lock(state.storage_state);
    set_database_path(*storage, db_path);
  }
  log_info(kLibTarget, "SQLite database initialized at " + db_path.string());

  if (auto take = resume_capture_take(state); !take) {
    log_error(kLibTarget, "Failed to resume or start a capture session: " + take.error());
  }

  // The signals are taken by this thread alone; every capture thread starts
  // with them blocked.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  AppHandle app{*dir, std::make_shared<DroppingEventSink>()};
  auto capture = start_capture_listener(state, app);

  int signal_number = 0;
  sigwait(&quit_signals, &signal_number);
  log_info(kLibTarget, "Tarrow Studio quitting (signal " + std::to_string(signal_number) + ")");
  if (!capture->stop()) {
    // A capture thread still holds the shared state: leave without running
    // any destructor under it.
    std::fflush(stdout);
    std::_Exit(0);
  }
  capture.reset();
  return 0;
}
