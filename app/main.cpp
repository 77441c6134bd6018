// tarrow-studio: wiring only. Resolve the data folder, open the library, and
// report what start-up did.
#include "base/log.h"
#include "platform/app_paths.h"
#include "shell/app_state.h"
#include "storage/schema.h"
#include "storage/storage.h"
#include "command/lock_helpers.h"

#include <unistd.h>

#include <cstdio>
#include <string>

using namespace tarrow;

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
  return 0;
}
