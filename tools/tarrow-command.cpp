// tarrow-command: runs one page command through the dispatcher against a
// data folder and prints its answer, for tests and for looking into a
// library by hand.
//
//   tarrow-command [--data DIR] <command> [JSON-ARGS]
//   tarrow-command --list-commands
//
// --list-commands prints every name a page call reaches in the running
// program, one a line, sorted, and opens no library.
// The answer goes to standard output (exit 0); a rejection to standard error
// as "rejected: <json>" (exit 1); a name no command answers to exits 2. The
// commands' own diagnostic lines go to standard error, so standard output
// holds the answer alone.
#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/console.h"
#include "base/json_read.h"
#include "base/text.h"
#include "command/dispatcher.h"
#include "command/lock_helpers.h"
#include "platform/app_paths.h"
#include "shell/command_table.h"
#include "share/share_state.h"
#include "support/updates.h"
#include "shell/launch_with_ableton.h"
#include "storage/schema.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <string>

using namespace tarrow;

namespace {

int usage() {
  std::cerr << "usage: tarrow-command [--data DIR] <command> [JSON-ARGS]\n"
               "       tarrow-command --list-commands\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> data_dir;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--list-commands" && argc == 2) {
      for (const auto& name : page_command_names()) std::cout << name << "\n";
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty() || rest.size() > 2) return usage();
  if (!data_dir) {
    auto dir = app_data_dir();
    if (!dir) {
      std::cerr << "Failed to resolve app data directory: " << dir.error() << "\n";
      return 2;
    }
    data_dir = *dir;
  }

  Json args = Json::object();
  if (rest.size() == 2) {
    auto parsed = parse_json_marking_repeats(rest[1]);
    if (!parsed || !parsed->is_object()) {
      std::cerr << "JSON-ARGS must be one JSON object" << (parsed ? "" : ": " + parsed.error()) << "\n";
      return 2;
    }
    args = std::move(*parsed);
  }

  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  const auto db_path = *data_dir / std::string(kDatabaseFileName);
  if (auto schema = init_schema(db_path); !schema) {
    std::cerr << "Failed to initialize Tarrow Studio database: " << schema.error() << "\n";
    return 2;
  }

  AppState state;
  AppHandle app{*data_dir};
  if (auto program = current_program_path()) app.resource_dir = app_resource_dir(*program);
  app.windows_folders = system_windows_folders();
  set_database_path(*expect_storage_lock(state.storage_state), db_path);
  ShareState share_state;
  UpdaterState updater_state;
  Dispatcher dispatcher(Injected{&state, &app, nullptr, &updater_state, &share_state, {app.data_dir}}, 2);
  register_all_commands(dispatcher);

  std::fflush(stdout);
  const int answer_fd = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::promise<Answer> answered;
  auto future = answered.get_future();
  const bool handled = dispatcher.dispatch_invoke(
      Invoke{rest[0], std::move(args), {}, [&](Answer a) { answered.set_value(std::move(a)); }});
  if (!handled) {
    drain_standard_output(kStandardOutputExitWait);
    std::fflush(stdout);
    dup2(answer_fd, STDOUT_FILENO);
    std::cerr << "command " << cut_for_quote(rest[0]) << " not found\n";
    return 2;
  }
  Answer answer = future.get();
  // The command's own lines go to standard error, not into its answer.
  drain_standard_output(kStandardOutputExitWait);
  std::fflush(stdout);
  dup2(answer_fd, STDOUT_FILENO);
  close(answer_fd);
  switch (answer.kind) {
    case Answer::Kind::Resolve:
      std::cout << answer.json << "\n";
      return 0;
    case Answer::Kind::Bytes:
      std::cout.write(reinterpret_cast<const char*>(answer.bytes.data()), static_cast<std::streamsize>(answer.bytes.size()));
      return 0;
    case Answer::Kind::Reject:
      std::cerr << "rejected: " << answer.json << "\n";
      return 1;
  }
  return 1;
}
